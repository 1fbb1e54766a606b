/*
 * Decides whether an offer's URL and its downloaded file match the signatures that came with them.
 * Each check turns the data into a SHA-256 digest, writes that as text and tests the text against
 * the signature with a built-in public key, one key for URLs and another for files. Failures to
 * open or read count as a failed check.
 */
#include "autoupdate/update_verify.h"

#include <cstdint>
#include <vector>

#include "autoupdate/update_info.h"
#include "common/sha256.h"
#include "common/signature.h"
#include "common/string_util.h"

namespace AutoUpdate {

bool VerifySourceHashSignature(const std::wstring& digestText, const std::wstring& signatureText)
{
    return VerifyRSASignature(GetBuiltInKeyModulus(BuiltInKey::UpdateSource), digestText, signatureText,
                              GetPublicKeyExponent());
}

bool VerifyFileHashSignature(const std::wstring& digestText, const std::wstring& signatureText)
{
    return VerifyRSASignature(GetBuiltInKeyModulus(BuiltInKey::UpdateFile), digestText, signatureText,
                              GetPublicKeyExponent());
}

bool DigestFileHandle(HANDLE file, std::wstring* digestText)
{
    SHA256Context context;
    SHA256Init(&context);
    std::vector<uint8_t> block(16384);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block.data(), (DWORD)block.size(), &got, nullptr))
            return false;
        // A successful read of zero bytes marks the end of the file, so an empty file still yields
        // a valid digest.
        if (got == 0)
            break;
        SHA256Update(block.data(), got, &context);
    }
    uint8_t digest[32];
    SHA256Final(digest, &context);
    *digestText = SHA256DigestText(digest);
    return true;
}

bool VerifyFileHashOfHandle(HANDLE file, const std::wstring& signatureText)
{
    std::wstring digest;
    // Both values are tested because Windows calls differ in which one they return for failure.
    if (file == INVALID_HANDLE_VALUE || !file || !DigestFileHandle(file, &digest))
        return false;
    return VerifyFileHashSignature(digest, signatureText);
}

bool UpdateInfo::VerifySourceHash() const
{
    // The signature covers bytes, not wide characters, so this conversion must stay the one the
    // signer assumes.
    std::string bytes = ZestCommon::WStringToString(mVersionInfo.mSourceURI);
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(bytes.data(), bytes.size(), &context);
    uint8_t digest[32];
    SHA256Final(digest, &context);
    return VerifySourceHashSignature(SHA256DigestText(digest), mVersionInfo.mSourceHash);
}

bool UpdateInfo::VerifyFileHash() const
{
    if (mFilePath.empty())
        return false;
    // Sharing for reading only keeps others from opening the file for writing while it is
    // digested; if a writer already has it open, the open fails and so does the check.
    HANDLE file = CreateFileW(mFilePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = VerifyFileHashOfHandle(file, mVersionInfo.mFileHash);
    CloseHandle(file);
    return ok;
}

}  // namespace AutoUpdate
