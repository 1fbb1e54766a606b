/*
 * Turns the elements of Properties sections into typed tables keyed by id. ParseOpened lends the
 * parser to the bag for one run; Parse walks the top level, ParseProperties the entries, and
 * ParseText and ParseStringArray consume an element up to its end tag. A false result from these
 * inner steps can mean an error or just the end of input, so success is judged by mFailed alone.
 * That flag and the tables are not reset between runs.
 */
#include "common/property_bag.h"

#include "common/string_util.h"
#include "common/xml_parser.h"

namespace ZestCommon {

PropertyBag::PropertyBag() = default;
PropertyBag::~PropertyBag() = default;

bool PropertyBag::ParseFile(const std::string& path) {
    std::unique_ptr<XMLParser> parser(new XMLParser());
    // The result is not checked here: a failed open shows up as HasFailed in Parse, which copies
    // the parser's message.
    parser->OpenFile(path);
    return ParseOpened(*parser);
}

// Since mFailed is never cleared, a bag that failed once returns false for later input too,
// although the tables still take in new values.
bool PropertyBag::ParseOpened(XMLParser& parser) {
    mParser = &parser;
    Parse();
    // The parser belongs to the caller and may be gone after this call, so the pointer must not
    // outlive it.
    mParser = nullptr;
    return !mFailed;
}

// Entries without an id share the empty key, so within one table the last of them wins.
std::wstring PropertyBag::IdOf(const XMLElement& element) {
    const std::wstring* id = element.FindAttribute(L"id");
    return id ? *id : std::wstring();
}

// Keeps the first error and ignores later ones. It returns false in both cases so that callers can
// write return SetError(...). The position is where the parser stands now, which for a bad value
// is its end tag, already read by ParseText.
bool PropertyBag::SetError(const std::wstring& message) {
    if (mFailed) return false;
    mFailed = true;
    mErrorText = message;
    if (mParser) {
        if (mParser->GetLineNumber() > 0) mErrorText += Format(L" on Line %d", mParser->GetLineNumber());
        if (!mParser->GetFileName().empty())
            mErrorText += L" in File '" + StringToWString(mParser->GetFileName()) + L"'";
    }
    return false;
}

bool PropertyBag::Parse() {
    if (!mParser->HasFailed()) {
        XMLElement element;
        while (mParser->NextElement(element)) {
            if (element.mType == XMLElement::TYPE_START) {
                if (element.mValue != L"Properties") {
                    SetError(L"Invalid Section '" + element.mValue + L"'");
                    break;
                }
                if (!ParseProperties()) break;
            } else if (element.mType == XMLElement::TYPE_TEXT) {
                SetError(L"Element Not Expected '" + element.mValue + L"'");
                break;
            }
        }
    }
    // Errors of the parser itself end the loops above without a message and are recorded here. If
    // a content error came first, SetError keeps that one.
    if (mParser->HasFailed()) SetError(mParser->GetErrorText());
    return !mFailed;
}

bool PropertyBag::ParseProperties() {
    XMLElement element;
    while (mParser->NextElement(element)) {
        // Nested elements have consumed their own end tags, so this one closes Properties.
        if (element.mType == XMLElement::TYPE_END) return true;
        if (element.mType == XMLElement::TYPE_TEXT)
            return SetError(L"Element Not Expected '" + element.mValue + L"'");
        if (element.mType != XMLElement::TYPE_START) continue;

        const std::wstring& name = element.mValue;
        const std::wstring id = IdOf(element);
        if (name == L"StringArray") {
            std::vector<std::wstring> list;
            if (!ParseStringArray(list)) return false;
            // Stored only once the list is complete: an error inside it leaves any earlier array
            // with this id as it was.
            mStringArrays[id] = std::move(list);
            continue;
        }
        if (name != L"String" && name != L"Boolean" && name != L"Integer" && name != L"Double")
            return SetError(L"Invalid Section '" + name + L"'");
        const std::wstring kind = name;
        std::wstring text;
        if (!ParseText(text)) return false;
        if (kind == L"String") {
            mStrings[id] = text;
        } else if (kind == L"Boolean") {
            // Case is folded before comparing, so the error message quotes the upper-case form:
            // maybe is reported as MAYBE.
            const std::wstring upper = ToUpper(text);
            if (upper == L"1" || upper == L"YES" || upper == L"ON" || upper == L"TRUE")
                mBooleans[id] = true;
            else if (upper == L"0" || upper == L"NO" || upper == L"OFF" || upper == L"FALSE")
                mBooleans[id] = false;
            else
                return SetError(L"Invalid Boolean Value: '" + upper + L"'");
        } else if (kind == L"Integer") {
            int value = 0;
            if (!ParseInt(text, value)) return SetError(L"Invalid Integer Value: '" + text + L"'");
            mIntegers[id] = value;
        } else {
            double value = 0;
            if (!ParseDouble(text, value)) return SetError(L"Invalid Double Value: '" + text + L"'");
            mDoubles[id] = value;
        }
    }
    // Input ended before the closing tag. No error is recorded, so unless the parser failed, the
    // file still counts as read.
    return false;
}

bool PropertyBag::ParseText(std::wstring& text) {
    text.clear();
    XMLElement element;
    while (mParser->NextElement(element)) {
        switch (element.mType) {
            // Assigned, not appended: when a comment splits the text, as in first<!-- c -->second,
            // the result is "second".
            case XMLElement::TYPE_TEXT: text = element.mValue; break;
            case XMLElement::TYPE_START: return SetError(L"Unexpected Section: '" + element.mValue + L"'");
            case XMLElement::TYPE_END: return true;
            default: break;
        }
    }
    return false;
}

bool PropertyBag::ParseStringArray(std::vector<std::wstring>& list) {
    list.clear();
    XMLElement element;
    while (mParser->NextElement(element)) {
        if (element.mType == XMLElement::TYPE_END) return true;
        if (element.mType == XMLElement::TYPE_TEXT)
            return SetError(L"Element Not Expected '" + element.mValue + L"'");
        if (element.mType != XMLElement::TYPE_START) continue;
        if (element.mValue != L"String") return SetError(L"Invalid Section '" + element.mValue + L"'");
        std::wstring text;
        if (!ParseText(text)) return false;
        // An empty String element adds an empty item, so positions in the list are kept. Ids on
        // the items are not read.
        list.push_back(std::move(text));
    }
    return false;
}

}  // namespace ZestCommon
