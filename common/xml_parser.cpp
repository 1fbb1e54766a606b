#include "common/xml_parser.h"

#include <cstdio>
#include <cstring>

#include "common/bit_buffer.h"
#include "common/string_util.h"

namespace ZestCommon {

namespace {

inline bool IsXMLSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

bool Equals(const std::wstring& text, size_t begin, size_t end, const wchar_t* word)
{
    size_t n = 0;
    for (; word[n]; ++n)
        if (begin + n >= end || text[begin + n] != word[n])
            return false;
    return begin + n == end;
}

void AppendCodePoint(std::wstring& out, unsigned int value, bool overflow)
{
    if (!overflow && value >= 0x10000 && value <= 0x10FFFF) {
        value -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (value >> 10));
        out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
    } else {
        out += static_cast<wchar_t>(value & 0xFFFF);
    }
}

// The character of a numeric reference "#65" or "#x41" (begin..end exclude '&' and ';').
void AppendNumericReference(std::wstring& out, const std::wstring& text, size_t begin, size_t end)
{
    bool hex = begin < end && text[begin] == L'x';
    if (hex)
        ++begin;
    unsigned int value = 0;
    bool overflow = false;
    for (size_t i = begin; i < end; ++i) {
        int digit = hex ? HexDigitValue(text[i]) : (text[i] >= L'0' && text[i] <= L'9' ? text[i] - L'0' : -1);
        if (digit < 0) {
            value = 0;
            overflow = false;
            break;
        }
        value = value * (hex ? 16u : 10u) + static_cast<unsigned int>(digit);
        if (value > 0x10FFFF)
            overflow = true;
    }
    AppendCodePoint(out, value, overflow);
}

void DecodeInto(const std::wstring& text, std::wstring& out)
{
    out.clear();
    size_t amp = text.find(L'&');
    if (amp == std::wstring::npos) {
        out = text;
        return;
    }
    out.append(text, 0, amp);
    size_t i = amp;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (c != L'&') {
            out += c;
            ++i;
            continue;
        }
        size_t semi = text.find(L';', i + 1);
        if (semi == std::wstring::npos) {
            out.append(text, i, std::wstring::npos);  // no reference can follow
            return;
        }
        size_t b = i + 1;
        if (Equals(text, b, semi, L"lt"))
            out += L'<';
        else if (Equals(text, b, semi, L"amp"))
            out += L'&';
        else if (Equals(text, b, semi, L"gt"))
            out += L'>';
        else if (Equals(text, b, semi, L"quot"))
            out += L'"';
        else if (Equals(text, b, semi, L"apos"))
            out += L'\'';
        else if (Equals(text, b, semi, L"nbsp"))
            out += L' ';
        else if (Equals(text, b, semi, L"cr"))
            out += L'\n';
        else if (b < semi && text[b] == L'#')
            AppendNumericReference(out, text, b + 1, semi);
        else
            out += L'&';
        i = semi + 1;
    }
}

void AddToMap(XMLElement::AttributeMap& map, XMLElement::AttributeOrder& order,
              std::vector<XMLElement::AttributeMap::node_type>& spare, const std::wstring& name,
              const std::wstring& value)
{
    auto found = map.find(name);
    if (found != map.end()) {
        found->second = value;
        for (auto it = order.begin(); it != order.end(); ++it)
            if (*it == found) {
                order.erase(it);
                break;
            }
        order.push_back(found);
        return;
    }
    XMLElement::AttributeMap::iterator added;
    if (!spare.empty()) {
        XMLElement::AttributeMap::node_type node = std::move(spare.back());
        spare.pop_back();
        node.key() = name;
        node.mapped() = value;
        added = map.insert(std::move(node)).position;
    } else {
        added = map.emplace(name, value).first;
    }
    order.push_back(added);
}

void CopyOrder(const XMLElement::AttributeOrder& from, XMLElement::AttributeMap& map, XMLElement::AttributeOrder& to)
{
    to.clear();
    for (auto it : from) {
        auto mine = map.find(it->first);
        if (mine != map.end())
            to.push_back(mine);
    }
}

}  // namespace

std::wstring DecodeXMLEntities(const std::wstring& text)
{
    std::wstring out;
    DecodeInto(text, out);
    return out;
}

