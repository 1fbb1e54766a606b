/*
 * Turns an XML condition element into a counted object, then answers that object's yes-or-no
 * question on demand. HandleValidityConditionTag looks the tag up in TagTable, reads the inverse
 * flag and passes both to one parser, which checks attributes, converts them to plain numbers and
 * strings, and ends in Hand. All syntax errors therefore surface at parse time with a message,
 * while evaluation has no way to report one and answers false when something throws. Evaluate
 * guards the screen-dependent conditions, calls the subclass's Test and applies the inverse flag.
 * The objects keep no launcher state: properties, metadata and installed products are looked up
 * again on each call.
 */
#include "layoutclient/validity_conditions.h"

#include <climits>
#include <ctime>
#include <map>
#include <new>

#include "common/string_util.h"
#include "layoutclient/installed_games.h"
#include "layoutclient/screen_content.h"
#include "wrapper/content_database.h"
#include "wrapper/wrapper_app.h"

using ZestCommon::ParseBool;
using ZestCommon::ParseDouble;

namespace {

// Numbers in conditions come with downloaded content: one too large for 32 bits is an error,
// never the small number it would wrap to.
bool ParseInt(const std::wstring& text, int& value)
{
    return ZestCommon::ParseIntChecked(text, value);
}

// Marks "no show recorded" in place of a time. ValidIf_TimeSinceShown::Test compares against it
// before doing arithmetic, because as a number it would be the latest time possible.
const uint32_t kNeverShown = 0xFFFFFFFFu;

// Splits "a", "a-b", "-b", "a-", "-" into its bounds' texts; false for more than one '-'.
bool SplitRange(const std::wstring& text, std::wstring* first, std::wstring* second, bool* single)
{
    // The minus sign is the separator here, so a range cannot hold a negative number: "-5" gives
    // an empty first piece and "5", which the callers read as "up to 5".
    std::vector<std::wstring> pieces = ZestCommon::SplitString(text, L'-');
    if (pieces.size() > 2)
        return false;
    *single = pieces.size() == 1;
    *first = pieces[0];
    *second = *single ? pieces[0] : pieces[1];
    // For a single value both outputs hold the same text, and the flag tells the callers that an
    // empty text is then an error and not an open bound.
    return true;
}

// The attribute's text; false when the element has no such attribute.
bool ReadAttribute(Layout::IXMLElement* element, const wchar_t* name, std::wstring* value)
{
    // The interface takes a BSTR, so the name is copied into a holder that frees it on return.
    ZestCommon::BStrHolder attributeName{std::wstring(name)};
    BSTR text = nullptr;
    const bool found = element->GetAttributeValue(attributeName, &text);
    if (found)
        *value = ZestCommon::BStrToWString(text);
    // Freed whether or not the attribute was found; SysFreeString accepts the null that text
    // starts with.
    SysFreeString(text);
    return found;
}

std::wstring MissingAttribute(const std::wstring& name) { return L"Missing required attribute '" + name + L"'"; }
std::wstring InvalidAttribute(const std::wstring& name)
{
    return L"Invalid value specified for attribute '" + name + L"'";
}

// What every tag parser gets: the element, the inverse flag already read, and where to put the
// new condition (with one reference) or the reason it could not be made.
struct TagInput {
    // Borrowed for the length of one parser call; no reference is added, so a condition must copy
    // what it needs from the element.
    Layout::IXMLElement* element;
    bool inverse;
};
// A parser returns true with the condition stored, or false with the reason written to error and
// out left alone.
typedef bool (*TagParser)(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error);

// Common last step of the parsers. A new condition starts with a count of zero, so the AddRef here
// makes the one reference that the receiver must release.
bool Hand(ValidityCondition* condition, Layout::IValidityCondition** out)
{
    condition->AddRef();
    *out = condition;
    return true;
}

// An optional integer range attribute; absent means any value.
bool ReadCount(const TagInput& in, int32_t* low, int32_t* high, std::wstring* error)
{
    *low = INT32_MIN;
    *high = INT32_MAX;
    // ParseIntegerRange writes its bounds on success alone, so without the attribute the full
    // range set above stays in force.
    std::wstring text;
    if (ReadAttribute(in.element, L"count", &text) && !ParseIntegerRange(text, low, high)) {
        *error = InvalidAttribute(L"count");
        return false;
    }
    return true;
}

// The value is converted once, here, according to type, so Test can compare without parsing.
// Attributes are checked in the order name, value, type, which decides the message when several
// are missing.
bool ParsePropertyIs(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    std::wstring name, value, typeText;
    if (!ReadAttribute(in.element, L"name", &name)) {
        *error = MissingAttribute(L"name");
        return false;
    }
    if (!ReadAttribute(in.element, L"value", &value)) {
        *error = MissingAttribute(L"value");
        return false;
    }
    if (!ReadAttribute(in.element, L"type", &typeText)) {
        *error = MissingAttribute(L"type");
        return false;
    }
    static const std::map<std::wstring, ValidIf_PropertyIs::Type> kTypes = {
        {L"STRING", ValidIf_PropertyIs::kString},
        {L"BOOL", ValidIf_PropertyIs::kBool},
        {L"DOUBLE", ValidIf_PropertyIs::kDouble},
        {L"INT", ValidIf_PropertyIs::kInt},
    };
    // The type is matched in any letter case, so "Bool" and "BOOL" are the same; tag names, in
    // contrast, must match exactly.
    auto type = kTypes.find(ZestCommon::ToUpper(typeText));
    if (type == kTypes.end()) {
        *error = InvalidAttribute(L"type");
        return false;
    }
    // Just the variable that belongs to the chosen type gets filled; the others go into the
    // condition with these defaults and Test does not look at them.
    double doubleValue = 0;
    int intValue = 0;
    bool boolValue = false;
    bool readable = true;
    switch (type->second) {
    case ValidIf_PropertyIs::kString:
        // Any text is a valid string value, the empty one included.
        break;
    case ValidIf_PropertyIs::kBool:
        readable = ParseBool(value, boolValue);
        break;
    case ValidIf_PropertyIs::kDouble:
        readable = ParseDouble(value, doubleValue);
        break;
    case ValidIf_PropertyIs::kInt:
        readable = ParseInt(value, intValue);
        break;
    }
    if (!readable) {
        *error = InvalidAttribute(L"value");
        return false;
    }
    return Hand(new ValidIf_PropertyIs(name, type->second, value, doubleValue, intValue, boolValue, in.inverse), out);
}

bool ParseCurrentSessionMinutes(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    int32_t low, high;
    if (!ReadCount(in, &low, &high, error))
        return false;
    return Hand(new ValidIf_CurrentSessionMinutes(low, high, in.inverse), out);
}

// A bad count is reported ahead of a missing contentID, since ReadCount runs first.
bool ParseContentShownRange(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    int32_t low, high;
    if (!ReadCount(in, &low, &high, error))
        return false;
    std::wstring contentId;
    if (!ReadAttribute(in.element, L"contentID", &contentId)) {
        *error = MissingAttribute(L"contentID");
        return false;
    }
    return Hand(new ValidIf_ContentShownRange(contentId, low, high, in.inverse), out);
}

// Accepts two forms: split with test, for equal groups, or range, for explicit fractions. When
// split is present, range is not read at all. Both forms end as fractions from 0 to 1 that are
// scaled to 16-bit bounds.
bool ParseContentVariant(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    std::wstring text;
    // One segment, the default, means that the whole variant space is treated as a single piece.
    int segments = 1;
    // Beyond 65536 segments a segment would hold no variant at all.
    if (ReadAttribute(in.element, L"segments", &text) && (!ParseInt(text, segments) || segments < 1 ||
                                                          segments > 65536)) {
        *error = InvalidAttribute(L"segments");
        return false;
    }
    float low, high;
    if (ReadAttribute(in.element, L"split", &text)) {
        int split = 0, test = 0;
        if (!ParseInt(text, split)) {
            *error = InvalidAttribute(L"split");
            return false;
        }
        if (!ReadAttribute(in.element, L"test", &text)) {
            *error = MissingAttribute(L"test");
            return false;
        }
        if (!ParseInt(text, test)) {
            *error = InvalidAttribute(L"test");
            return false;
        }
        // This also rejects a split of zero or less, since no test can be at least 1 and at most
        // such a split. The division below therefore has a positive divisor.
        if (test < 1 || test > split) {
            *error = L"Value specified for 'test' must be in the range [1,'splits']";
            return false;
        }
        // Groups are laid out within one segment, so the width shrinks with the number of
        // segments. With split 2 and segments 2 the width is 0.25; test 2 then covers 0.25 to 0.5,
        // which becomes the bounds 16383 and 32767.
        const float width = 1.0f / (static_cast<float>(split) * static_cast<float>(segments));
        low = static_cast<float>(test - 1) * width;
        high = low + width;
    } else {
        if (!ReadAttribute(in.element, L"range", &text)) {
            *error = L"Missing required attribute; specify either 'split' with 'test' or just 'range'";
            return false;
        }
        double minimum, maximum;
        if (!ParseFractionRange(text, &minimum, &maximum)) {
            *error = InvalidAttribute(L"range");
            return false;
        }
        if (minimum < 0 || minimum > 1) {
            *error = L"Invalid value specified for minimum in 'range'";
            return false;
        }
        if (maximum < 0 || maximum > 1) {
            *error = L"Invalid value specified for maximum in 'range'";
            return false;
        }
        // Equal bounds pass, but since the upper bound is exclusive they describe a range that
        // holds no variant.
        if (minimum > maximum) {
            *error = L"Invalid value specified for minimum in 'range'; must be <= maximum";
            return false;
        }
        low = static_cast<float>(minimum);
        high = static_cast<float>(maximum);
    }
    // The casts cut off the fraction: 0.75 * 65535 is 49151.25 and gives 49151. The range checks
    // above keep the products within 0 to 65535, so they fit 16 bits.
    const uint16_t lowBound = static_cast<uint16_t>(static_cast<int32_t>(low * 65535.0f));
    const uint16_t highBound = static_cast<uint16_t>(static_cast<int32_t>(high * 65535.0f));
    return Hand(new ValidIf_ContentVariant(segments, lowBound, highBound, in.inverse), out);
}

// The product name is stored as written; whether it is installed is asked at evaluation.
bool ParseGameInstalled(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    std::wstring product;
    if (!ReadAttribute(in.element, L"product", &product)) {
        // The text as layout authors have always seen it.
        *error = L"Missing required attribute 'product";
        return false;
    }
    return Hand(new ValidIf_GameInstalled(product, in.inverse), out);
}

// contentID and a period of days and/or minutes. A negative part would turn the test around
// (never or always valid), so it is refused; a period beyond 32 bits covers every show anyway.
bool ParseTimeSince(const TagInput& in, std::wstring* contentId, uint32_t* period, std::wstring* error)
{
    if (!ReadAttribute(in.element, L"contentID", contentId)) {
        *error = MissingAttribute(L"contentID");
        return false;
    }
    std::wstring text;
    int days = 0, minutes = 0;
    // Presence is kept apart from the value, so that days="0" counts as given and satisfies the
    // check below.
    const bool hasDays = ReadAttribute(in.element, L"days", &text);
    if (hasDays && (!ParseInt(text, days) || days < 0)) {
        *error = InvalidAttribute(L"days");
        return false;
    }
    const bool hasMinutes = ReadAttribute(in.element, L"minutes", &text);
    if (hasMinutes && (!ParseInt(text, minutes) || minutes < 0)) {
        *error = InvalidAttribute(L"minutes");
        return false;
    }
    if (!hasDays && !hasMinutes) {
        *error = L"Missing required attribute 'days' or 'minutes'";
        return false;
    }
    // The two parts add up: 1 day and 30 minutes give 86400 + 1800 = 88200 seconds. The sum is
    // made in 64 bits because 60000 days is already 5184000000 seconds, more than 32 bits hold;
    // such a period is capped.
    const int64_t seconds = static_cast<int64_t>(days) * 86400 + static_cast<int64_t>(minutes) * 60;
    *period = seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
    return true;
}

bool ParseTimeSinceFirstShown(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    std::wstring contentId;
    uint32_t period;
    if (!ParseTimeSince(in, &contentId, &period, error))
        return false;
    return Hand(new ValidIf_TimeSinceFirstShown(contentId, period, in.inverse), out);
}

bool ParseTimeSinceLastShown(const TagInput& in, Layout::IValidityCondition** out, std::wstring* error)
{
    std::wstring contentId;
    uint32_t period;
    if (!ParseTimeSince(in, &contentId, &period, error))
        return false;
    return Hand(new ValidIf_TimeSinceLastShown(contentId, period, in.inverse), out);
}

// IsTagHandled and HandleValidityConditionTag share this one table, so a tag that is accepted also
// has a parser. Adding a tag takes an entry here. Keys are compared with their exact letter case.
const std::map<std::wstring, TagParser>& TagTable()
{
    static const std::map<std::wstring, TagParser> table = {
        {L"PropertyIs", ParsePropertyIs},
        {L"CurrentSessionMinutes", ParseCurrentSessionMinutes},
        {L"ContentShownRange", ParseContentShownRange},
        {L"ContentVariant", ParseContentVariant},
        {L"GameInstalled", ParseGameInstalled},
        {L"TimeSinceFirstShown", ParseTimeSinceFirstShown},
        {L"TimeSinceLastShown", ParseTimeSinceLastShown},
    };
    return table;
}

// Points into the current screen's database, so it is fetched for each test and must not be kept:
// the screen may close between two evaluations.
ContentMetadata* ScreenMetadata()
{
    ContentDatabase* database = GetScreenContentDatabase();
    return database ? &database->GetMetadata() : nullptr;
}

}  // namespace

