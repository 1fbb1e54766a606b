/*
 * Runs the two offer checks, VerifySourceHash and VerifyFileHash, over tables of accepted and
 * refused inputs. The signatures come from the fixture file, and the bad ones are made by altering
 * a good one or borrowing one that belongs to another key or URL. File cases work on real files in
 * a temporary folder, because that check opens its input by path.
 */
#include <gtest/gtest.h>

#include "autoupdate/update_info.h"
#include "autoupdate/update_test_fixtures.h"
#include "autoupdate/update_verify.h"
#include "common/big_int.h"
#include "common/signature.h"
#include "testsupport/temp_dir.h"

using namespace AutoUpdate;
using updatetest::Signature;

namespace {

// Fills just the two fields that VerifySourceHash reads.
UpdateInfo Offer(const std::wstring& url, const std::wstring& hash)
{
    UpdateInfo info;
    info.mVersionInfo.mSourceURI = url;
    info.mVersionInfo.mSourceHash = hash;
    return info;
}

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = (wchar_t)towlower(c);
    return s;
}

// The signature plus the modulus, as hexadecimal text: verifies arithmetically like S, so it must
// be refused.
std::wstring PlusModulus(const std::wstring& signature)
{
    // Raising S + n to the exponent modulo n gives the same result as raising S, since the added n
    // vanishes in the reduction. Only a range check on the signature can tell the two apart.
    BigInt s(std::string(signature.begin(), signature.end()).c_str());
    BigInt n = GetBuiltInKeyModulus(BuiltInKey::UpdateSource);
    std::string hex = s.Add(n).ToHexString();
    return std::wstring(hex.begin(), hex.end());
}

TEST(UpdateVerify, SourceSignatureCases)
{
    const std::wstring good = Signature("game_url");
    // Stops here because the altered signatures below need digits to work on; an empty text would
    // make good.size() - 1 wrap.
    ASSERT_FALSE(good.empty()) << "fixtures missing";
    std::wstring flipped = good;
    // The replacement always differs from the original digit: a 1 becomes 2 and anything else
    // becomes 1.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == L'1' ? L'2' : L'1';
    // The leading-zero case depends on the length: 767 digits plus a zero make 768 and must pass,
    // while a 768-digit signature grows to 769 and must be refused although its value is
    // unchanged.
    struct Case {
        const char* what;
        std::wstring url, hash;
        bool ok;
    } cases[] = {
        {"good", updatetest::kGameUrl, good, true},
        {"lower-case hex", updatetest::kGameUrl, Lower(good), true},
        {"leading zeros within the length", updatetest::kGameUrl, L"0" + good, good.size() < 768},
        {"empty", updatetest::kGameUrl, L"", false},
        {"non-hex", updatetest::kGameUrl, good.substr(0, good.size() - 1) + L"G", false},
        {"spaces", updatetest::kGameUrl, L" " + good, false},
        {"S + n", updatetest::kGameUrl, PlusModulus(good), false},
        {"over-long text", updatetest::kGameUrl, std::wstring(2000, L'0') + good, false},
        {"zero", updatetest::kGameUrl, L"0", false},
        {"one", updatetest::kGameUrl, L"1", false},
        {"wrong key", updatetest::kGameUrl, Signature("game_url_other_key"), false},
        {"one flipped digit", updatetest::kGameUrl, flipped, false},
        {"another URL's signature", updatetest::kGameUrl, Signature("game_url_2"), false},
        {"URL changed", updatetest::kGameUrl2, good, false},
        // Beyond U+00FF the low byte is digested: U+0141 stands for 'A'.
        {"wide URL", L"https://updates.example.com/\x0141.exe", Signature("wide_url"), true},
        {"wide URL by its low bytes", L"https://updates.example.com/A.exe", Signature("wide_url"), true},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; EXPECT_EQ then lets the remaining cases run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Offer(c.url, c.hash).VerifySourceHash(), c.ok);
    }
}

TEST(UpdateVerify, FileSignatureCases)
{
    testsupport::TempDir dir;
    std::string path = dir / "setup.exe";
    std::string body = updatetest::Body();
    ASSERT_TRUE(testsupport::WriteFileBytes(path, body));
    std::string changed = body;
    // Flips a single bit and keeps the size, 231 becoming 230 at this position, so only the digest
    // can reveal the change.
    changed[5000] ^= 1;
    std::string changedPath = dir / "changed.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(changedPath, changed));

    // The last two cases fail in different places: a missing file at the open, an empty path
    // before any open is tried.
    struct Case {
        const char* what;
        std::string path;
        std::wstring hash;
        bool ok;
    } cases[] = {
        {"good", path, Signature("body"), true},
        {"lower-case hex", path, Lower(Signature("body")), true},
        {"empty signature", path, L"", false},
        {"wrong key", path, Signature("body_other_key"), false},
        {"one flipped byte in the file", changedPath, Signature("body"), false},
        {"missing file", dir / "none.exe", Signature("body"), false},
        {"no file path", "", Signature("body"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateInfo info;
        info.mFilePath = std::wstring(c.path.begin(), c.path.end());
        info.mVersionInfo.mFileHash = c.hash;
        EXPECT_EQ(info.VerifyFileHash(), c.ok);
    }
}

}  // namespace
