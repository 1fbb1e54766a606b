#pragma once
// Tests only: files signed with the development key, the key the test builds carry.
#include <cstdint>
#include <string>

#include "common/big_int.h"
#include "common/file_util.h"
#include "common/sha256.h"
#include "common/string_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace testsupport {

// A value ("name = HEX") of the development key file.
inline std::string DevelopmentKeyValue(const std::string& name)
{
    std::string text;
    if (!ReadFileBytes(TEST_SOURCE_DIR "\\tests\\keys\\development.key", &text))
        return "";
    size_t at = text.find("\n" + name + " = ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

// The signature file text of the bytes: the digest to the private exponent.
inline std::string SignatureOf(const std::string& bytes)
{
    static const BigInt n(DevelopmentKeyValue("n").c_str());
    static const BigInt d(DevelopmentKeyValue("d").c_str());
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(bytes.data(), bytes.size(), &context);
    uint8_t digest[32];
    SHA256Final(digest, &context);
    const BigInt message(ZestCommon::ToNarrow(SHA256DigestText(digest)).c_str());
    return message.ModPow(d, n).ToHexString() + "\n";
}

// Writes the file (folders made as needed) and its ".sig" file.
inline bool WriteSigned(const std::string& path, const std::string& bytes)
{
    ZestCommon::MakeDirectories(ZestCommon::GetDirectoryPart(path));
    return WriteFileBytes(path, bytes) && WriteFileBytes(path + ".sig", SignatureOf(bytes));
}

}  // namespace testsupport
