/*
 * Checks files against detached RSA signatures. The data file is hashed with SHA-256, the first
 * line of its signature file is read as a hexadecimal number, and that number raised to the
 * exponent modulo the key must equal the digest. VerifySignedFileWithKey hashes the file in
 * blocks, while ReadSignedFile hashes a buffer it then hands to the caller; both end in
 * CheckSignature. There, checks under the built-in data key go through a table of passed checks
 * shared by the process and guarded by a mutex, and other keys are computed directly. The files
 * are read again on each call, so the table saves only the RSA computation.
 */
#include "common/signature.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "common/built_in_keys.h"
#include "common/sha256.h"

namespace {

// Sole owner of a Win32 handle. Copying is deleted because two owners would close the same handle
// twice.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : mHandle(h) {}
    ~FileHandle() {
        if (mHandle != INVALID_HANDLE_VALUE) CloseHandle(mHandle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return mHandle; }
    bool Valid() const { return mHandle != INVALID_HANDLE_VALUE; }

private:
    HANDLE mHandle;
};

// Sharing is for reading only: the open fails while another handle has write access, and nobody
// can open the file for writing or deletion while this handle lives. Such a sharing failure
// differs from "not found", and the callers rely on that difference.
HANDLE OpenForReading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Hashes from the handle's current position to the end in 64 KiB blocks, so memory use does not
// grow with the file. An empty file yields the digest of the empty message. After false the digest
// is unset.
bool DigestFile(HANDLE file, uint8_t digest[32]) {
    SHA256Context context;
    SHA256Init(&context);
    std::vector<uint8_t> block(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) return false;
        if (got == 0) break;
        SHA256Update(block.data(), got, &context);
    }
    SHA256Final(digest, &context);
    return true;
}

// The first line of a signature file, read as text mode would deliver it: it ends at a line
// feed (a carriage return before it is dropped), a 0x1A byte, a 0xFF byte or the end of the file.
bool ReadSignatureLine(HANDLE file, std::wstring* line) {
    // No valid signature line comes near this; anything longer fails.
    const DWORD kLimit = 16384;
    // The spare byte tells a line of exactly 16384 bytes, whose terminator still fits, from a
    // longer one.
    std::vector<uint8_t> bytes(kLimit + 1);
    DWORD total = 0;
    while (total < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + total, static_cast<DWORD>(bytes.size()) - total, &got, nullptr))
            return false;
        if (got == 0) break;
        total += got;
    }
    line->clear();
    for (DWORD i = 0; i < total; ++i) {
        uint8_t b = bytes[i];
        if (b == '\n' || b == 0x1A || b == 0xFF) return true;
        // A carriage return without a line feed after it stays in the line as an ordinary
        // character.
        if (b == '\r' && i + 1 < total && bytes[i + 1] == '\n') return true;
        if (i == kLimit) return false;
        // Bytes are widened one to one without decoding, so the line has as many characters as
        // bytes read.
        line->push_back(static_cast<wchar_t>(b));
    }
    return true;
}

// A whole data file is held for its reader up to this size; a larger one is read from the file.
const uint64_t kMaxHeldFile = 16u << 20;

bool IsDataKey(const BigInt& modulus, const BigInt& exponent);

