/*
 * Turns a document into a sequence of items, one for each NextElement call, written into an
 * XMLElement that the caller can pass again and again. A source is set first, which resets the
 * parser and, for files, decides between the text and the binary reader. The text reader walks the
 * buffered characters, pushes start tags on the section path and checks end tags against it, while
 * the element gathers attributes in a decoded and a raw map. An error is kept until the next
 * reset, so later calls return false as well. Buffers, maps and section strings are reused between
 * items, and much of the order of steps serves that.
 */
#include "common/xml_parser.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <stdexcept>

#include "common/bit_buffer.h"
#include "common/string_util.h"

namespace ZestCommon {

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
inline bool IsXMLSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// True only if begin..end is exactly the word: for "lt" against "ltx" the loop passes but begin +
// 2 is not yet end.
bool Equals(std::wstring_view text, size_t begin, size_t end, const wchar_t* word)
{
    size_t n = 0;
    for (; word[n]; ++n)
        if (begin + n >= end || text[begin + n] != word[n])
            return false;
    return begin + n == end;
}

void AppendCodePoint(std::wstring& out, unsigned int value, bool overflow)
{
    // Code points above 0xFFFF become a surrogate pair. For 0x1F600 the remainder is 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (!overflow && value >= 0x10000 && value <= 0x10FFFF) {
        value -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (value >> 10));
        out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
    } else {
        // Only the low 16 bits are kept, both for ordinary characters and for values beyond the
        // Unicode range.
        out += static_cast<wchar_t>(value & 0xFFFF);
    }
}

// The character of a numeric reference "#65" or "#x41" (begin..end exclude '&' and ';').
void AppendNumericReference(std::wstring& out, std::wstring_view text, size_t begin, size_t end)
{
    // Only a lower-case x selects base 16.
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
        // For "65" the value goes 6, then 6 * 10 + 5 = 65, the letter A. Unsigned arithmetic wraps
        // on long digit strings without undefined behaviour.
        value = value * (hex ? 16u : 10u) + static_cast<unsigned int>(digit);
        // The flag stays set once the range is left, so a value that later wraps back below the
        // limit isn't taken for a valid code point and split into a pair.
        if (value > 0x10FFFF)
            overflow = true;
    }
    AppendCodePoint(out, value, overflow);
}

