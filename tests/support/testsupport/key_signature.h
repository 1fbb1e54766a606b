#pragma once
// Signatures made with a private key file's values, for the tests and the benchmarks (header only:
// the benchmarks do not link the test library).
#include <cstdint>
#include <string>

#include "common/big_int.h"
#include "common/sha256.h"
#include "common/string_util.h"

namespace testsupport {

// A value ("name = HEX") of a key file's text.
inline std::string KeyFileValue(const std::string& text, const std::string& name)
{
    size_t at = text.find("\n" + name + " = ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

// The signature file text of the bytes: their digest to the private exponent d modulo n.
inline std::string SignatureWithKey(const std::string& bytes, const BigInt& n, const BigInt& d)
{
    uint8_t digest[32];
    SHA256Digest(bytes.data(), bytes.size(), digest);
    const BigInt message(ZestCommon::ToNarrow(SHA256DigestText(digest)).c_str());
    return message.ModPow(d, n).ToHexString() + "\n";
}

}  // namespace testsupport