XMLElement::XMLElement(const XMLElement& other) { *this = other; }

XMLElement& XMLElement::operator=(const XMLElement& other)
{
    if (this == &other)
        return *this;
    mType = other.mType;
    mSection = other.mSection;
    mValue = other.mValue;
    mValueRaw = other.mValueRaw;
    mInstruction = other.mInstruction;
    mAttributes = other.mAttributes;
    mAttributesRaw = other.mAttributesRaw;
    mSpareNodes.clear();
    // The order lists point into the maps, so they are rebuilt over the copies.
    CopyOrder(other.mAttributeOrder, mAttributes, mAttributeOrder);
    CopyOrder(other.mAttributeOrderRaw, mAttributesRaw, mAttributeOrderRaw);
    return *this;
}

void XMLElement::Clear()
{
    mType = TYPE_NONE;
    mSection.clear();
    mValue.clear();
    mValueRaw.clear();
    mInstruction.clear();
    mAttributeOrder.clear();
    mAttributeOrderRaw.clear();
    const size_t kMaxSpare = 64;
    while (!mAttributes.empty() && mSpareNodes.size() < kMaxSpare)
        mSpareNodes.push_back(mAttributes.extract(mAttributes.begin()));
    while (!mAttributesRaw.empty() && mSpareNodes.size() < kMaxSpare)
        mSpareNodes.push_back(mAttributesRaw.extract(mAttributesRaw.begin()));
    mAttributes.clear();
    mAttributesRaw.clear();
}

void XMLElement::AddAttribute(const std::wstring& rawName, const std::wstring& rawValue)
{
    if (rawName.size() == 1 && rawName[0] == L'/')
        return;
    bool plainName = rawName.find(L'&') == std::wstring::npos;
    bool plainValue = rawValue.find(L'&') == std::wstring::npos;
    if (plainName && plainValue) {
        AddToMap(mAttributes, mAttributeOrder, mSpareNodes, rawName, rawValue);
    } else {
        std::wstring name, value;
        DecodeInto(rawName, name);
        DecodeInto(rawValue, value);
        AddToMap(mAttributes, mAttributeOrder, mSpareNodes, name, value);
    }
    AddToMap(mAttributesRaw, mAttributeOrderRaw, mSpareNodes, rawName, rawValue);
}

const std::wstring* XMLElement::FindAttribute(const std::wstring& name) const
{
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? nullptr : &it->second;
}

XMLParser::XMLParser() = default;

XMLParser::~XMLParser() = default;  // here, where BitBuffer is complete

bool XMLParser::OpenFile(const std::string& path)
{
    mStringTable.clear();
    if (!EncodingParser::OpenFile(path)) {
        Reset();
        mLineNumber = 0;
        Fail(L"Unable to open file " + StringToWString(path));
        return false;
    }
    mFileName = path;
    Reset();
    std::wstring head;
    for (int i = 0; i < 6; ++i) {
        wchar_t c;
        GetCharResult r = GetChar(&c);
        if (r == RESULT_INVALID_CHAR)
            mPendingInvalid = true;  // reported when the text reaches it
        if (r != RESULT_OK)
            break;
        head += c;
    }
    if (head == L"BINXML") {
        // The magic counts only as the first six bytes: behind a byte-order mark (or in UTF-16)
        // the same letters are text.
        ClearBuffers();
        char magic[6] = {};
        long long size = -1;
        if (File() && fseek(File(), 0, SEEK_SET) == 0 && fread(magic, 1, 6, File()) == 6 &&
            memcmp(magic, "BINXML", 6) == 0) {
            if (_fseeki64(File(), 0, SEEK_END) == 0)
                size = _ftelli64(File());
            if (size < 6 || _fseeki64(File(), 6, SEEK_SET) != 0) {
                mLineNumber = 0;
                Fail(L"Unable to open file " + StringToWString(path));
                return false;
            }
            mLineNumber = 0;
            mBinaryState = 1;
            mBinaryLeft = static_cast<uint64_t>(size - 6);
            return true;
        }
        if (!EncodingParser::OpenFile(path)) {
            Reset();
            mLineNumber = 0;
            Fail(L"Unable to open file " + StringToWString(path));
            return false;
        }
        Reset();
        return true;
    }
    PutString(head);
    return true;
}