// Writes the text with its references replaced. The output is cleared first, so the text must not
// be a view of that same string. For "a&lt;b" the part before the ampersand is copied, the
// reference adds one character, and the scan resumes behind the semicolon.
void DecodeInto(std::wstring_view text, std::wstring& out)
{
    out.clear();
    size_t amp = text.find(L'&');
    // Without an ampersand there is nothing to decode and one copy is enough.
    if (amp == std::wstring_view::npos) {
        out.assign(text.data(), text.size());
        return;
    }
    out.append(text.data(), amp);
    size_t i = amp;
    while (i < text.size()) {
        if (text[i] != L'&') {
            size_t next = text.find(L'&', i);
            if (next == std::wstring_view::npos)
                next = text.size();
            out.append(text.data() + i, next - i);
            i = next;
            continue;
        }
        size_t semi = text.find(L';', i + 1);
        if (semi == std::wstring_view::npos) {
            out.append(text.data() + i, text.size() - i);  // no reference can follow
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

// Rebuilds an order list by name: a pointer from the source list belongs to the other element's
// map, so each name is looked up in the map given here and its own entry is stored. The map must
// have its contents already.
void CopyOrder(const XMLElement::AttributeOrder& from, XMLElement::AttributeMap& map, XMLElement::AttributeOrder& to)
{
    to.clear();
    for (auto it : from) {
        auto mine = map.find(it->first);
        if (mine != map.end())
            to.push_back(&*mine);
    }
}

// Takes the map's entries in order of addition. The pointers refer to entries owned by the map, so
// the list has to be filled again after the map changes.
void FillOrder(const XMLElement::AttributeMap& map, XMLElement::AttributeOrder& order)
{
    // A few entries: no call to copy them.
    const XMLElement::AttributeMap::value_type* const* entries = map.Entries();
    const size_t n = map.size();
    order.clear();
    for (size_t i = 0; i < n; ++i)
        order.push_back(entries[i]);
}

}  // namespace

// Returns a new string; the parser itself uses DecodeInto with strings it keeps, to reuse their
// memory.
std::wstring DecodeXMLEntities(const std::wstring& text)
{
    std::wstring out;
    DecodeInto(text, out);
    return out;
}

// The members start out default-constructed and the assignment does the rest, so the rebuilding of
// the order lists is written only once.
XMLElement::XMLElement(const XMLElement& other) { *this = other; }

XMLElement& XMLElement::operator=(const XMLElement& other)
{
    // Without this, CopyOrder would clear the very list it is about to read.
    if (this == &other)
        return *this;
    mType = other.mType;
    mSection = other.mSection;
    mValue = other.mValue;
    mValueRaw = other.mValueRaw;
    mInstruction = other.mInstruction;
    mAttributes = other.mAttributes;
    mAttributesRaw = other.mAttributesRaw;
    mMapsSlot = static_cast<size_t>(-1);  // the slots stay this element's own
    // The section was replaced from outside the parser, so BeginItem must write it whole next time
    // instead of patching its tail.
    mSectionMark.owner = nullptr;
    // The order lists point into the maps, so they are rebuilt over the copies.
    CopyOrder(other.mAttributeOrder, mAttributes, mAttributeOrder);
    CopyOrder(other.mAttributeOrderRaw, mAttributesRaw, mAttributeOrderRaw);
    return *this;
}

void XMLElement::Clear()
{
    // The mark goes with the section: it vouches for text that is no longer there.
    mSection.clear();
    mSectionMark.owner = nullptr;
    ClearItem();
}

// Empties the item but leaves the section to the parser. A caller that keeps the value or the raw
// value must overwrite it or clear it later, or text of the item before would show through.
void XMLElement::ClearItem(bool keepValue, bool keepRaw)
{
    mType = TYPE_NONE;
    if (!keepValue)
        mValue.clear();
    if (!keepRaw)
        mValueRaw.clear();
    mInstruction.clear();
    // The order lists point at map entries, so they are emptied together with the maps.
    mAttributeOrder.clear();
    mAttributeOrderRaw.clear();
    mAttributes.clear();
    mAttributesRaw.clear();
}

// Swaps in the pair of maps last used for this element name. It runs for each attribute, but goes
// past the first check only while both maps are untouched, which means before the first attribute
// of a tag.
void XMLElement::Unpark(const std::wstring& elementName)
{
    if (!mAttributes.Untouched() || !mAttributesRaw.Untouched())
        return;
    // The maps are kept per element name: a start tag of that name finds its names in place and
    // keeps their order without sorting again.
    if (mMapsSlot < mParked.size()) {
        ParkedMaps& slot = mParked[mMapsSlot];
        // The maps in use already belong to this name, the usual case for a run of equal elements,
        // so no swap is needed.
        if (XMLText::Same(slot.name, elementName))
            return;
        // The maps in use go back to their slot before others are taken, otherwise their names and
        // order would be lost to the element they were kept for.
        slot.decoded.swap(mAttributes);
        slot.raw.swap(mAttributesRaw);
        mMapsSlot = static_cast<size_t>(-1);
    }
    const size_t kSlots = 8;
    size_t at = 0;
    while (at < mParked.size() && !XMLText::Same(mParked[at].name, elementName))
        ++at;
    if (at == mParked.size()) {
        if (mParked.size() < kSlots)
            mParked.emplace_back();
        else
            at = mParkNext++ % kSlots;
        XMLText::Assign(mParked[at].name, elementName);
    }
    mMapsSlot = at;
    mAttributes.swap(mParked[at].decoded);
    mAttributesRaw.swap(mParked[at].raw);
}

// Adds one attribute outside the parser and finishes at once, so the maps and order lists can be
// used right after it. The parser adds all attributes of a tag first and finishes once.
void XMLElement::AddAttribute(const std::wstring& rawName, const std::wstring& rawValue)
{
    AddParsedAttribute(rawName, rawValue,
                       rawName.find(L'&') == std::wstring::npos && rawValue.find(L'&') == std::wstring::npos);
    FinishAttributes();
}

void XMLElement::AddParsedAttribute(const std::wstring& rawName, const std::wstring& rawValue, bool plain)
{
    AddParsedAttribute(rawName.data(), rawName.data() + rawName.size(), rawValue.data(),
                       rawValue.data() + rawValue.size(), plain);
}

// Takes ranges whose end is one past the last character, so the parser can pass pieces of its
// buffer without making strings. The plain flag promises that neither name nor value holds an
// ampersand; with a wrong promise, references would stay undecoded in the decoded map.
void XMLElement::AddParsedAttribute(const wchar_t* name, const wchar_t* nameEnd, const wchar_t* value,
                                    const wchar_t* valueEnd, bool plain)
{
    const size_t nameLength = static_cast<size_t>(nameEnd - name), valueLength = static_cast<size_t>(valueEnd - value);
    // The slash of a tag written like <a x="1" /> arrives as a name of its own and is not an
    // attribute.
    if (nameLength == 1 && name[0] == L'/')
        return;
    // Must come before the Append calls: once a map has been touched it can't be exchanged any
    // more. At this point the value still holds the element's name as written in the tag.
    Unpark(mValue);
    if (plain) {
        mAttributes.Append(name, nameLength, value, valueLength);
    } else {
        DecodeInto(std::wstring_view(name, nameLength), mDecodedName);
        DecodeInto(std::wstring_view(value, valueLength), mDecodedValue);
        mAttributes.Append(mDecodedName, mDecodedValue);
    }
    mAttributesRaw.Append(name, nameLength, value, valueLength);
}

// Closes a series of AddParsedAttribute calls. The maps are finished first, because the order
// lists take pointers and a count from the finished maps.
void XMLElement::FinishAttributes()
{
    mAttributes.FinishAppend();
    mAttributesRaw.FinishAppend();
    FillOrder(mAttributes, mAttributeOrder);
    FillOrder(mAttributesRaw, mAttributeOrderRaw);
}

// Looks up the decoded name and returns null if it is absent. The pointer leads into the map, so
// it must not be kept across a change of the attributes or the next item.
const std::wstring* XMLElement::FindAttribute(const std::wstring& name) const
{
    auto it = mAttributes.find(name);
    return it == mAttributes.end() ? nullptr : &it->second;
}

XMLParser::XMLParser() = default;

XMLParser::~XMLParser() = default;  // here, where BitBuffer is complete

bool XMLParser::OpenFile(const std::string& path)
{
    mTable.clear();
    mTableChars.clear();
    if (!EncodingParser::OpenFile(path)) {
        // Reset comes before Fail because it clears the failure flag and the error text; the other
        // way round the error would vanish.
        Reset();
        mLineNumber = 0;
        Fail(L"Unable to open file " + StringToWString(path));
        return false;
    }
    mFileName = path;
    Reset();
    // Peek at the first characters: the text reader starts from them again.
    std::wstring head;
    if (RefillChars() == RESULT_INVALID_CHAR)
        mPendingInvalid = true;  // reported when the text reaches it
    else
        head.assign(mChars.data() + mCharPos, std::min<size_t>(6, mCharEnd - mCharPos));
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
            // The size is needed to know how many bytes follow, and the position must end up right
            // behind the magic.
            if (size < 6 || _fseeki64(File(), 6, SEEK_SET) != 0) {
                mLineNumber = 0;
                Fail(L"Unable to open file " + StringToWString(path));
                return false;
            }
            mLineNumber = 0;
            mBinaryState = 1;
            // A file of 100 bytes has 94 left after the six of the magic.
            mBinaryLeft = static_cast<uint64_t>(size - 6);
            return true;
        }
        // Reading the raw bytes moved the file position, so a text file is opened afresh to start
        // again from its first character.
        if (!EncodingParser::OpenFile(path)) {
            Reset();
            mLineNumber = 0;
            Fail(L"Unable to open file " + StringToWString(path));
            return false;
        }
        Reset();
        return true;
    }
    return true;
}