// On failure the outputs are left untouched, which ReadCount relies on for its defaults.
bool ParseIntegerRange(const std::wstring& text, int32_t* low, int32_t* high)
{
    std::wstring first, second;
    bool single;
    if (!SplitRange(text, &first, &second, &single))
        return false;
    int a = INT32_MIN, b = INT32_MAX;
    // A single text has to be a number, so an empty string fails, while "-" has two empty pieces
    // and gives the full range.
    if (single) {
        if (!ParseInt(first, a))
            return false;
        b = a;
    } else {
        if (!first.empty() && !ParseInt(first, a))
            return false;
        if (!second.empty() && !ParseInt(second, b))
            return false;
    }
    // An open side cannot trip this check, since it holds the lowest or highest integer; "5-3"
    // does.
    if (b < a)
        return false;
    *low = a;
    *high = b;
    return true;
}

// Neither the order of the bounds nor the limits 0 and 1 are checked here; ParseContentVariant
// does both and words each error separately.
bool ParseFractionRange(const std::wstring& text, double* low, double* high)
{
    std::wstring first, second;
    bool single;
    if (!SplitRange(text, &first, &second, &single))
        return false;
    double a = 0, b = 1;
    if (single) {
        if (!ParseDouble(first, a))
            return false;
        b = a;
    } else {
        if (!first.empty() && !ParseDouble(first, a))
            return false;
        if (!second.empty() && !ParseDouble(second, b))
            return false;
    }
    *low = a;
    *high = b;
    return true;
}

