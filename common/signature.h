#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/big_int.h"

// RSA public keys built into the launcher when it is compiled (see LAUNCHER_KEY_FILE).
enum class BuiltInKey {
    DataFile,      // ".sig" and ".sig2" files of the launcher's data files
    UpdateSource,  // signatures of update download URLs
    UpdateFile,    // signatures of update installer files
};
const BigInt& GetBuiltInKeyModulus(BuiltInKey key);
// 65537, the exponent of every built-in key.
const BigInt& GetPublicKeyExponent();

// True when the signature text S, a hexadecimal number with 1 < S < modulus, satisfies
// S^exponent mod modulus == D, the digest text read as a hexadecimal number. Empty texts,
// other characters and a signature text longer than the modulus allows fail.
bool VerifyRSASignature(const BigInt& modulus, const std::wstring& digestText,
                        const std::wstring& signatureText, const BigInt& exponent);

// Checks a data file against its signature file with the built-in data-file key. A data file
// that does not exist passes; one that exists but cannot be read fails.
bool VerifySignedFile(const std::string& signaturePath, const std::string& dataPath);
// The signature file is dataPath + ".sig".
bool VerifySignedFile(const std::string& dataPath);
// The same check against a given key.
bool VerifySignedFileWithKey(const std::string& signaturePath, const std::string& dataPath,
                             const BigInt& modulus, const BigInt& exponent);

// Reads a data file whole and checks it against dataPath + ".sig" with the built-in data-file key,
// so that its reader parses the very bytes checked. NotHeld: the file does not exist or is too
// large to hold; check and read the file itself then (VerifySignedFile, the reader's OpenFile).
enum class SignedRead { Verified, Refused, NotHeld };
SignedRead ReadSignedFile(const std::string& dataPath, std::string& bytes);

// Checks under the data-file key that verified are remembered within the process (the paths, the
// SHA-256 of the data and of the signature text): the same unchanged pair is not checked again.
struct VerifiedSignatureStats {
    size_t remembered;    // entries held (at most kMaxVerifiedSignatures)
    uint64_t rsaChecks;   // signatures computed
    uint64_t reused;      // checks answered from the entries
};
constexpr size_t kMaxVerifiedSignatures = 512;
VerifiedSignatureStats GetVerifiedSignatureStats();
void ForgetVerifiedSignatures();