// Text only: Reset selects the text reader, and the first characters aren't examined for the
// binary magic here.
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

// The counterpart of OpenFile for contents already in memory. An invalid character at the start
// doesn't make it return false; it is noted and reported by the first read that reaches it.
bool XMLParser::OpenFileBytes(std::string bytes, const std::string& fileName)
{
    mTable.clear();
    mTableChars.clear();
    // compare uses only the bytes there are, so a shorter string never matches. A match therefore
    // means at least six bytes, and the subtraction below can't wrap.
    const bool compiled = bytes.compare(0, 6, "BINXML") == 0;
    // Taken before the move, after which the string's size can't be relied on.
    const uint64_t size = bytes.size();
    EncodingParser::SetFileSource(std::move(bytes));
    mFileName = fileName;
    Reset();
    if (compiled) {
        char magic[6];
        // Consumes the magic so that the binary data begins at the next byte.
        ReadBytes(magic, 1, 6);
        mLineNumber = 0;
        mBinaryState = 1;
        mBinaryLeft = size - 6;
    } else if (RefillChars() == RESULT_INVALID_CHAR) {
        mPendingInvalid = true;
    }
    return true;
}

// Brings the parser to the start of a document without touching the source, so the callers set the
// source first. It is also what ends a failure.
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
    mBinaryData.clear();
    mBinaryData.shrink_to_fit();
    mBinaryPos = 0;
    mBinaryLoaded = false;
    mPendingInvalid = false;
    mPendingEnd = false;
    mOpen.clear();
    // Makes BeginItem write the section whole for the first item, even into an element that still
    // carries this parser's mark.
    mLastElement = nullptr;
    mSectionKept = 0;
}