bool STDMETHODCALLTYPE ClientValidityConditionExtender::IsTagHandled(BSTR tag)
{
    // Copying the tag and building the table allocate and may throw. An exception must not cross
    // the interface, so a failure counts as an unknown tag.
    try {
        return TagTable().count(ZestCommon::BStrToWString(tag)) != 0;
    } catch (...) {
        return false;
    }
}

bool STDMETHODCALLTYPE ClientValidityConditionExtender::HandleValidityConditionTag(
    Layout::IXMLElement* element, Layout::IValidityCondition** condition, BSTR* error)
{
    // Cleared before anything can fail, so a caller that ignores the result does not pick up a
    // stale pointer.
    if (condition)
        *condition = nullptr;
    std::wstring message;
    try {
        // A null element ends in the same "unknown tag" message as a tag without a parser.
        auto parser = element ? TagTable().find(ZestCommon::BStrToWString(element->GetValue())) : TagTable().end();
        if (!condition || parser == TagTable().end()) {
            message = L"Internal error; ClientValidityConditionExtender::HandleValidityConditionTag called with "
                      L"unknown tag";
        } else {
            // The inverse flag is common to all the tags and is read first, so its error wins over
            // errors in the tag's own attributes.
            TagInput in{element, false};
            std::wstring text;
            if (ReadAttribute(element, L"inverse", &text) && !ParseBool(text, in.inverse))
                message = InvalidAttribute(L"inverse");
            else if (parser->second(in, condition, &message))
                return true;
        }
    } catch (const std::bad_alloc&) {
        message = L"Out of memory";
    } catch (...) {
        message = L"Internal error";
    }
    // The message is optional for the caller. SetBStr takes the place of a plain assignment
    // because the caller's BSTR may already hold an earlier text.
    if (error)
        ZestCommon::SetBStr(error, message);
    return false;
}

