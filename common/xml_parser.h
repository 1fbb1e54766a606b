#pragma once
// XML pull parser of the launcher: one item (start tag, end tag, text, CDATA, instruction) per
// NextElement call. Its own rules, not a conforming parser: double quotes only, white space in
// text folded, self-closing tags read as a start and an end, a small entity set. No Win32 here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/encoding_parser.h"
#include "common/xml_attribute_map.h"

namespace ZestCommon {

class BitBuffer;

struct XMLElement {
    enum Type {
        TYPE_NONE = 0,
        TYPE_START = 1,
        TYPE_END = 2,
        TYPE_TEXT = 3,
        TYPE_INSTRUCTION = 4,
        TYPE_COMMENT = 5,  // only while a comment is read; never returned
        TYPE_CDATA = 6,
    };
    using AttributeMap = XMLAttributeMap;
    // Entries of the maps, to read: a value is written through its map.
    using AttributeOrder = std::vector<const AttributeMap::value_type*>;

    int mType = TYPE_NONE;
    std::wstring mSection;      // open elements when the item began, joined by '/'
    std::wstring mValue;        // name, folded text, CDATA content or target; decoded (not CDATA)
    std::wstring mValueRaw;     // the same as written
    std::wstring mInstruction;  // instruction body from its first white space, as written
    AttributeMap mAttributes;     // decoded names and values
    AttributeMap mAttributesRaw;  // as written
    AttributeOrder mAttributeOrder;     // document order
    AttributeOrder mAttributeOrderRaw;

    XMLElement() = default;
    XMLElement(const XMLElement& other);
    XMLElement& operator=(const XMLElement& other);
    XMLElement(XMLElement&&) = default;
    XMLElement& operator=(XMLElement&&) = default;

    // Empties every field; mType := TYPE_NONE.
    void Clear();
    // Adds an attribute as written (decoded into mAttributes). A repeated name takes the new
    // value and moves to the end of the order; the name "/" is ignored.
    void AddAttribute(const std::wstring& rawName, const std::wstring& rawValue);
    // The decoded value, or null.
    const std::wstring* FindAttribute(const std::wstring& name) const;

private:
    friend class XMLParser;
    // Clear, leaving mSection to the parser, which updates it in place, and the values it
    // overwrites on success to it.
    void ClearItem(bool keepValue = false, bool keepRaw = false);
    // AddAttribute for the parsers: `plain` says neither text holds an '&'; a repeated name is
    // left twice in the maps until FinishAttributes, which keeps the last of each.
    void AddParsedAttribute(const std::wstring& rawName, const std::wstring& rawValue, bool plain);
    // The text of a name and a value as written, in the reader's buffer.
    void AddParsedAttribute(const wchar_t* name, const wchar_t* nameEnd, const wchar_t* value, const wchar_t* valueEnd,
                            bool plain);
    void FinishAttributes();
    void Unpark(const std::wstring& elementName);

    // Maps of earlier items by element name, out of sight until a start tag of that name: its
    // names then match their entries in place.
    struct ParkedMaps {
        std::wstring name;
        AttributeMap decoded, raw;
    };
    std::vector<ParkedMaps> mParked;
    size_t mParkNext = 0;
    std::wstring mDecodedName, mDecodedValue;  // scratch for names and values holding '&'
    size_t mMapsSlot = static_cast<size_t>(-1);  // the slot the maps in use were taken from
    // The parser that wrote mSection last; copies, moves and Clear forget it.
    struct SectionMark {
        const void* owner = nullptr;
        SectionMark() = default;
        SectionMark(const SectionMark&) {}
        SectionMark& operator=(const SectionMark&)
        {
            owner = nullptr;
            return *this;
        }
    } mSectionMark;
};

// Decodes lt, amp, gt, quot, apos, nbsp (a space), cr (a line feed), &#N; and &#xH;.
// An unknown reference becomes one '&'; an '&' without a later ';' stays.
std::wstring DecodeXMLEntities(const std::wstring& text);

class XMLParser : public EncodingParser {
public:
    XMLParser();
    ~XMLParser() override;

