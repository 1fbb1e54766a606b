#include "common/signature.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/sha256.h"
#include "testsupport/signing.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace {

const std::string kFixtures = TEST_FIXTURES_DIR "\\signature\\";

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The fixtures are signed with the development key.
using testsupport::DevelopmentKeyValue;

const BigInt& DevelopmentModulus() {
    static const BigInt n(DevelopmentKeyValue("n").c_str());
    return n;
}

bool VerifyFixture(const std::string& signature, const std::string& data) {
    return VerifySignedFileWithKey(kFixtures + signature, kFixtures + data, DevelopmentModulus(),
                                   GetPublicKeyExponent());
}

TEST(VerifySignedFile, SignatureFileForms) {
    ASSERT_EQ(DevelopmentModulus().GetBitLength(), 3072);
    struct Case {
        const char* signature;
        const char* data;
        bool expected;
    } cases[] = {
        {"data.txt.sig", "data.txt", true},
        {"lower.sig", "data.txt", true},       // lower-case hex
        {"crlf.sig", "data.txt", true},        // CR LF ends the line as in text mode
        {"no_newline.sig", "data.txt", true},  // the line ends at the end of the file
        {"space.sig", "data.txt", false},      // a trailing space is not a hex digit
        {"plus_n.sig", "data.txt", false},     // S + n is S modulo n, but not below n
        {"data.txt.sig", "flipped.txt", false},
        {"empty.txt.sig2", "empty.txt", true},  // the empty message
        {"empty.txt.sig2", "data.txt", false},
        {"missing.sig", "data.txt", false},     // a present file without signature
        {"data.txt", "data.txt", false},        // a signature file that is not one
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyFixture(c.signature, c.data), c.expected) << c.signature << " over " << c.data;
}

TEST(VerifySignedFile, OnlyAMissingDataFilePasses) {
    testsupport::TempDir dir;
    EXPECT_TRUE(VerifySignedFileWithKey(kFixtures + "space.sig", dir / "absent.txt", DevelopmentModulus(),
                                        GetPublicKeyExponent()));
    EXPECT_TRUE(VerifySignedFileWithKey(kFixtures + "space.sig", dir / "no\\such\\folder.txt",
                                        DevelopmentModulus(), GetPublicKeyExponent()));
    // A folder where the data file should be exists, and cannot be read: it fails.
    EXPECT_FALSE(VerifySignedFileWithKey(kFixtures + "data.txt.sig", dir.Path(), DevelopmentModulus(),
                                         GetPublicKeyExponent()));

    // A data file held open by another handle that shares nothing: it exists but cannot be read.
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(kFixtures + "data.txt", &bytes));
    const std::string data = dir / "data.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(data, bytes));
    HANDLE lock = CreateFileA(data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(VerifySignedFileWithKey(kFixtures + "data.txt.sig", data, DevelopmentModulus(),
                                         GetPublicKeyExponent()));
    CloseHandle(lock);
    EXPECT_TRUE(VerifySignedFileWithKey(kFixtures + "data.txt.sig", data, DevelopmentModulus(),
                                        GetPublicKeyExponent()));
}

TEST(VerifySignedFile, BuiltInDataKeyAndDefaultSignaturePath) {
    const BigInt& builtIn = GetBuiltInKeyModulus(BuiltInKey::DataFile);
    EXPECT_GE(builtIn.GetBitLength(), 2048);
    EXPECT_GE(GetBuiltInKeyModulus(BuiltInKey::UpdateSource).GetBitLength(), 2048);
    EXPECT_GE(GetBuiltInKeyModulus(BuiltInKey::UpdateFile).GetBitLength(), 2048);
    EXPECT_EQ(GetPublicKeyExponent().ToHexString(), "10001");
    if (!builtIn.Equals(DevelopmentModulus()))
        GTEST_SKIP() << "built with another key file than the development key";
    EXPECT_TRUE(VerifySignedFile(kFixtures + "data.txt"));  // data.txt.sig beside it
    EXPECT_TRUE(VerifySignedFile(kFixtures + "lower.sig", kFixtures + "data.txt"));
    EXPECT_FALSE(VerifySignedFile(kFixtures + "flipped.txt"));  // no flipped.txt.sig
    EXPECT_FALSE(VerifySignedFile(kFixtures + "data.txt.sig", kFixtures + "flipped.txt"));
    EXPECT_TRUE(VerifySignedFile(kFixtures + "absent.txt"));
}

TEST(VerifyRSASignature, RejectsDegenerateSignatures) {
    const BigInt& n = DevelopmentModulus();
    const BigInt& e = GetPublicKeyExponent();
    const std::wstring nHex = Wide(n.ToHexString());
    // A genuine pair: S^e mod n for S from the key's own digits.
    const BigInt s = n.ShiftRight(8);
    const std::wstring sHex = Wide(s.ToHexString());
    const std::wstring dHex = Wide(s.ModPow(e, n).ToHexString());
    EXPECT_TRUE(VerifyRSASignature(n, dHex, sHex, e));
    // Leading zeros up to the modulus's own digit count still fit.
    const std::wstring padded = std::wstring(nHex.size() - sHex.size(), L'0') + sHex;
    EXPECT_TRUE(VerifyRSASignature(n, dHex, padded, e));

    EXPECT_FALSE(VerifyRSASignature(n, L"", sHex, e));
    EXPECT_FALSE(VerifyRSASignature(n, dHex, L"", e));
    EXPECT_FALSE(VerifyRSASignature(n, dHex, sHex + L"g", e));
    EXPECT_FALSE(VerifyRSASignature(n, L"x" + dHex, sHex, e));
    EXPECT_FALSE(VerifyRSASignature(n, dHex, L"0" + padded, e));  // longer than the modulus allows
    EXPECT_FALSE(VerifyRSASignature(n, dHex, nHex, e));          // S = n
    EXPECT_FALSE(VerifyRSASignature(n, dHex, Wide(s.Add(n).ToHexString()), e));
    // 0 and 1 are their own powers: a digest of 0 or 1 must not verify with them.
    EXPECT_FALSE(VerifyRSASignature(n, L"0", L"0", e));
    EXPECT_FALSE(VerifyRSASignature(n, L"1", L"1", e));
    EXPECT_FALSE(VerifyRSASignature(n, L"1", L"01", e));
    // The digest is compared whole, not reduced modulo n.
    EXPECT_FALSE(VerifyRSASignature(n, Wide(s.ModPow(e, n).Add(n).ToHexString()), sHex, e));
}

TEST(VerifyRSASignature, FileDigestTextMatchesSignTool) {
    // The tool signs the digest of the file's bytes; the check formats it as upper-case hex.
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(kFixtures + "data.txt", &bytes));
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(bytes.data(), bytes.size(), &context);
    uint8_t digest[32];
    SHA256Final(digest, &context);
    std::string signature;
    ASSERT_TRUE(testsupport::ReadFileBytes(kFixtures + "data.txt.sig", &signature));
    signature.resize(signature.find('\n'));
    EXPECT_TRUE(VerifyRSASignature(DevelopmentModulus(), SHA256DigestText(digest), Wide(signature),
                                   GetPublicKeyExponent()));
}

}  // namespace