bool STDMETHODCALLTYPE ValidityCondition::Evaluate()
{
    try {
        // Without a screen handler (or the content it would show) there is nothing to test,
        // whichever way the condition is turned.
        if (NeedsScreenContent() && !GetScreenContentDatabase())
            return false;
        // Inequality of two bools is exclusive-or: a failed test with the inverse flag set gives
        // true.
        return Test() != mInverse;
    } catch (...) {
        // An exception means false even for an inverse condition, as the flag is not applied here.
        return false;
    }
}

// A property that is not set compares as an empty string, false or zero, so a condition asking for
// that value holds. The launcher object must exist, as its pointer is used unchecked.
bool ValidIf_PropertyIs::Test()
{
    WrapperApp* app = WrapperApp::GetInstance();
    switch (mType) {
    case kString:
        return ZestCommon::ToUpper(app->GetOptionalStringProperty(mName, L"")) == ZestCommon::ToUpper(mStringValue);
    case kBool:
        return app->GetOptionalBoolProperty(mName) == mBoolValue;
    case kDouble:
        // An exact comparison, with no tolerance: "2.5" and "2.50" match because both parse to the
        // same double.
        return app->GetOptionalDoubleProperty(mName, 0.0) == mDoubleValue;
    case kInt:
        return app->GetOptionalIntProperty(mName) == mIntValue;
    }
    return false;
}