// Checks that verified, keyed by data and signature path. Bounded: the least recently used goes.
class VerifiedSignatures {
public:
    // Only successes are stored, so a failing pair is computed on each call. A failure leaves an
    // older entry for the same paths alone; that entry still answers only for the digests it was
    // stored with.
    bool Check(const std::string& signaturePath, const std::string& dataPath, const uint8_t digest[32],
               const std::wstring& line, const BigInt& modulus, const BigInt& exponent) {
        Entry wanted;
        memcpy(wanted.data, digest, sizeof wanted.data);
        // The text is hashed, not the number: the same signature in lower-case digits does not
        // match and is computed again.
        SHA256Digest(line.data(), line.size() * sizeof(wchar_t), wanted.signature);
        // A Windows file name cannot contain a line feed, so the joined key is unambiguous. Paths
        // count as spelled: two spellings of one file get two entries.
        const std::string key = dataPath + '\n' + signaturePath;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto found = mEntries.find(key);
            if (found != mEntries.end() && found->second.Same(wanted)) {
                found->second.lastUse = ++mClock;
                ++mReused;
                return true;
            }
            // Counted before the outcome is known, so refused signatures count too.
            ++mRSAChecks;
        }
        // Outside the lock: the computation is the slow part.
        if (!VerifyRSASignature(modulus, SHA256DigestText(digest), line, exponent)) return false;
        // Another thread may have stored the same pair during the computation, so size and key are
        // examined under this second lock.
        std::lock_guard<std::mutex> lock(mLock);
        // Replacing an entry does not grow the map, so only a new key evicts: at 512 entries one
        // goes and one comes.
        if (mEntries.size() >= kMaxVerifiedSignatures && !mEntries.count(key)) {
            auto oldest = mEntries.begin();
            for (auto it = mEntries.begin(); it != mEntries.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse) oldest = it;
            mEntries.erase(oldest);
        }
        wanted.lastUse = ++mClock;
        mEntries[key] = wanted;
        return true;
    }
    VerifiedSignatureStats Stats() {
        std::lock_guard<std::mutex> lock(mLock);
        return {mEntries.size(), mRSAChecks, mReused};
    }
    // The counters and the clock run on, so readers of the statistics must compare differences.
    void Forget() {
        std::lock_guard<std::mutex> lock(mLock);
        mEntries.clear();
    }

private:
    struct Entry {
        uint8_t data[32];
        uint8_t signature[32];
        // Value of mClock at the last store or hit. The clock advances each time, so no two
        // entries tie.
        uint64_t lastUse = 0;
        bool Same(const Entry& other) const {
            return memcmp(data, other.data, sizeof data) == 0 &&
                   memcmp(signature, other.signature, sizeof signature) == 0;
        }
    };
    std::mutex mLock;
    std::map<std::string, Entry> mEntries;
    uint64_t mClock = 0;
    uint64_t mRSAChecks = 0;
    uint64_t mReused = 0;
};

VerifiedSignatures& Verified() {
    static VerifiedSignatures verified;
    return verified;
}

// A signature file that cannot be opened fails here, even when it is merely missing. The inner
// scope closes it before the RSA computation.
bool CheckSignature(const std::string& signaturePath, const std::string& dataPath, const uint8_t digest[32],
                    const BigInt& modulus, const BigInt& exponent) {
    std::wstring line;
    {
        FileHandle signature(OpenForReading(signaturePath));
        if (!signature.Valid() || !ReadSignatureLine(signature.Get(), &line)) return false;
    }
    if (IsDataKey(modulus, exponent))
        return Verified().Check(signaturePath, dataPath, digest, line, modulus, exponent);
    return VerifyRSASignature(modulus, SHA256DigestText(digest), line, exponent);
}

}  // namespace

// Returns the same static object on each call; IsDataKey depends on that address.
const BigInt& GetBuiltInKeyModulus(BuiltInKey key) {
    static const BigInt data(LAUNCHER_DATA_KEY_MODULUS);
    static const BigInt source(LAUNCHER_SOURCE_KEY_MODULUS);
    static const BigInt file(LAUNCHER_FILE_KEY_MODULUS);
    switch (key) {
        case BuiltInKey::UpdateSource: return source;
        case BuiltInKey::UpdateFile: return file;
        case BuiltInKey::DataFile: break;
    }
    return data;
}

const BigInt& GetPublicKeyExponent() {
    // The text is hexadecimal: 0x10001 is 65537.
    static const BigInt exponent("10001");
    return exponent;
}

namespace {

// Only the built-in objects themselves: a caller's own key is never answered from the entries.
bool IsDataKey(const BigInt& modulus, const BigInt& exponent) {
    // Compares addresses, not values, so an equal copy of the key takes the direct path in
    // CheckSignature.
    return &modulus == &GetBuiltInKeyModulus(BuiltInKey::DataFile) && &exponent == &GetPublicKeyExponent();
}

}  // namespace