void XMLParser::SetStringSource(const std::string& bytes)
{
    EncodingParser::SetStringSource(bytes);
    Reset();
}

void XMLParser::SetStringSource(const std::wstring& text)
{
    EncodingParser::SetStringSource(text);
    Reset();
}

void XMLParser::Reset()
{
    mSectionPath.clear();
    mDepth = 0;
    mLineNumber = 1;
    mFailed = false;
    mErrorText.clear();
    mBinaryState = 0;
    mBinaryMode = 0;
    mBitBuffer.reset();
    mBitEnd = false;
    mBinaryLeft = 0;
    mPendingInvalid = false;
}

bool XMLParser::Fail(const wchar_t* text)
{
    mFailed = true;
    mErrorText = text;
    return false;
}

bool XMLParser::Fail(const std::wstring& text)
{
    mFailed = true;
    mErrorText = text;
    return false;
}

void XMLParser::PushSection(const std::wstring& name)
{
    if (!mSectionPath.empty())
        mSectionPath += L'/';
    mSectionPath += name;
    ++mDepth;
}

bool XMLParser::PopSection(const std::wstring& name)
{
    if (mSectionPath.empty())
        return Fail(L"Unexpected End");
    size_t slash = mSectionPath.rfind(L'/');
    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    if (mSectionPath.compare(start, std::wstring::npos, name) != 0)
        return Fail(L"End '" + name + L"' Doesn't Match Start '" + mSectionPath.substr(start) + L"'");
    mSectionPath.resize(slash == std::wstring::npos ? 0 : slash);
    if (mDepth > 0)
        --mDepth;
    return true;
}

bool XMLParser::NextElement(XMLElement& element)
{
    if (mFailed) {
        element.Clear();
        element.mSection = mSectionPath;
        return false;
    }
    if (mBinaryState != 0)
        return NextBinaryElement(element);
    return NextTextElement(element);
}

