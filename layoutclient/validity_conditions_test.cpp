// The launcher's ValidIf tags: their attribute syntaxes and errors, and what each condition
// reads of a real launcher object (properties, content metadata files, the registry, screens).
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "layoutclient/layout_state_test_app.h"
#include "layoutclient/validity_conditions.h"

using layouttest::ElementOf;
using layouttest::LayoutStateApp;
using layouttest::Now;
using ZestCommon::BStrHolder;
using ZestCommon::InterfacePtr;

namespace {

// Show times and periods are in seconds, so ages in the tests are written as multiples of this.
const uint32_t kDay = 86400;

// What one parse left behind. The condition holds its own reference, so it outlives the extender
// and the element that made it.
struct Parsed {
    InterfacePtr<Layout::IValidityCondition> condition;
    std::wstring error;
    bool ok = false;
};

// Runs one element through the extender the way the layout library would, with a fresh extender
// per call, so that no test depends on an earlier one.
Parsed Parse(const std::wstring& xml)
{
    InterfacePtr<ClientValidityConditionExtender> extender;
    // The object starts with a count of zero, and the smart pointer will release one reference at
    // the end; the AddRef below supplies it.
    extender.Attach(new ClientValidityConditionExtender());
    extender->AddRef();
    InterfacePtr<Layout::IXMLElement> element = ElementOf(xml);
    Parsed parsed;
    // Starts as null because the extender replaces whatever string it finds here. On success it
    // stays null, which becomes an empty error text.
    BSTR error = nullptr;
    parsed.ok = extender->HandleValidityConditionTag(element.Get(), parsed.condition.Receive(), &error);
    parsed.error = ZestCommon::BStrToWString(error);
    SysFreeString(error);
    return parsed;
}

// The condition's result; a tag that does not parse fails the test.
bool Holds(const std::wstring& xml)
{
    Parsed parsed = Parse(xml);
    EXPECT_TRUE(parsed.ok) << ZestCommon::ToNarrow(xml) << ": " << ZestCommon::ToNarrow(parsed.error);
    // EXPECT_TRUE does not stop the function, so ok is tested again to keep a failed parse from
    // calling through a null condition.
    return parsed.ok && parsed.condition->Evaluate();
}

// A product's machine-wide key of this test process, removed again.
class ProductKey {
public:
    // The key name combines the running test's name with the process id, so that two test
    // processes on one machine do not disturb each other's keys.
    ProductKey()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        mProduct = "ConditionsTest." + std::string(test->name()) + "." + std::to_string(GetCurrentProcessId());
        mPath = "SOFTWARE\\Tarvel\\" + mProduct;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, mPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mKey, nullptr);
    }
    ~ProductKey()
    {
        // The handle is closed first, so the key is not still open when its tree is deleted.
        RegCloseKey(mKey);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, mPath.c_str());
    }
    bool Set(const char* name, const std::string& value)
    {
        // The length of a REG_SZ value is in bytes and includes the closing null, hence the added
        // 1.
        return RegSetValueExA(mKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }
    // Wide, because the tests paste the name into the product attribute of an XML text.
    std::wstring Product() const { return ZestCommon::ToWide(mProduct); }

private:
    std::string mProduct;
    std::string mPath;
    HKEY mKey = nullptr;
};

}  // namespace