bool VerifyRSASignature(const BigInt& modulus, const std::wstring& digestText,
                        const std::wstring& signatureText, const BigInt& exponent) {
    static const BigInt one(1);
    if (digestText.empty() || signatureText.empty() || modulus.IsNegative() || !modulus.GreaterThan(one))
        return false;
    // Bits rounded up to hex digits: 3072 bits give 3075 / 4 = 768 digits, 3073 bits give 769.
    // Leading zeros count towards the limit.
    const size_t maxDigits = static_cast<size_t>(modulus.GetBitLength() + 3) / 4;
    if (signatureText.size() > maxDigits) return false;
    BigInt digest, signature;
    if (!ParseHexBigInt(digest, digestText) || !ParseHexBigInt(signature, signatureText)) return false;
    // 0 and 1 are their own powers, and S + k·n would verify like S.
    if (!signature.GreaterThan(one) || signature.GreaterOrEqual(modulus)) return false;
    // The power is below the modulus, so a digest text at or above it cannot match.
    return signature.ModPow(exponent, modulus).Equals(digest);
}

bool VerifySignedFileWithKey(const std::string& signaturePath, const std::string& dataPath,
                             const BigInt& modulus, const BigInt& exponent) {
    uint8_t digest[32];
    {
        FileHandle data(OpenForReading(dataPath));
        if (!data.Valid()) {
            DWORD error = GetLastError();
            // Only these two errors mean the file is absent. A sharing violation or denied access
            // means it exists, and the check fails.
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        if (!DigestFile(data.Get(), digest)) return false;
    }
    return CheckSignature(signaturePath, dataPath, digest, modulus, exponent);
}

bool VerifySignedFile(const std::string& signaturePath, const std::string& dataPath) {
    return VerifySignedFileWithKey(signaturePath, dataPath, GetBuiltInKeyModulus(BuiltInKey::DataFile),
                                   GetPublicKeyExponent());
}

bool VerifySignedFile(const std::string& dataPath) {
    return VerifySignedFile(dataPath + ".sig", dataPath);
}

// Use bytes only after Verified.
SignedRead ReadSignedFile(const std::string& dataPath, std::string& bytes) {
    bytes.clear();
    uint8_t digest[32];
    {
        FileHandle data(OpenForReading(dataPath));
        if (!data.Valid()) {
            DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SignedRead::NotHeld
                                                                                  : SignedRead::Refused;
        }
        LARGE_INTEGER size;
        if (!GetFileSizeEx(data.Get(), &size)) return SignedRead::Refused;
        if (static_cast<uint64_t>(size.QuadPart) > kMaxHeldFile) return SignedRead::NotHeld;
        // One byte more than the size: a short read then marks the end without another call.
        bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
        size_t total = 0;
        for (;;) {
            DWORD got = 0;
            // For a 100-byte file the buffer is 101: the first read asks for 101, gets 100 and
            // ends the loop. A full read means growth, and the buffer doubles to 202.
            const DWORD want = static_cast<DWORD>(bytes.size() - total);
            if (!ReadFile(data.Get(), &bytes[total], want, &got, nullptr)) return SignedRead::Refused;
            total += got;
            if (got < want) break;
            // The file grew meanwhile.
            if (bytes.size() > kMaxHeldFile) return SignedRead::NotHeld;
            bytes.resize(bytes.size() * 2);
        }
        // Drops the spare space, which would otherwise be hashed and parsed as part of the file.
        bytes.resize(total);
    }
    // Gives the same digest as DigestFile for the same content, so a pair verified here also
    // answers a later VerifySignedFile(dataPath).
    SHA256Digest(bytes.data(), bytes.size(), digest);
    if (!CheckSignature(dataPath + ".sig", dataPath, digest, GetBuiltInKeyModulus(BuiltInKey::DataFile),
                        GetPublicKeyExponent())) {
        bytes.clear();
        return SignedRead::Refused;
    }
    return SignedRead::Verified;
}

VerifiedSignatureStats GetVerifiedSignatureStats() { return Verified().Stats(); }

void ForgetVerifiedSignatures() { Verified().Forget(); }