bool XMLParser::NextTextElement(XMLElement& e)
{
    std::wstring& name = mScratchName;
    std::wstring& value = mScratchValue;
    for (;;) {
        e.Clear();
        e.mSection = mSectionPath;
        name.clear();
        value.clear();
        bool pendingSpace = false, inQuotes = false, quoteClosed = false;
        bool inAttributes = false, afterEquals = false;
        bool tailQuoted = false;  // the last character kept in a tag was inside quotes
        bool complete = false;
        while (!complete) {
            wchar_t c = 0;
            GetCharResult r;
            if (mPendingInvalid && PushBackEmpty()) {
                mPendingInvalid = false;
                r = RESULT_INVALID_CHAR;
            } else {
                r = GetChar(&c);
            }
            if (r == RESULT_INVALID_CHAR)
                return Fail(L"Illegal Character");
            if (r == RESULT_FAILURE)
                return Fail(L"Internal Error");
            if (r == RESULT_END) {
                if (e.mType != XMLElement::TYPE_NONE)
                    return Fail(L"Unexpected End of File");
                return false;
            }
            if (c == L'\n')
                ++mLineNumber;

            switch (e.mType) {
            case XMLElement::TYPE_COMMENT: {
                std::wstring& body = e.mInstruction;
                body += c;
                size_t n = body.size();
                if (c == L'>' && n >= 3 && body[n - 2] == L'-' && body[n - 3] == L'-') {
                    body.resize(n - 3);
                    complete = true;
                }
                continue;
            }
            case XMLElement::TYPE_INSTRUCTION: {
                std::wstring& target = (!e.mInstruction.empty() || IsXMLSpace(c)) ? e.mInstruction : e.mValue;
                target += c;
                size_t n = target.size();
                if (c == L'>' && n >= 2 && target[n - 2] == L'?') {
                    target.resize(n - 2);
                    complete = true;
                }
                continue;
            }
            case XMLElement::TYPE_CDATA: {
                e.mValue += c;
                size_t n = e.mValue.size();
                if (c == L'>' && n >= 3 && e.mValue[n - 2] == L']' && e.mValue[n - 3] == L']') {
                    e.mValue.resize(n - 3);
                    e.mValueRaw = e.mValue;
                    return true;
                }
                continue;
            }
            default:
                break;
            }

            bool keep = false;
            if (c == L'"') {
                inQuotes = !inQuotes;
                if (!inQuotes)
                    quoteClosed = true;
                keep = e.mType == XMLElement::TYPE_NONE || e.mType == XMLElement::TYPE_TEXT;
            } else if (inQuotes) {
                keep = true;
            } else if (c == L'<') {
                if (e.mType == XMLElement::TYPE_TEXT) {
                    PutChar(c);
                    complete = true;
                } else if (e.mType == XMLElement::TYPE_NONE) {
                    e.mType = XMLElement::TYPE_START;
                } else {
                    return Fail(L"Unexpected '<'");
                }
            } else if (c == L'>') {
                if (e.mType == XMLElement::TYPE_START) {
                    bool selfClosing = false;
                    if (name.size() == 1 && name[0] == L'/') {
                        selfClosing = true;
                    } else if (!name.empty()) {
                        e.AddAttribute(name, value);
                        // A '/' inside quotes belongs to the value (<a x="b/"> stays open).
                        if (!tailQuoted && !value.empty() && value.back() == L'/') {
                            value.pop_back();
                            e.AddAttribute(name, value);
                            selfClosing = true;
                        }
                    } else if (!tailQuoted && !e.mValue.empty() && e.mValue.back() == L'/') {
                        e.mValue.pop_back();
                        selfClosing = true;
                    }
                    name.clear();
                    value.clear();
                    if (mDepth >= kMaxDepth)
                        return Fail(L"Elements Nested Too Deeply");
                    if (selfClosing)
                        PutString(L"</" + e.mValue + L">");
                    PushSection(e.mValue);
                    complete = true;
                } else if (e.mType == XMLElement::TYPE_END) {
                    if (!PopSection(e.mValue))
                        return false;
                    complete = true;
                } else {
                    return Fail(L"Unexpected '>'");
                }
            } else if (c == L'/' && e.mType == XMLElement::TYPE_START && e.mValue.empty()) {
                e.mType = XMLElement::TYPE_END;
            } else if (c == L'?' && e.mType == XMLElement::TYPE_START && e.mValue.empty()) {
                e.mType = XMLElement::TYPE_INSTRUCTION;
            } else if (IsXMLSpace(c)) {
                if (!e.mValue.empty())
                    pendingSpace = true;
            } else if (static_cast<unsigned int>(c) < 0x21) {
                return Fail(L"Illegal Character");
            } else {
                keep = true;
            }
            if (!keep)
                continue;

            if (e.mType == XMLElement::TYPE_NONE)
                e.mType = XMLElement::TYPE_TEXT;
            if (e.mType == XMLElement::TYPE_TEXT || e.mType == XMLElement::TYPE_END) {
                if (pendingSpace) {
                    e.mValue += L' ';
                    pendingSpace = false;
                }
                e.mValue += c;
                continue;
            }
            // Start tag: element name, then attributes.
            if (pendingSpace) {
                if (!inAttributes) {
                    inAttributes = true;
                    afterEquals = false;
                } else if (!inQuotes) {
                    if ((!afterEquals && c != L'=') || (afterEquals && (!value.empty() || quoteClosed))) {
                        e.AddAttribute(name, value);
                        name.clear();
                        value.clear();
                        afterEquals = false;
                    }
                }
                pendingSpace = false;
            }
            tailQuoted = inQuotes;
            if (!inAttributes) {
                e.mValue += c;
                if (e.mValue.size() == 3 && e.mValue == L"!--") {
                    e.mType = XMLElement::TYPE_COMMENT;
                } else if (e.mValue.size() == 8 && e.mValue == L"![CDATA[") {
                    e.mValue.clear();
                    e.mType = XMLElement::TYPE_CDATA;
                }
            } else if (!inQuotes && c == L'=' && !afterEquals) {
                afterEquals = true;
                quoteClosed = false;
            } else if (afterEquals) {
                value += c;
            } else {
                name += c;
            }
        }
        e.mValueRaw = e.mValue;
        if (e.mValueRaw.find(L'&') != std::wstring::npos)
            DecodeInto(e.mValueRaw, e.mValue);
        if (e.mType == XMLElement::TYPE_COMMENT)
            continue;
        return true;
    }
}

}  // namespace ZestCommon