// Calls the two range parsers directly; how their failures turn into messages is covered by the
// error table in the next test.
TEST(ValidityConditions, IntegerAndFractionRanges)
{
    // In this syntax "-5" means "up to 5", and "--5" fails because it splits into three pieces. Of
    // the large numbers, 4294967296 would wrap to 0 and 4294967297 to 1, both harmless-looking
    // bounds, while 2147483648 is one above the highest 32-bit integer.
    struct IntCase {
        const wchar_t* text;
        bool ok;
        // Compared for accepted texts; in rows with ok false these are fillers.
        int32_t low, high;
    } ints[] = {
        {L"5", true, 5, 5},
        {L"-5", true, INT32_MIN, 5},
        {L"5-", true, 5, INT32_MAX},
        {L"-", true, INT32_MIN, INT32_MAX},
        {L"3-7", true, 3, 7},
        {L"4-4", true, 4, 4},
        {L"0x10-0x20", true, 16, 32},
        {L"5-3", false, 0, 0},
        {L"1-2-3", false, 0, 0},
        {L"--5", false, 0, 0},
        {L"", false, 0, 0},
        {L"five", false, 0, 0},
        {L"1 - 2", false, 0, 0},
        {L"+5", false, 0, 0},
        // Beyond 32 bits is an error, never the small number it wraps to.
        {L"4294967296", false, 0, 0},
        {L"1-4294967297", false, 0, 0},
        {L"2147483648-", false, 0, 0},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(ZestCommon::ToNarrow(c.text));
        int32_t low = 0, high = 0;
        // ASSERT ends the whole test at the first wrong verdict; the trace names the text that was
        // being parsed.
        ASSERT_EQ(ParseIntegerRange(c.text, &low, &high), c.ok);
        if (c.ok) {
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(high, c.high);
        }
    }
    // "1e-1" fails because the minus sign splits it into "1e" and "1", and "1e" is no decimal
    // number. So an exponent cannot be used in a range.
    struct FractionCase {
        const wchar_t* text;
        bool ok;
        double low, high;
    } fractions[] = {
        {L"0.25-0.75", true, 0.25, 0.75},
        {L"-0.5", true, 0, 0.5},
        {L"0.5-", true, 0.5, 1},
        {L"-", true, 0, 1},
        {L"0.3", true, 0.3, 0.3},
        // The caller has its own message for bounds the wrong way round.
        {L"0.75-0.25", true, 0.75, 0.25},
        {L"0.1-0.2-0.3", false, 0, 0},
        {L"1e-1", false, 0, 0},
        {L"", false, 0, 0},
    };
    for (const FractionCase& c : fractions) {
        SCOPED_TRACE(ZestCommon::ToNarrow(c.text));
        // No row expects -1, so a parser that reported success without writing its outputs would
        // be caught.
        double low = -1, high = -1;
        ASSERT_EQ(ParseFractionRange(c.text, &low, &high), c.ok);
        if (c.ok) {
            // The values are compared with gtest's tolerance of a few units in the last place, as
            // 0.3 has no exact binary form.
            EXPECT_DOUBLE_EQ(low, c.low);
            EXPECT_DOUBLE_EQ(high, c.high);
        }
    }
}

