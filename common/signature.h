#pragma once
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