// Returns false so that a reader can record the error and leave in one statement.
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

// Prepares the element for the next item and brings its section up to date. The raw value is left
// in place, so each successful way out of the text reader has to write it.
void XMLParser::BeginItem(XMLElement& e, bool keepValue)
{
    e.ClearItem(keepValue, true);
    // Patching is allowed only if this parser wrote this element last and its section still has
    // the same buffer and length. The remembered element is compared by address and not read
    // through.
    if (e.mSectionMark.owner == this && mLastElement == &e && e.mSection.data() == mLastSectionData &&
        e.mSection.size() == mLastSectionSize) {
        // mSectionKept is the length of path unchanged since the last item. Going from a/b to a/c
        // it is 1: the section is cut to "a" and "/c" is appended.
        if (mSectionKept < e.mSection.size())
            e.mSection.erase(mSectionKept);
        if (mSectionKept < mSectionPath.size())
            XMLText::Append(e.mSection, mSectionPath.data() + mSectionKept, mSectionPath.size() - mSectionKept);
    } else {
        e.mSection = mSectionPath;
    }
    e.mSectionMark.owner = this;
    mLastElement = &e;
    mLastSectionData = e.mSection.data();
    mLastSectionSize = e.mSection.size();
    // The section now equals the whole path; PopSection lowers this mark when the path gets
    // shorter than it.
    mSectionKept = mSectionPath.size();
}

// Adds the name as it stands in the tag, before decoding, because PopSection compares it with the
// undecoded name of the end tag.
void XMLParser::PushSection(const std::wstring& name)
{
    if (!mSectionPath.empty())
        mSectionPath += L'/';
    XMLText::Append(mSectionPath, name.data(), name.size());
    ++mDepth;
}

bool XMLParser::PopSection(const std::wstring& name)
{
    if (mSectionPath.empty())
        return Fail(L"Unexpected End");
    size_t slash = mSectionPath.size();
    // Finds the start of the last name: for "a/bc" the loop stops at 2, behind the slash, and for
    // a single name it runs down to 0.
    while (slash > 0 && mSectionPath[slash - 1] != L'/')
        --slash;
    size_t start = slash;
    if (!XMLText::Same(name, mSectionPath.data() + start, mSectionPath.size() - start))
        return Fail(L"End '" + name + L"' Doesn't Match Start '" + mSectionPath.substr(start) + L"'");
    // Removes the name together with the slash before it; a single name has no slash, so
    // everything goes.
    mSectionPath.erase(slash == 0 ? 0 : slash - 1);
    // Without this a name pushed next could be taken for one already written: a/b and a/c have the
    // same length.
    if (mSectionKept > mSectionPath.size())
        mSectionKept = mSectionPath.size();
    if (mDepth > 0)
        --mDepth;
    return true;
}

// Returns false both at the regular end and on an error; only an error sets mFailed. After an
// error each call gives an empty item and false until a source is set again.
bool XMLParser::NextElement(XMLElement& element)
{
    bool ok = false, binary = mBinaryState != 0;
    mBinaryValueSet = false;
    if (mFailed) {
        BeginItem(element);
    } else {
        // No exception leaves a reader: running out of memory is an error of the document.
        try {
            ok = binary ? NextBinaryElement(element) : NextTextElement(element);
        } catch (const std::bad_alloc&) {
            ok = Fail(L"Unable to allocate data");
        } catch (const std::length_error&) {
            ok = Fail(L"Unable to allocate data");
        }
    }
    // The readers leave the values of the item before in place until they overwrite them.
    if (!ok) {
        // A value the binary reader did set is left as it is, even though the call failed.
        if (binary && !mBinaryValueSet)
            element.mValue.clear();
        if (!binary || !mBinaryValueSet)
            element.mValueRaw.clear();
    }
    return ok;
}