// Compares complete messages, since they are what a layout author gets to see; a changed wording
// in a parser has to be changed here too.
TEST(ValidityConditions, EveryParseErrorHasItsText)
{
    // Some rows fix which check comes first: the GameInstalled row with an empty inverse lacks its
    // product as well, yet the inverse error is reported. The row with split and range asks for
    // test, which shows that split takes precedence. The number 4294967298 would wrap to 2, a
    // valid count of segments or groups, so it must be refused by its size.
    const struct {
        const wchar_t* xml;
        const wchar_t* error;
    } cases[] = {
        {L"<Unknown/>", L"Internal error; ClientValidityConditionExtender::HandleValidityConditionTag called with "
                        L"unknown tag"},
        {L"<propertyis name=\"a\" value=\"1\" type=\"INT\"/>",
         L"Internal error; ClientValidityConditionExtender::HandleValidityConditionTag called with unknown tag"},
        {L"<PropertyIs inverse=\"maybe\" name=\"a\" value=\"1\" type=\"INT\"/>",
         L"Invalid value specified for attribute 'inverse'"},
        {L"<GameInstalled inverse=\"\"/>", L"Invalid value specified for attribute 'inverse'"},
        {L"<PropertyIs value=\"1\" type=\"INT\"/>", L"Missing required attribute 'name'"},
        {L"<PropertyIs name=\"a\" type=\"INT\"/>", L"Missing required attribute 'value'"},
        {L"<PropertyIs name=\"a\" value=\"1\"/>", L"Missing required attribute 'type'"},
        {L"<PropertyIs name=\"a\" value=\"1\" type=\"FLOAT\"/>", L"Invalid value specified for attribute 'type'"},
        {L"<PropertyIs name=\"a\" value=\"one\" type=\"int\"/>", L"Invalid value specified for attribute 'value'"},
        {L"<PropertyIs name=\"a\" value=\"maybe\" type=\"Bool\"/>", L"Invalid value specified for attribute 'value'"},
        {L"<PropertyIs name=\"a\" value=\"1e3\" type=\"DOUBLE\"/>", L"Invalid value specified for attribute 'value'"},
        {L"<CurrentSessionMinutes count=\"5-3\"/>", L"Invalid value specified for attribute 'count'"},
        {L"<CurrentSessionMinutes count=\"1-2-3\"/>", L"Invalid value specified for attribute 'count'"},
        {L"<ContentShownRange count=\"x\" contentID=\"A\"/>", L"Invalid value specified for attribute 'count'"},
        {L"<ContentShownRange count=\"1\"/>", L"Missing required attribute 'contentID'"},
        {L"<ContentVariant segments=\"two\" range=\"-\"/>", L"Invalid value specified for attribute 'segments'"},
        {L"<ContentVariant segments=\"0\" range=\"-\"/>", L"Invalid value specified for attribute 'segments'"},
        {L"<ContentVariant segments=\"65537\" range=\"-\"/>", L"Invalid value specified for attribute 'segments'"},
        {L"<ContentVariant segments=\"4294967298\" range=\"-\"/>",
         L"Invalid value specified for attribute 'segments'"},
        {L"<ContentVariant split=\"4294967298\" test=\"1\"/>", L"Invalid value specified for attribute 'split'"},
        {L"<ContentVariant split=\"half\" test=\"1\"/>", L"Invalid value specified for attribute 'split'"},
        {L"<ContentVariant split=\"2\" range=\"-\"/>", L"Missing required attribute 'test'"},
        {L"<ContentVariant split=\"2\" test=\"first\"/>", L"Invalid value specified for attribute 'test'"},
        {L"<ContentVariant split=\"2\" test=\"0\"/>", L"Value specified for 'test' must be in the range [1,'splits']"},
        {L"<ContentVariant split=\"2\" test=\"3\"/>", L"Value specified for 'test' must be in the range [1,'splits']"},
        {L"<ContentVariant/>", L"Missing required attribute; specify either 'split' with 'test' or just 'range'"},
        {L"<ContentVariant test=\"1\"/>",
         L"Missing required attribute; specify either 'split' with 'test' or just 'range'"},
        {L"<ContentVariant range=\"quarter\"/>", L"Invalid value specified for attribute 'range'"},
        {L"<ContentVariant range=\"0.1-0.2-0.3\"/>", L"Invalid value specified for attribute 'range'"},
        {L"<ContentVariant range=\"1.5-2\"/>", L"Invalid value specified for minimum in 'range'"},
        {L"<ContentVariant range=\"0.5-1.5\"/>", L"Invalid value specified for maximum in 'range'"},
        {L"<ContentVariant range=\"0.75-0.25\"/>",
         L"Invalid value specified for minimum in 'range'; must be <= maximum"},
        {L"<GameInstalled/>", L"Missing required attribute 'product"},
        {L"<TimeSinceFirstShown days=\"1\"/>", L"Missing required attribute 'contentID'"},
        {L"<TimeSinceFirstShown contentID=\"A\" days=\"week\"/>", L"Invalid value specified for attribute 'days'"},
        {L"<TimeSinceFirstShown contentID=\"A\" days=\"1\" minutes=\"5m\"/>",
         L"Invalid value specified for attribute 'minutes'"},
        {L"<TimeSinceFirstShown contentID=\"A\"/>", L"Missing required attribute 'days' or 'minutes'"},
        {L"<TimeSinceLastShown contentID=\"A\"/>", L"Missing required attribute 'days' or 'minutes'"},
        {L"<TimeSinceLastShown minutes=\"5\"/>", L"Missing required attribute 'contentID'"},
        // A negative part would turn the period test around.
        {L"<TimeSinceLastShown contentID=\"A\" days=\"-1\"/>", L"Invalid value specified for attribute 'days'"},
        {L"<TimeSinceLastShown contentID=\"A\" minutes=\"-30\"/>", L"Invalid value specified for attribute 'minutes'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ZestCommon::ToNarrow(c.xml));
        Parsed parsed = Parse(c.xml);
        EXPECT_FALSE(parsed.ok);
        // The extender clears the output before parsing, so a refused tag leaves no object behind.
        EXPECT_FALSE(parsed.condition);
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Works on raw pointers instead of the smart ones, because the reference counts themselves are
// under test.
TEST(ValidityConditions, ExtenderKnowsItsSevenTagsExactlyAndHandsOutCountedConditions)
{
    auto* extender = new ClientValidityConditionExtender();
    void* out = nullptr;
    // Before its first AddRef the object refuses QueryInterface with E_UNEXPECTED; the same call
    // succeeds two lines further on.
    EXPECT_EQ(extender->QueryInterface(Layout::IID_IValidityConditionExtender, &out), E_UNEXPECTED);
    extender->AddRef();
    ASSERT_EQ(extender->QueryInterface(Layout::IID_IValidityConditionExtender, &out), S_OK);
    // Gives back the reference QueryInterface added, leaving the one taken above, which the last
    // line of the test releases.
    static_cast<IUnknown*>(out)->Release();
    for (const wchar_t* tag : {L"PropertyIs", L"CurrentSessionMinutes", L"ContentShownRange", L"ContentVariant",
                               L"GameInstalled", L"TimeSinceFirstShown", L"TimeSinceLastShown"})
        EXPECT_TRUE(extender->IsTagHandled(BStrHolder(std::wstring(tag)))) << ZestCommon::ToNarrow(tag);
    // Different letter case, the enclosing layout words and an empty name are all unknown: the
    // lookup compares exactly.
    for (const wchar_t* tag : {L"propertyis", L"PROPERTYIS", L"ValidIf", L"Not", L""})
        EXPECT_FALSE(extender->IsTagHandled(BStrHolder(std::wstring(tag)))) << ZestCommon::ToNarrow(tag);
    // A null tag has to be answered with false and must not crash.
    EXPECT_FALSE(extender->IsTagHandled(nullptr));

    // The error string the caller already holds is reused; a null element or out pointer fails.
    BSTR error = SysAllocString(L"earlier");
    // A deliberately invalid non-null pointer, so that the null written by the failed call can be
    // seen. It is not dereferenced.
    Layout::IValidityCondition* condition = reinterpret_cast<Layout::IValidityCondition*>(1);
    EXPECT_FALSE(extender->HandleValidityConditionTag(nullptr, &condition, &error));
    EXPECT_EQ(condition, nullptr);
    EXPECT_NE(ZestCommon::BStrToWString(error).find(L"unknown tag"), std::wstring::npos);
    InterfacePtr<Layout::IXMLElement> element = ElementOf(L"<CurrentSessionMinutes/>");
    // Without a place to put the condition the call fails even though the tag is known. It writes
    // to the same error string again, so there is one string to free afterwards.
    EXPECT_FALSE(extender->HandleValidityConditionTag(element.Get(), nullptr, &error));
    SysFreeString(error);

    // The error argument may be null; this call also shows that an element can be parsed again
    // after a failed attempt.
    ASSERT_TRUE(extender->HandleValidityConditionTag(element.Get(), &condition, nullptr));
    ASSERT_NE(condition, nullptr);
    ASSERT_EQ(condition->QueryInterface(Layout::IID_IValidityCondition, &out), S_OK);
    EXPECT_EQ(out, condition);
    // The count goes from 1 to 2 with QueryInterface and back to 1 here. The next Release must
    // return 0, which proves that the extender handed out exactly one reference and kept none.
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    EXPECT_EQ(condition->Release(), 0u);
    EXPECT_EQ(extender->Release(), 0u);
}

// Minutes of play in this run stay 0: a count range holds when it takes in 0.
TEST(ValidityConditions, CurrentSessionMinutesCountsAndInverse)
{
    LayoutStateApp app;
    // "-5" reads as "0 or more below, up to 5", so it takes in 0, while "5-" starts above it. The
    // last three rows also show spellings the inverse flag accepts: "yes", "TRUE" and "off", the
    // last one leaving the result unturned.
    const struct {
        const wchar_t* xml;
        bool holds;
    } cases[] = {
        {L"<CurrentSessionMinutes/>", true},
        {L"<CurrentSessionMinutes count=\"0\"/>", true},
        {L"<CurrentSessionMinutes count=\"5\"/>", false},
        {L"<CurrentSessionMinutes count=\"-5\"/>", true},
        {L"<CurrentSessionMinutes count=\"5-\"/>", false},
        {L"<CurrentSessionMinutes count=\"0-\"/>", true},
        {L"<CurrentSessionMinutes count=\"-\"/>", true},
        {L"<CurrentSessionMinutes count=\"5\" inverse=\"yes\"/>", true},
        {L"<CurrentSessionMinutes count=\"-5\" inverse=\"TRUE\"/>", false},
        {L"<CurrentSessionMinutes count=\"-5\" inverse=\"off\"/>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Holds(c.xml), c.holds) << ZestCommon::ToNarrow(c.xml);
}

// Needs both a loaded content database and a screen: without either, each of these conditions
// would be false and the rows expecting true would fail.
TEST(ValidityConditions, ContentShownRangeReadsTheShowCounts)
{
    testsupport::TempDir dir;
    LayoutStateApp app;
    // A record is the content's name, its number of shows, and the times of the first and the last
    // show.
    app.LoadContent(dir, "2.0", 0, {{"GAME5", 5, Now() - kDay, Now() - kDay}});
    app.ShowStandInScreen();
    // Covers both ends of the inclusive range around the recorded count of 5: "5-" and "-5" hold,
    // "6-" and "-4" do not. The first row also shows that the content's name matches in any letter
    // case.
    const struct {
        const wchar_t* xml;
        bool holds;
    } cases[] = {
        {L"<ContentShownRange contentID=\"Game5\" count=\"5\"/>", true},
        {L"<ContentShownRange contentID=\"GAME5\" count=\"-5\"/>", true},
        {L"<ContentShownRange contentID=\"GAME5\" count=\"5-\"/>", true},
        {L"<ContentShownRange contentID=\"GAME5\" count=\"6-\"/>", false},
        {L"<ContentShownRange contentID=\"GAME5\" count=\"-4\"/>", false},
        {L"<ContentShownRange contentID=\"GAME5\" count=\"4-6\"/>", true},
        {L"<ContentShownRange contentID=\"GAME5\"/>", true},
        // Never shown: a count of 0.
        {L"<ContentShownRange contentID=\"Other\" count=\"0\"/>", true},
        {L"<ContentShownRange contentID=\"Other\" count=\"-5\"/>", true},
        {L"<ContentShownRange contentID=\"Other\" count=\"1-\"/>", false},
        {L"<ContentShownRange contentID=\"Other\" count=\"1-\" inverse=\"1\"/>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Holds(c.xml), c.holds) << ZestCommon::ToNarrow(c.xml);
}

// Checks the variants on each side of every bound, where a change of rounding or of an inclusive
// end would show first.
TEST(ValidityConditions, ContentVariantSplitsTestGroupsAndRanges)
{
    testsupport::TempDir dir;
    LayoutStateApp app;
    app.LoadContent(dir, "2.0", 0, {});
    app.ShowStandInScreen();
    // With split 2 the border is 0.5 * 65535 = 32767.5, cut to 32767: variant 32766 is in the
    // first group and 32767 in the second. The upper bound is exclusive and at most 65535, so
    // 65535 is in neither group and appears as valid just in the inverse row. With 2 segments and
    // the range 0-0.5 the bounds are 0 and 32767 while positions run from 0 to 32767, so each
    // segment loses its last variant, 32767 and 65535.
    const struct {
        const wchar_t* xml;
        std::vector<uint16_t> valid;
        std::vector<uint16_t> invalid;
    } cases[] = {
        {L"<ContentVariant split=\"2\" test=\"1\"/>", {0, 32766}, {32767, 65534, 65535}},
        {L"<ContentVariant split=\"2\" test=\"2\"/>", {32767, 65534}, {0, 32766, 65535}},
        {L"<ContentVariant range=\"0.25-0.75\"/>", {16383, 30000, 49150}, {0, 16382, 49151, 65535}},
        {L"<ContentVariant range=\"-\"/>", {0, 65534}, {65535}},
        // A single value is an empty half-open range.
        {L"<ContentVariant range=\"0.5\"/>", {}, {32766, 32767, 32768}},
        // Two segments: the variant's place within its half of the space.
        {L"<ContentVariant segments=\"2\" split=\"2\" test=\"1\"/>", {0, 16382, 32768, 32768 + 16382},
         {16383, 32767, 32768 + 16383, 65535}},
        {L"<ContentVariant segments=\"2\" range=\"0-0.5\"/>", {0, 32766, 32768, 65534}, {32767, 65535}},
        {L"<ContentVariant split=\"2\" test=\"1\" inverse=\"yes\"/>", {32767, 65535}, {0, 32766}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ZestCommon::ToNarrow(c.xml));
        // Parsed once and then evaluated while the variant changes, which also proves that the
        // condition reads the variant at each call and does not keep it.
        Parsed parsed = Parse(c.xml);
        ASSERT_TRUE(parsed.ok) << ZestCommon::ToNarrow(parsed.error);
        for (uint16_t variant : c.valid) {
            app.SetVariant(variant);
            EXPECT_TRUE(parsed.condition->Evaluate()) << variant;
        }
        for (uint16_t variant : c.invalid) {
            app.SetVariant(variant);
            EXPECT_FALSE(parsed.condition->Evaluate()) << variant;
        }
    }
}

// Places each period clearly on one side of a recorded age, so the seconds that pass while the
// test runs cannot change a result.
TEST(ValidityConditions, TimeSinceShownFromRecordedShows)
{
    testsupport::TempDir dir;
    LayoutStateApp app;
    // Taken once, so that the ages of all the records are measured from the same moment.
    const uint32_t now = Now();
    app.LoadContent(dir, "2.0", 0,
                    {{"THREE", 4, now - 10 * kDay, now - 3 * kDay},
                     {"EIGHT", 1, now - 8 * kDay, now - 8 * kDay},
                     {"HOUR", 2, now - kDay - 3600, now - kDay - 3600}});
    app.ShowStandInScreen();
    // Goes through the database's own recording, where the rows above were loaded from prepared
    // data; the cases below look it up as "FRESH".
    ASSERT_TRUE(app.GetContentDatabase()->GetMetadata().RecordShow(L"Fresh"));
    // THREE tells the two tags apart: first shown 10 days ago and last shown 3 days ago, it passes
    // 7 days for the last show and fails for the first. HOUR was shown 25 hours, or 1500 minutes,
    // ago: 1 day and 30 minutes are 1470 and too short, 1 day and 90 minutes are 1530 and enough.
    // For a content never shown the plain form is false and the inverse form true.
    const struct {
        const wchar_t* xml;
        bool holds;
    } cases[] = {
        {L"<TimeSinceLastShown contentID=\"three\" days=\"7\"/>", true},
        {L"<TimeSinceLastShown contentID=\"EIGHT\" days=\"7\"/>", false},
        {L"<TimeSinceLastShown contentID=\"never\" days=\"7\"/>", false},
        {L"<TimeSinceLastShown contentID=\"THREE\" days=\"7\" inverse=\"yes\"/>", false},
        {L"<TimeSinceLastShown contentID=\"EIGHT\" days=\"7\" inverse=\"yes\"/>", true},
        {L"<TimeSinceLastShown contentID=\"never\" days=\"7\" inverse=\"yes\"/>", true},
        {L"<TimeSinceFirstShown contentID=\"THREE\" days=\"7\"/>", false},
        {L"<TimeSinceFirstShown contentID=\"THREE\" days=\"11\"/>", true},
        {L"<TimeSinceFirstShown contentID=\"never\" days=\"11\"/>", false},
        // Days and minutes add up.
        {L"<TimeSinceLastShown contentID=\"HOUR\" days=\"1\" minutes=\"30\"/>", false},
        {L"<TimeSinceLastShown contentID=\"HOUR\" days=\"1\" minutes=\"90\"/>", true},
        {L"<TimeSinceLastShown contentID=\"HOUR\" minutes=\"1530\"/>", true},
        {L"<TimeSinceLastShown contentID=\"HOUR\" days=\"0\" minutes=\"1410\"/>", false},
        // Shown by this run a moment ago.
        {L"<TimeSinceLastShown contentID=\"FRESH\" minutes=\"10\"/>", true},
        {L"<TimeSinceFirstShown contentID=\"FRESH\" days=\"0\" minutes=\"10\"/>", true},
        // A period beyond 32 bits of seconds still takes in every show.
        {L"<TimeSinceLastShown contentID=\"EIGHT\" days=\"60000\"/>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Holds(c.xml), c.holds) << ZestCommon::ToNarrow(c.xml);
}

// The conditions about what a screen shows are false without a screen handler, inverse or not;
// the others do not need one.
TEST(ValidityConditions, ScreenConditionsAreFalseWithoutAScreenHandler)
{
    testsupport::TempDir dir;
    LayoutStateApp app;
    const uint32_t now = Now();
    app.LoadContent(dir, "2.0", 100, {{"SHOWN", 3, now - kDay, now - kDay}});
    app.SetBool(L"Flag", true);
    // Each tag is written so that it holds once a screen exists, in a plain and an inverse form
    // per kind. A false result below can then come from the missing screen alone, and the inverse
    // rows show that the flag does not turn that answer into true.
    const std::wstring screenTags[] = {
        L"<ContentShownRange contentID=\"SHOWN\" count=\"3\"/>",
        L"<ContentShownRange contentID=\"SHOWN\" count=\"0\" inverse=\"yes\"/>",
        L"<ContentVariant range=\"0-0.5\"/>",
        L"<ContentVariant range=\"0.5-1\" inverse=\"yes\"/>",
        L"<TimeSinceLastShown contentID=\"SHOWN\" days=\"2\"/>",
        L"<TimeSinceLastShown contentID=\"SHOWN\" minutes=\"1\" inverse=\"yes\"/>",
        L"<TimeSinceFirstShown contentID=\"SHOWN\" days=\"2\"/>",
        L"<TimeSinceFirstShown contentID=\"SHOWN\" minutes=\"1\" inverse=\"yes\"/>",
    };
    // Parsed while no screen exists and kept through all the stages below: parsing needs no
    // screen, and a condition follows the launcher's state as it changes.
    std::vector<InterfacePtr<Layout::IValidityCondition>> conditions;
    for (const std::wstring& xml : screenTags) {
        Parsed parsed = Parse(xml);
        ASSERT_TRUE(parsed.ok) << ZestCommon::ToNarrow(xml);
        conditions.push_back(parsed.condition);
    }
    // The two controls, which must hold at every stage: the flag was set to true above, and 0
    // minutes is not 5, which the inverse form turns into true.
    InterfacePtr<Layout::IValidityCondition> property = Parse(L"<PropertyIs name=\"Flag\" value=\"1\" type=\"BOOL\"/>")
                                                            .condition;
    InterfacePtr<Layout::IValidityCondition> minutes = Parse(L"<CurrentSessionMinutes count=\"5\" inverse=\"1\"/>")
                                                           .condition;
    ASSERT_TRUE(property && minutes);

    // Conditions and tags share their index, so a failure can name the tag text together with the
    // stage.
    auto expectAll = [&](bool holds, const char* where) {
        for (size_t i = 0; i < conditions.size(); ++i)
            EXPECT_EQ(conditions[i]->Evaluate(), holds) << where << ": " << ZestCommon::ToNarrow(screenTags[i]);
        EXPECT_TRUE(property->Evaluate()) << where;
        EXPECT_TRUE(minutes->Evaluate()) << where;
    };
    expectAll(false, "no frame");
    // A frame window by itself is not enough; the database is reached through the screen handler.
    app.ShowFrameWithoutHandler();
    expectAll(false, "frame without handler");
    app.ShowStandInScreen();
    expectAll(true, "screen");
    // After closing, the same objects must go back to false, so they may not have kept anything
    // from the screen.
    app.CloseScreen();
    expectAll(false, "closed");
}

// A screen handler is present, but no content was loaded. With an empty database the count of 0
// and the inverse form would hold, so false here shows that the missing database is noticed before
// the test and the inverse flag are applied.
TEST(ValidityConditions, ScreenWithoutContentDatabaseHoldsNoContentCondition)
{
    LayoutStateApp app;
    app.ShowStandInScreen();
    EXPECT_FALSE(Holds(L"<ContentShownRange contentID=\"A\" count=\"0\"/>"));
    EXPECT_FALSE(Holds(L"<ContentVariant range=\"-\"/>"));
    EXPECT_FALSE(Holds(L"<TimeSinceLastShown contentID=\"A\" days=\"1\" inverse=\"yes\"/>"));
}

TEST(ValidityConditions, PropertyIsComparesEachType)
{
    LayoutStateApp app;
    // One property per type; the name "Missing" used below is never set.
    app.SetString(L"Answer", L"Yes");
    app.SetBool(L"Switch", true);
    app.SetInt(L"Count", 42);
    app.SetDouble(L"Ratio", 2.5);
    // A property's name must match in letter case, as "answer" finds nothing, while a string value
    // is compared in any case. Integers may be written in hexadecimal: 0x2A is 42. The rows with
    // "Missing" fix what an unset property compares as: the empty string, false and 0.
    const struct {
        const wchar_t* xml;
        bool holds;
    } cases[] = {
        {L"<PropertyIs name=\"Answer\" value=\"YES\" type=\"STRING\"/>", true},
        {L"<PropertyIs name=\"Answer\" value=\"yes\" type=\"string\"/>", true},
        {L"<PropertyIs name=\"Answer\" value=\"No\" type=\"STRING\"/>", false},
        {L"<PropertyIs name=\"answer\" value=\"Yes\" type=\"STRING\"/>", false},
        {L"<PropertyIs name=\"Missing\" value=\"\" type=\"STRING\"/>", true},
        {L"<PropertyIs name=\"Answer\" value=\"YES\" type=\"STRING\" inverse=\"yes\"/>", false},
        {L"<PropertyIs name=\"Switch\" value=\"on\" type=\"BOOL\"/>", true},
        {L"<PropertyIs name=\"Switch\" value=\"0\" type=\"BOOL\"/>", false},
        {L"<PropertyIs name=\"Missing\" value=\"false\" type=\"BOOL\"/>", true},
        {L"<PropertyIs name=\"Count\" value=\"42\" type=\"INT\"/>", true},
        {L"<PropertyIs name=\"Count\" value=\"0x2A\" type=\"INT\"/>", true},
        {L"<PropertyIs name=\"Count\" value=\"41\" type=\"INT\"/>", false},
        {L"<PropertyIs name=\"Missing\" value=\"0\" type=\"INT\"/>", true},
        {L"<PropertyIs name=\"Ratio\" value=\"2.5\" type=\"DOUBLE\"/>", true},
        {L"<PropertyIs name=\"Ratio\" value=\"2.50\" type=\"Double\"/>", true},
        {L"<PropertyIs name=\"Ratio\" value=\"2.4\" type=\"DOUBLE\"/>", false},
        {L"<PropertyIs name=\"Missing\" value=\"0\" type=\"DOUBLE\"/>", true},
        {L"<PropertyIs name=\"Ratio\" value=\"2.5\" type=\"DOUBLE\" inverse=\"on\"/>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Holds(c.xml), c.holds) << ZestCommon::ToNarrow(c.xml);
    // Missing properties are read the silent way.
    EXPECT_TRUE(app.boxes.empty());
}

// Builds up an installation step by step and watches one plain and one inverse condition change
// along with it. No launcher object or screen is created, as this condition needs neither.
TEST(ValidityConditions, GameInstalledThroughTheMachineRegistry)
{
    testsupport::TempDir dir;
    ProductKey key;
    const std::wstring product = key.Product();
    const std::wstring plain = L"<GameInstalled product=\"" + product + L"\"/>";
    const std::wstring inverse = L"<GameInstalled product=\"" + product + L"\" inverse=\"yes\"/>";
    // Both are parsed before anything is installed and reused to the end, so each later result
    // comes from a new look at the registry and the disk.
    InterfacePtr<Layout::IValidityCondition> installed = Parse(plain).condition;
    InterfacePtr<Layout::IValidityCondition> notInstalled = Parse(inverse).condition;
    ASSERT_TRUE(installed && notInstalled);

    // The key alone, and a folder without the uninstaller, are no installation.
    EXPECT_FALSE(installed->Evaluate());
    // With no screen around, the inverse form is still true, unlike that of the conditions about
    // shown content.
    EXPECT_TRUE(notInstalled->Evaluate());
    // The path value now points to an existing folder, but the uninstaller is still missing from
    // it.
    ASSERT_TRUE(key.Set("FullInstallPath", dir.Path()));
    EXPECT_FALSE(installed->Evaluate());
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "TavUninstall.exe", "MZ"));
    // Registry value and file are both in place from here on, so the two conditions swap their
    // answers.
    EXPECT_TRUE(installed->Evaluate());
    EXPECT_FALSE(notInstalled->Evaluate());
    // Read again at every evaluation.
    ASSERT_TRUE(DeleteFileA((dir / "TavUninstall.exe").c_str()));
    EXPECT_FALSE(installed->Evaluate());
    // The name is taken as a whole: a longer name that begins with an existing key's name does not
    // match it.
    EXPECT_FALSE(Holds(L"<GameInstalled product=\"" + product + L".Other\"/>"));
}
