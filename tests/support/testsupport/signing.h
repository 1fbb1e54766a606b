#pragma once
// Tests only: files signed with the development key, the key the test builds carry.
#include <cstdint>
#include <string>

#include "common/big_int.h"
#include "common/file_util.h"
#include "testsupport/key_signature.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace testsupport {

// A value ("name = HEX") of the development key file.
inline std::string DevelopmentKeyValue(const std::string& name)
{
    std::string text;
    if (!ReadFileBytes(TEST_SOURCE_DIR "\\tests\\keys\\development.key", &text))
        return "";
    return KeyFileValue(text, name);
}

// The signature file text of the bytes: the digest to the private exponent.
inline std::string SignatureOf(const std::string& bytes)
{
    static const BigInt n(DevelopmentKeyValue("n").c_str());
    static const BigInt d(DevelopmentKeyValue("d").c_str());
    return SignatureWithKey(bytes, n, d);
}

// Writes the file (folders made as needed) and its ".sig" file.
inline bool WriteSigned(const std::string& path, const std::string& bytes)
{
    ZestCommon::MakeDirectories(ZestCommon::GetDirectoryPart(path));
    return WriteFileBytes(path, bytes) && WriteFileBytes(path + ".sig", SignatureOf(bytes));
}

}  // namespace testsupport