namespace {

// Characters that end a run of plain text or name characters: controls, white space, the
// quote and the angle brackets (every character from U+0080 on is plain).
struct CharTable {
    unsigned char plain[128];
    unsigned char space[128];  // white space other than the line feed
    CharTable()
    {
        for (int c = 0; c < 128; ++c) {
            // The ampersand, the equals sign and the slash count as plain here; the callers that
            // care about them look for them separately.
            plain[c] = c >= 0x21 && c != '"' && c != '<' && c != '>';
            // The line feed is left out so that a run of white space stops at it and the line gets
            // counted.
            space[c] = c == ' ' || (c >= '\t' && c <= '\r' && c != '\n');
        }
    }
};
const CharTable kChars;

// The cast comes before the comparison, so a negative wchar_t becomes a large number and can't
// index the table.
inline bool IsPlain(wchar_t c) { return static_cast<unsigned int>(c) >= 128 || kChars.plain[c]; }
inline bool IsSpaceNotLF(wchar_t c) { return static_cast<unsigned int>(c) < 128 && kChars.space[c]; }

inline const wchar_t* SkipPlain(const wchar_t* p, const wchar_t* end)
{
    while (p < end && IsPlain(*p))
        ++p;
    return p;
}

// For an unquoted attribute name, which ends at the first equals sign.
inline const wchar_t* SkipPlainNoEquals(const wchar_t* p, const wchar_t* end)
{
    while (p < end && IsPlain(*p) && *p != L'=')
        ++p;
    return p;
}

// Inside quotes: up to the closing quote or a line feed (which the slow path counts).
inline const wchar_t* SkipQuoted(const wchar_t* p, const wchar_t* end)
{
    while (p < end && *p != L'"' && *p != L'\n')
        ++p;
    return p;
}

// Stops at a line feed too, which the caller takes as a single character in order to count it.
inline const wchar_t* SkipUntil(const wchar_t* p, const wchar_t* end, wchar_t stop)
{
    while (p < end && *p != stop && *p != L'\n')
        ++p;
    return p;
}

// SkipQuoted, noting an '&' on the way.
inline const wchar_t* SkipQuoted(const wchar_t* p, const wchar_t* end, bool& ampersand)
{
    bool seen = false;
    while (p < end && *p != L'"' && *p != L'\n') {
        seen |= *p == L'&';
        ++p;
    }
    ampersand |= seen;
    return p;
}

inline bool HasAmpersand(const wchar_t* p, const wchar_t* end)
{
    for (; p < end; ++p)
        if (*p == L'&')
            return true;
    return false;
}

}  // namespace

// One character at a time by the tokenizer's rules, with runs of ordinary characters (names,
// values, text, white space, comment and CDATA bodies) taken in one step where the rules would
// append them one by one.
void XMLParser::UnreadEndTag(const std::wstring& name)
{
    // This shares its buffer with the name of a pending end item, so a name held in mScratchEnd
    // must be copied before it is passed in.
    std::wstring& endTag = mScratchEnd;
    endTag.assign(L"</");
    endTag += name;
    endTag += L'>';
    UnreadChars(endTag.data(), endTag.size());
}