    // On failure: error "Unable to open file <path>", failed, line 0.
    bool OpenFile(const std::string& path) override;
    void SetStringSource(const std::string& bytes) override;
    void SetStringSource(const std::wstring& text) override;
    // The bytes of fileName, already read: parsed as OpenFile would parse that file (compiled
    // form included), errors naming fileName.
    bool OpenFileBytes(std::string bytes, const std::string& fileName);
    // True with the next item; false at the end (HasFailed() false) or on an error.
    virtual bool NextElement(XMLElement& element);

    void Reset();
    const std::wstring& GetErrorText() const { return mErrorText; }
    const std::string& GetFileName() const { return mFileName; }
    int GetLineNumber() const { return mLineNumber; }
    bool HasFailed() const { return mFailed; }

    // Elements may nest this deep; a deeper start tag is an error.
    static constexpr int kMaxDepth = 1000;

protected:
    bool Fail(const wchar_t* text);
    bool Fail(const std::wstring& text);
    // Reads one item of a compiled file (after the "BINXML" magic).
    bool NextBinaryElement(XMLElement& element);
    // Closes the innermost open element; false (error set) when name does not match.
    bool PopSection(const std::wstring& name);
    void PushSection(const std::wstring& name);

    std::string mFileName;
    std::wstring mErrorText;
    int mLineNumber = 0;
    bool mFailed = false;
    std::wstring mSectionPath;
    int mDepth = 0;
    int mBinaryState = 0;  // 0 text, 1 compiled header pending, 2 header read
    unsigned char mBinaryMode = 0;
    // Compiled string table: every entry's text as written, and its decoded text (the same
    // characters unless it holds an '&'), in one buffer.
    struct TableEntry {
        uint32_t raw, rawSize, decoded, decodedSize;  // offsets into mTableChars
    };
    struct TableChars {  // appended to without clearing the room first
        std::unique_ptr<wchar_t[]> chars;
        size_t size = 0, capacity = 0;
        const wchar_t* data() const { return chars.get(); }
        void clear() { size = 0; }
    } mTableChars;
    std::vector<TableEntry> mTable;
    uint64_t mTableId = 0;  // this table among all read, for the elements' memory of it
    std::unique_ptr<BitBuffer> mBitBuffer;  // packed compiled mode only
    bool mBitEnd = false;                   // its end marker was read

private:
    bool NextTextElement(XMLElement& element);
    void UnreadEndTag(const std::wstring& name);
    // Empties the element for the next item and gives it the section path, updating the path
    // it already holds when it is the one filled last (no copy of the whole path per item).
    void BeginItem(XMLElement& element, bool keepValue = false);
    XMLElement* mLastElement = nullptr;
    const wchar_t* mLastSectionData = nullptr;
    size_t mLastSectionSize = 0;
    size_t mSectionKept = 0;  // leading characters of mSectionPath unchanged since then
    // Compiled form: header, type and fields.
    bool ReadBinaryHeader();
    bool ReadBinaryBytes(void* buffer, size_t count);
    bool ReadBinaryUInt(uint32_t& value, int width);
    bool ReadBinaryCount(uint32_t& value);
    bool ReadBinaryIndex(uint32_t& index);
    bool AddBinaryEntry(const char* bytes, size_t length);
    bool ReserveTable(uint32_t count);
    wchar_t* TableRoom(size_t count);  // room for count more characters
    void SetBinaryValue(XMLElement& element, uint32_t index);
    bool ReadBinaryStart(XMLElement& element, uint32_t count);
    bool RefillBinary(size_t want);
    bool HaveBinary(size_t want) { return mBinaryData.size() - mBinaryPos >= want || RefillBinary(want); }
    uint64_t mBinaryLeft = 0;  // bytes of a byte-mode file not yet used
    std::string mBinaryData;   // a block of a byte-mode file, once its header is being read
    size_t mBinaryPos = 0;
    bool mBinaryLoaded = false;
    bool mPendingInvalid = false;  // an invalid character was met while looking for the magic
    bool mBinaryValueSet = false;  // the compiled item being read has given the element its value
    std::wstring mScratchName;
    std::wstring mScratchValue;
    std::wstring mScratchEnd;
    bool mPendingEnd = false;  // a self-closing tag's end item, named in mScratchEnd, is next
    // Compiled form: the open elements' names (table indexes) and where each begins in
    // mSectionPath, so that an end record closes its element without comparing texts.
    struct OpenElement {
        uint32_t name;
        size_t start;
    };
    std::vector<OpenElement> mOpen;
};

}  // namespace ZestCommon