bool ValidIf_CurrentSessionMinutes::Test()
{
    // The launcher does not measure play within a run: the count stays 0.
    const int32_t minutes = 0;
    return mLow <= minutes && minutes <= mHigh;
}

bool ValidIf_ContentShownRange::Test()
{
    ContentMetadata* metadata = ScreenMetadata();
    if (!metadata)
        return false;
    // A content without recorded shows counts 0, so count="0" selects what has not been shown yet.
    const int32_t count = metadata->GetShowCount(mContentId);
    return mLow <= count && count <= mHigh;
}

bool ValidIf_ContentVariant::Test()
{
    ContentMetadata* metadata = ScreenMetadata();
    if (!metadata)
        return false;
    // Example with 2 segments: slot is 32768, and variant 49150 has position 16382 in the second
    // segment, which lies inside the bounds 0 to 16383. The parser's limit of 65536 segments keeps
    // slot at 1 or more, so the remainder is defined.
    const int32_t slot = 65536 / mSegments;
    const int32_t position = static_cast<int32_t>(metadata->Variant) % slot;
    return mLow <= position && position < mHigh;
}

bool ValidIf_GameInstalled::Test() { return IsOtherGameInstalled(mProduct); }

bool ValidIf_TimeSinceShown::Test()
{
    if (!ScreenMetadata())
        return false;
    const uint32_t shown = ShownTime(mContentId);
    // Returning false here lets the inverse form hold for a content that was never shown.
    if (shown == kNeverShown)
        return false;
    // In 64 bits, so that a long period does not wrap round to a short one.
    const uint64_t now = static_cast<uint32_t>(time(nullptr));
    // Adding to the show time avoids a negative difference when that time lies ahead of the clock;
    // the condition then holds. The end is inclusive. A capped period of 4294967295 added in 32
    // bits would land one second before the show and fail.
    return static_cast<uint64_t>(shown) + mPeriod >= now;
}

// Counts from the first show, so later shows do not extend the period: first shown 10 days ago and
// last shown 3 days ago, a 7-day period has run out.
uint32_t ValidIf_TimeSinceFirstShown::ShownTime(const std::wstring& contentId)
{
    ContentMetadata* metadata = ScreenMetadata();
    return metadata ? metadata->GetFirstShown(contentId) : kNeverShown;
}

// Counts from the latest show; in the same example the 7-day period still holds.
uint32_t ValidIf_TimeSinceLastShown::ShownTime(const std::wstring& contentId)
{
    ContentMetadata* metadata = ScreenMetadata();
    return metadata ? metadata->GetLastShown(contentId) : kNeverShown;
}