// Reads up to the end of one item, skipping comments. Each pass takes a run of ordinary characters
// at once and then applies the rules to the one character behind it. Both routes must leave the
// same state, since the end of the buffer can fall anywhere and the next pass carries on from the
// flags.
bool XMLParser::NextTextElement(XMLElement& e)
{
    if (mPendingEnd) {
        mPendingEnd = false;
        // The short way holds only while nothing has been put back to the input; otherwise that
        // text has to be read before the end item.
        if (PushBackEmpty()) {
            BeginItem(e);
            e.mType = XMLElement::TYPE_END;
            XMLText::Assign(e.mValue, mScratchEnd);
            // The path holds undecoded names, so the section is closed before the value is
            // decoded.
            if (!PopSection(e.mValue))
                return false;
            XMLText::Assign(e.mValueRaw, e.mValue);
            if (HasAmpersand(e.mValueRaw.data(), e.mValueRaw.data() + e.mValueRaw.size()))
                DecodeInto(e.mValueRaw, e.mValue);
            return true;
        }
        // Text put back since goes first, as before the end tag in the input.
        std::wstring endName = mScratchEnd;
        UnreadEndTag(endName);
    }
    std::wstring& name = mScratchName;
    std::wstring& value = mScratchValue;
    for (;;) {
        BeginItem(e);
        name.clear();
        value.clear();
        bool pendingSpace = false, inQuotes = false, quoteClosed = false;
        bool inAttributes = false, afterEquals = false;
        bool tailQuoted = false;  // the last character kept in a tag was inside quotes
        bool plainAttribute = true;  // neither buffer holds an '&'
        bool slashClose = false;     // a start tag's "/>" met after its last attribute
        bool complete = false;
        while (!complete) {
            // Characters put back come before those still in the buffer, so a refill is due even
            // if the buffer isn't used up.
            if (mCharPos >= mCharEnd || !PushBackEmpty()) {
                GetCharResult r;
                if (mPendingInvalid && PushBackEmpty() && mCharPos >= mCharEnd) {
                    mPendingInvalid = false;
                    r = RESULT_INVALID_CHAR;
                } else {
                    r = RefillChars();
                }
                if (r == RESULT_INVALID_CHAR)
                    return Fail(L"Illegal Character");
                if (r == RESULT_FAILURE)
                    return Fail(L"Internal Error");
                if (r == RESULT_END) {
                    // The end is regular only between items. Inside a tag, or in text no tag has
                    // ended, it is an error.
                    if (e.mType != XMLElement::TYPE_NONE)
                        return Fail(L"Unexpected End of File");
                    return false;
                }
            }
            // These pointers hold only until the next refill. What is still open at the end of a
            // pass is therefore copied into strings.
            const wchar_t* const buf = mChars.data();
            const wchar_t* p = buf + mCharPos;
            const wchar_t* const end = buf + mCharEnd;

            // Runs that the rules below would consume character by character.
            const int type = e.mType;
            const wchar_t* run = p;
            switch (type) {
            case XMLElement::TYPE_TEXT:
            case XMLElement::TYPE_END:
                p = inQuotes ? SkipQuoted(p, end) : SkipPlain(p, end);
                // One space between words stays as it is: folding leaves it so.
                if (type == XMLElement::TYPE_TEXT && !inQuotes)
                    while (p != run && end - p >= 2 && p[0] == L' ' && IsPlain(p[1]))
                        p = SkipPlain(p + 1, end);
                if (p != run) {
                    // White space is written only when something follows it, as one space. That
                    // folds runs and drops the white space at the end of the text.
                    if (pendingSpace) {
                        e.mValue += L' ';
                        pendingSpace = false;
                    }
                    XMLText::Append(e.mValue, run, static_cast<size_t>(p - run));
                }
                break;
            case XMLElement::TYPE_START:
                // A character after a space may start a new attribute, which the rules below
                // decide, so no run is taken before the space is dealt with.
                if (pendingSpace)
                    break;
                if (!inAttributes) {
                    // A name from '!' on may open a comment or a CDATA section, one of '/' or '?'
                    // an end tag or an instruction: those go a character at a time.
                    if (!inQuotes && (e.mValue.empty() ? p < end && *p != L'!' && *p != L'/' && *p != L'?'
                                                       : e.mValue[0] != L'!')) {
                        p = SkipPlain(p, end);
                        if (p != run) {
                            XMLText::Append(e.mValue, run, static_cast<size_t>(p - run));
                            tailQuoted = false;
                        }
                    }
                    break;
                }
                if (inQuotes)
                    p = SkipQuoted(p, end);
                else
                    p = afterEquals ? SkipPlain(p, end) : SkipPlainNoEquals(p, end);
                if (p != run) {
                    XMLText::Append(afterEquals ? value : name, run, static_cast<size_t>(p - run));
                    if (plainAttribute && HasAmpersand(run, p))
                        plainAttribute = false;
                    tailQuoted = inQuotes;
                }
                break;
            case XMLElement::TYPE_COMMENT:
                // A run ends at each '>', and the rule below looks back at the characters before
                // it to see whether it closes the comment.
                p = SkipUntil(p, end, L'>');
                e.mInstruction.append(run, static_cast<size_t>(p - run));
                break;
            case XMLElement::TYPE_CDATA:
                p = SkipUntil(p, end, L'>');
                XMLText::Append(e.mValue, run, static_cast<size_t>(p - run));
                break;
            default:
                break;
            }
            if (!inQuotes && type != XMLElement::TYPE_COMMENT && type != XMLElement::TYPE_CDATA &&
                type != XMLElement::TYPE_INSTRUCTION) {
                const wchar_t* spaces = p;
                while (p < end && IsSpaceNotLF(*p))
                    ++p;
                // White space in front of an item's first character is ignored; later it only
                // leaves a mark.
                if (p != spaces && !e.mValue.empty())
                    pendingSpace = true;
            }
            // Whole attributes of the plain form name="value" in one step each while the buffer
            // holds them; the state left is the one the rules below would reach.
            if (pendingSpace && type == XMLElement::TYPE_START) {
                // Inside a tag the attribute before must have its closing quote, or the next
                // name="value" could still belong to it.
                if (!inQuotes && (!inAttributes || (afterEquals && quoteClosed))) {
                    const wchar_t *lastName = nullptr, *lastNameEnd = nullptr, *lastValue = nullptr,
                                  *lastValueEnd = nullptr;
                    bool spaced = true, lastPlain = true, closed = false;
                    while (spaced && p < end && *p != L'=' && IsPlain(*p)) {
                        const wchar_t* nameEnd = SkipPlainNoEquals(p, end);
                        // Other forms, such as an unquoted value or spaces around the equals sign,
                        // and pairs cut by the end of the buffer are left to the rules below.
                        if (end - nameEnd < 2 || nameEnd[0] != L'=' || nameEnd[1] != L'"')
                            break;
                        bool ampersand = HasAmpersand(p, nameEnd);
                        const wchar_t* valueEnd = SkipQuoted(nameEnd + 2, end, ampersand);
                        if (valueEnd >= end || *valueEnd != L'"')
                            break;
                        // The attribute before this one is complete.
                        if (lastName) {
                            e.AddParsedAttribute(lastName, lastNameEnd, lastValue, lastValueEnd, lastPlain);
                        } else if (inAttributes) {
                            e.AddParsedAttribute(name, value, plainAttribute);
                            name.clear();
                            value.clear();
                        }
                        lastName = p;
                        lastNameEnd = nameEnd;
                        lastValue = nameEnd + 2;
                        lastValueEnd = valueEnd;
                        lastPlain = !ampersand;
                        p = valueEnd + 1;
                        // The tag's end: the last attribute is complete too.
                        if (p < end && *p == L'>') {
                            closed = true;
                            break;
                        }
                        if (end - p >= 2 && p[0] == L'/' && p[1] == L'>') {
                            // Steps over the slash so that the '>' is the next character; the flag
                            // tells its rule that the tag closes itself.
                            ++p;
                            closed = slashClose = true;
                            break;
                        }
                        spaced = false;
                        for (; p < end && IsXMLSpace(*p); ++p) {
                            spaced = true;
                            if (*p == L'\n')
                                ++mLineNumber;
                        }
                    }
                    if (closed) {
                        e.AddParsedAttribute(lastName, lastNameEnd, lastValue, lastValueEnd, lastPlain);
                        // Nothing left for the '>' to add.
                        inAttributes = tailQuoted = true;
                        afterEquals = quoteClosed = false;
                        pendingSpace = false;
                    } else if (lastName) {
                        // The last pair may not be over yet, and its pointers don't outlive this
                        // buffer, so it goes back into the strings in the state the rules expect.
                        name.assign(lastName, lastNameEnd);
                        value.assign(lastValue, lastValueEnd);
                        plainAttribute = lastPlain;
                        inAttributes = afterEquals = quoteClosed = true;
                        // For x="" no character was kept inside the quotes, so the flag stays
                        // false, just as it would character by character.
                        tailQuoted = lastValue != lastValueEnd;
                        pendingSpace = spaced;
                    }
                }
            }
            mCharPos = static_cast<size_t>(p - buf);
            // Nothing left to look at; the next pass refills and goes on with the flags as they
            // are.
            if (p >= end)
                continue;

            const wchar_t c = *p;
            ++mCharPos;
            if (c == L'\n')
                ++mLineNumber;

            switch (e.mType) {
            case XMLElement::TYPE_COMMENT: {
                std::wstring& body = e.mInstruction;
                // The '>' is appended first and the ending then cut off: a body of "x-->" has 4
                // characters and shrinks to 1.
                body += c;
                size_t n = body.size();
                if (c == L'>' && n >= 3 && body[n - 2] == L'-' && body[n - 3] == L'-') {
                    body.resize(n - 3);
                    complete = true;
                }
                continue;
            }
            case XMLElement::TYPE_INSTRUCTION: {
                // The target name goes to the value up to the first white space. From that
                // character on, the rest goes to the instruction, so <?xml version="1.0"?> gives
                // "xml" and a rest that starts with a space.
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
                    // A CDATA body is literal, so raw and decoded value are equal and it returns
                    // here, ahead of the decoding below.
                    XMLText::Assign(e.mValueRaw, e.mValue);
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
                // Quotes are part of text, but in a tag they only delimit.
                keep = e.mType == XMLElement::TYPE_NONE || e.mType == XMLElement::TYPE_TEXT;
            } else if (inQuotes) {
                // Within quotes angle brackets, slashes and white space are ordinary characters.
                keep = true;
            } else if (c == L'<') {
                if (e.mType == XMLElement::TYPE_TEXT) {
                    // The '<' is given back, as it also opens the next item.
                    --mCharPos;  // the next item begins with it
                    complete = true;
                } else if (e.mType == XMLElement::TYPE_NONE) {
                    e.mType = XMLElement::TYPE_START;
                } else {
                    return Fail(L"Unexpected '<'");
                }
            } else if (c == L'>') {
                if (e.mType == XMLElement::TYPE_START) {
                    bool selfClosing = slashClose;
                    // A lone slash after white space, as in <a x=b />, was collected as a name.
                    if (name.size() == 1 && name[0] == L'/') {
                        selfClosing = true;
                    } else if (!name.empty()) {
                        // A '/' inside quotes belongs to the value (<a x="b/"> stays open).
                        if (!tailQuoted && !value.empty() && value.back() == L'/') {
                            value.pop_back();
                            selfClosing = true;
                        }
                        e.AddParsedAttribute(name, value, plainAttribute);
                    } else if (!tailQuoted && !e.mValue.empty() && e.mValue.back() == L'/') {
                        e.mValue.pop_back();
                        selfClosing = true;
                    }
                    e.FinishAttributes();
                    name.clear();
                    value.clear();
                    // Checked before the push, so the depth can't go beyond kMaxDepth; a
                    // self-closing tag counts as well.
                    if (mDepth >= kMaxDepth)
                        return Fail(L"Elements Nested Too Deeply");
                    if (selfClosing) {
                        // Read again as "</name>", a name of plain characters gives itself back:
                        // its end item is made straight from it.
                        const wchar_t* n = e.mValue.data();
                        if (SkipPlain(n, n + e.mValue.size()) == n + e.mValue.size()) {
                            XMLText::Assign(mScratchEnd, e.mValue);
                            mPendingEnd = true;
                        } else {
                            UnreadEndTag(e.mValue);
                        }
                    }
                    // A self-closing tag is pushed too: its start item is returned now, and the
                    // end item of the next call pops it.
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
                // Mainly line feeds get here, as other white space was taken above; they fold into
                // a single space in the same way.
                if (!e.mValue.empty())
                    pendingSpace = true;
            } else if (static_cast<unsigned int>(c) < 0x21) {
                return Fail(L"Illegal Character");
            } else {
                keep = true;
            }
            if (!keep)
                continue;

            // The first kept character outside a tag is what begins a text item.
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
                    // The first space behind the element's name separates it from the attributes.
                    inAttributes = true;
                    afterEquals = false;
                } else if (!inQuotes) {
                    // A new attribute begins if the pending name got no equals sign, as with
                    // checked in <a checked x="1">, or if its value is there already. In x = "1"
                    // neither space ends the attribute.
                    if ((!afterEquals && c != L'=') || (afterEquals && (!value.empty() || quoteClosed))) {
                        e.AddParsedAttribute(name, value, plainAttribute);
                        name.clear();
                        value.clear();
                        plainAttribute = true;
                        afterEquals = false;
                    }
                }
                pendingSpace = false;
            }
            tailQuoted = inQuotes;
            if (!inAttributes) {
                e.mValue += c;
                // A comment needs no space after its opening, so the type changes as soon as the
                // three characters are there.
                if (e.mValue.size() == 3 && e.mValue == L"!--") {
                    e.mType = XMLElement::TYPE_COMMENT;
                } else if (e.mValue.size() == 8 && e.mValue == L"![CDATA[") {
                    // The opening marker is dropped, as the value now collects the body.
                    e.mValue.clear();
                    e.mType = XMLElement::TYPE_CDATA;
                }
            } else if (!inQuotes && c == L'=' && !afterEquals) {
                // Only the first equals sign outside quotes separates name and value: x=a=b has
                // the value "a=b". Quotes closed earlier belonged to the name and don't count as a
                // value.
                afterEquals = true;
                quoteClosed = false;
            } else {
                if (c == L'&')
                    plainAttribute = false;
                (afterEquals ? value : name) += c;
            }
        }
        // Comments aren't returned; the outer loop clears the element and reads on.
        if (e.mType == XMLElement::TYPE_COMMENT)
            continue;
        // The raw copy has to be made before decoding, which overwrites the value and reads from
        // that copy.
        XMLText::Assign(e.mValueRaw, e.mValue);
        if (HasAmpersand(e.mValueRaw.data(), e.mValueRaw.data() + e.mValueRaw.size()))
            DecodeInto(e.mValueRaw, e.mValue);
        return true;
    }
}

}  // namespace ZestCommon
