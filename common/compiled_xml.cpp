/*
 * Chooses between an XML file and its compiled form, and reads the compiled form into XMLElement
 * items. The path functions turn a name into two candidates and let existence and write times
 * decide. On the reading side NextBinaryElement first has the header read, which fills mTable and
 * mTableChars, and then gives one record a call; records hold indexes into that table instead of
 * text. In mode 0 the fields are whole bytes taken from mBinaryData, a window moved along the
 * file; in mode 1 they are compressed bits taken from mBitBuffer, which is loaded with the rest of
 * the file at once. mBinaryLeft counts the bytes not yet consumed, including those already in the
 * window, and counts from the file are checked before they size anything.
 */
#include "common/compiled_xml.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "common/bit_buffer.h"
#include "common/file_util.h"
#include "common/xml_parser.h"

namespace ZestCommon {

namespace {

// Both outputs are rebuilt from the cut base, so the ending comes out in lower case whatever the
// input had: "layout.XML" and "layout" both give "layout.xml" and "layout.xml.bin". Only a final
// ".xml" is cut, so "a.xml.bin" becomes "a.xml.bin.xml" and "a.xml.bin.xml.bin".
template <typename S>
void XMLPathCandidatesT(const S& path, S* xml, S* bin)
{
    using C = typename S::value_type;
    // A copy, because the outputs are written only after the last use of the path.
    S base = path;
    size_t n = base.size();
    auto lower = [](C c) { return (c >= 'A' && c <= 'Z') ? C(c - 'A' + 'a') : c; };
    if (n >= 4 && base[n - 4] == C('.') && lower(base[n - 3]) == C('x') && lower(base[n - 2]) == C('m') &&
        lower(base[n - 1]) == C('l'))
        base.resize(n - 4);
    *xml = base;
    *bin = base;
    for (const char* p = ".xml"; *p; ++p)
        *xml += C(*p);
    for (const char* p = ".xml.bin"; *p; ++p)
        *bin += C(*p);
}

template <typename S>
bool IsCompiledXMLCurrentT(const S& xmlPath, const S& binPath)
{
    // The XML file is looked for only when the compiled one exists; without that the answer is
    // false whatever xmlExists says. A missing file gets time 0, which PrefersCompiledXML never
    // compares.
    const bool binExists = FileExists(binPath);
    const bool xmlExists = binExists && FileExists(xmlPath);
    return PrefersCompiledXML(binExists, xmlExists, binExists ? GetFileWriteTime(binPath) : 0,
                              xmlExists ? GetFileWriteTime(xmlPath) : 0);
}

template <typename S>
S ResolveXMLPathT(const S& path)
{
    // Without this an empty path would turn into ".xml".
    if (path.empty())
        return path;
    S xml, bin;
    XMLPathCandidatesT(path, &xml, &bin);
    return IsCompiledXMLCurrentT(xml, bin) ? bin : xml;
}

}  // namespace

bool PrefersCompiledXML(bool binExists, bool xmlExists, int64_t binSeconds, int64_t xmlSeconds)
{
    // Equal times choose the compiled file: 2000 against 2000 is true, 2000 against 3000 is false.
    // Times are in whole seconds, so files written within the same second count as equal.
    return binExists && (!xmlExists || binSeconds >= xmlSeconds);
}

void GetXMLPathCandidates(const std::wstring& path, std::wstring* xml, std::wstring* bin)
{
    XMLPathCandidatesT(path, xml, bin);
}

std::string ResolveXMLPath(const std::string& path) { return ResolveXMLPathT(path); }
std::wstring ResolveXMLPath(const std::wstring& path) { return ResolveXMLPathT(path); }

bool IsCompiledXMLCurrent(const std::string& xmlPath, const std::string& binPath)
{
    return IsCompiledXMLCurrentT(xmlPath, binPath);
}

bool IsCompiledXMLCurrent(const std::wstring& xmlPath, const std::wstring& binPath)
{
    return IsCompiledXMLCurrentT(xmlPath, binPath);
}

namespace {

// Validating UTF-8 as the text decoder reads it; a character beyond U+FFFF becomes a surrogate
// pair there too, so both forms of a document give the same text. `out` has room for n
// characters; the count written goes to `written`.
bool DecodeUTF8Entry(const char* bytes, size_t n, wchar_t* out, size_t& written, bool& ampersand)
{
    // The smallest and largest value by number of following bytes. The minimum refuses over-long
    // forms: C0 80 has one following byte and gives 0, which is below 0x80.
    static const unsigned int kMin[4] = {0x00, 0x80, 0x800, 0x10000};
    static const unsigned int kMax[4] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    static const unsigned int kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    wchar_t* const begin = out;
    size_t i = 0;
    // Gathered without a branch for each character; it tells the caller whether entity decoding is
    // needed at all.
    unsigned int amp = 0;
    while (i < n) {
        unsigned char lead = in[i++];
        if (lead < 0x80) {
            amp |= lead == '&';
            *out++ = static_cast<wchar_t>(lead);
            continue;
        }
        // 0x80 to 0xBF can only continue a character, not begin one.
        if (lead <= 0xBF)
            return false;
        // Bytes that follow the lead. Leads from 0xF8 on give 4 and must be refused before count
        // is used as an index, as the arrays have four entries.
        int count = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 4;
        if (count > 3)
            return false;
        unsigned int value = lead & kLeadMask[count];
        for (int k = 0; k < count; ++k) {
            if (i >= n)
                return false;
            unsigned char next = in[i++];
            if (next < 0x80 || next > 0xBF)
                return false;
            // Six bits a byte: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
            value = value * 64 + (next & 0x3F);
        }
        if (value < kMin[count] || value > kMax[count])
            return false;
        if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
            return false;
        if (value > 0xFFFF) {
            // U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00. Four bytes make two characters
            // here, so the output never outgrows the n characters of room.
            value -= 0x10000;
            *out++ = static_cast<wchar_t>(0xD800 + (value >> 10));
            *out++ = static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
        } else {
            *out++ = static_cast<wchar_t>(value);
        }
    }
    // Both results are set only on success; after a failure the caller must not use them.
    written = static_cast<size_t>(out - begin);
    ampersand = amp != 0;
    return true;
}

// Little-endian, width 1, 2 or 4 bytes.
inline uint32_t LittleEndianAt(const unsigned char* b, size_t width)
{
    uint32_t index = b[0];
    if (width > 1)
        index |= uint32_t(b[1]) << 8;
    if (width > 2)
        index |= uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return index;
}

// The bytes of a string-table index in byte mode.
inline size_t IndexWidth(size_t tableSize) { return tableSize < 256 ? 1 : tableSize < 65536 ? 2 : 4; }

const wchar_t kCorrupted[] = L"File Corrupted";
const wchar_t kUnexpectedEnd[] = L"Unexpected End of File";
const wchar_t kNoMemory[] = L"Unable to allocate data";

// Each entry is counted at 49 bytes besides its characters (what a table of two strings and a
// flag an entry took, the cap callers know); a table whose entries alone pass the cap is refused
// before anything is allocated (an entry may take five bits of input).
const uint64_t kEntryCost = 49;
// At 49 bytes each this admits 1,369,568 entries; one more passes the cap.
const uint64_t kMaxTableBytes = 64u << 20;

}  // namespace

// At least `want` bytes from mBinaryPos on in memory, read on from the file in blocks: the
// records are read from memory without holding the whole file there.
bool XMLParser::RefillBinary(size_t want)
{
    const size_t kWindow = 64 * 1024;
    // Bytes read from the file but not yet consumed; they move to the front of the window below,
    // so pointers into mBinaryData do not survive a refill.
    size_t have = mBinaryData.size() - mBinaryPos;
    // Refused before the window is touched, so a length beyond the end of the file costs no
    // allocation.
    if (want > mBinaryLeft)
        return false;
    mBinaryData.erase(0, mBinaryPos);
    mBinaryPos = 0;
    uint64_t unread = mBinaryLeft - have;
    // Fills the window up to 64 KB, or up to `want` if that is larger, but never past the end of
    // the file. With 10 bytes kept, 4 wanted and plenty unread, 65,526 bytes are read.
    size_t more = static_cast<size_t>(std::min<uint64_t>(unread, std::max(kWindow, want) - have));
    mBinaryData.resize(have + more);
    size_t got = more ? ReadBytes(&mBinaryData[have], 1, more) : 0;
    mBinaryData.resize(have + got);
    if (got < more)
        mBinaryLeft = have + got;  // the file ended early
    return mBinaryData.size() >= want;
}

bool XMLParser::ReadBinaryBytes(void* buffer, size_t count)
{
    // Checked first so that a field reaching past the end consumes nothing.
    if (count > mBinaryLeft)
        return false;
    if (mBinaryLoaded) {
        if (!HaveBinary(count))
            return false;
        memcpy(buffer, mBinaryData.data() + mBinaryPos, count);
        mBinaryPos += count;
        mBinaryLeft -= count;
        return true;
    }
    // Until mBinaryLoaded is set, as for the mode byte, bytes come straight from the file. A short
    // read still lowers mBinaryLeft by what was taken.
    size_t got = ReadBytes(buffer, 1, count);
    mBinaryLeft -= got;
    return got == count;
}

// Little-endian, width 1, 2 or 4 bytes.
bool XMLParser::ReadBinaryUInt(uint32_t& value, int width)
{
    const size_t n = static_cast<size_t>(width);
    if (mBinaryLoaded && HaveBinary(n)) {
        value = LittleEndianAt(reinterpret_cast<const unsigned char*>(mBinaryData.data()) + mBinaryPos, n);
        mBinaryPos += n;
        mBinaryLeft -= n;
        return true;
    }
    unsigned char b[4] = {0, 0, 0, 0};
    if (!ReadBinaryBytes(b, n))
        return false;
    value = LittleEndianAt(b, n);
    return true;
}

// A byte, or 255 and then a 32-bit count; packed: a compressed 32-bit count.
inline bool XMLParser::ReadBinaryCount(uint32_t& value)
{
    if (mBinaryMode == 1)
        return mBitBuffer->ReadUInt32(value, BitBuffer::MODE_COMPRESSED);
    if (!ReadBinaryUInt(value, 1))
        return false;
    // 254 is the largest count in one byte; 300 is stored as FF 2C 01 00 00.
    return value != 255 || ReadBinaryUInt(value, 4);
}

// A string-table index; false for a failed read or an index out of range.
inline bool XMLParser::ReadBinaryIndex(uint32_t& index)
{
    size_t count = mTable.size();
    // Asks for four bytes even if the index takes one, which settles the check for every width.
    // Within the last three bytes of the file this fails and the exact width is tried below.
    if (mBinaryLoaded && HaveBinary(4)) {  // byte records in memory: no call per field
        const size_t n = IndexWidth(count);
        index = LittleEndianAt(reinterpret_cast<const unsigned char*>(mBinaryData.data()) + mBinaryPos, n);
        mBinaryPos += n;
        mBinaryLeft -= n;
        return index < count;
    }
    if (mBinaryMode == 1) {
        if (!mBitBuffer->ReadUInt32(index, BitBuffer::MODE_COMPRESSED))
            return false;
    } else if (!ReadBinaryUInt(index, static_cast<int>(IndexWidth(count)))) {
        return false;
    }
    // With an empty table no index passes.
    return index < count;
}

wchar_t* XMLParser::TableRoom(size_t count)
{
    // Gives a place to write behind the used characters but leaves `size` alone; the caller
    // advances it by what it really wrote. Any call may move the buffer, so pointers from earlier
    // calls are then dead, which is why entries keep offsets.
    TableChars& t = mTableChars;
    if (t.capacity - t.size < count) {
        size_t grown = std::max(t.size + count, t.capacity * 2);
        std::unique_ptr<wchar_t[]> chars(new wchar_t[grown]);
        if (t.size)
            memcpy(chars.get(), t.chars.get(), t.size * sizeof(wchar_t));
        t.chars = std::move(chars);
        t.capacity = grown;
    }
    return t.chars.get() + t.size;
}

bool XMLParser::AddBinaryEntry(const char* bytes, size_t length)
{
    // A byte gives at most one character (four bytes two).
    wchar_t* text = TableRoom(length);
    // An offset, not a pointer, since later entries may move the buffer. `size` is advanced only
    // after decoding succeeds, so a refused entry leaves no characters behind.
    const size_t at = mTableChars.size;
    size_t written = 0;
    bool ampersand = false;
    if (!DecodeUTF8Entry(bytes, length, text, written, ampersand))
        return false;
    mTableChars.size += written;
    // Without an ampersand raw and decoded text are the same characters, so both ranges point to
    // one copy.
    TableEntry entry = {static_cast<uint32_t>(at), static_cast<uint32_t>(written), static_cast<uint32_t>(at),
                        static_cast<uint32_t>(written)};
    if (ampersand) {
        // The raw text is copied out before TableRoom is called again, as that may move what
        // `text` points to. "x &amp; y" as the first entry keeps 9 raw characters at 0 and its
        // decoded "x & y" as 5 characters at 9.
        std::wstring decoded = DecodeXMLEntities(std::wstring(text, written));
        entry.decoded = static_cast<uint32_t>(mTableChars.size);
        entry.decodedSize = static_cast<uint32_t>(decoded.size());
        std::copy(decoded.begin(), decoded.end(), TableRoom(decoded.size()));
        mTableChars.size += decoded.size();
    }
    mTable.push_back(entry);
    return true;
}

inline void XMLParser::SetBinaryValue(XMLElement& element, uint32_t index)
{
    const TableEntry& entry = mTable[index];
    const wchar_t* chars = mTableChars.data();
    XMLText::Assign(element.mValueRaw, chars + entry.raw, entry.rawSize);
    XMLText::Assign(element.mValue, chars + entry.decoded, entry.decodedSize);
    mBinaryValueSet = true;
}

bool XMLParser::ReserveTable(uint32_t count)
{
    // Multiplied in 64 bits, so a count of 0xFFFFFFFF cannot wrap to a small size.
    if (uint64_t(count) * kEntryCost > kMaxTableBytes)
        return false;
    mTable.reserve(count);
    // A few characters an entry, never more than the bytes left.
    TableRoom(static_cast<size_t>(std::min<uint64_t>(uint64_t(count) * 8, mBinaryLeft)));
    return true;
}

bool XMLParser::ReadBinaryHeader()
{
    // Layout from here: a mode byte, the entry count, the entries, then the records up to the end.
    unsigned char mode;
    if (!ReadBinaryBytes(&mode, 1))
        return Fail(kUnexpectedEnd);
    if (mode > 1)
        return Fail(kCorrupted);
    mBinaryMode = mode;
    mTable.clear();
    mTableChars.clear();
    static std::atomic<uint64_t> tables(0);
    // A number no other table in the process gets, atomic because parsers may run on several
    // threads. Elements remember it to know which table their attribute texts came from.
    mTableId = ++tables;
    uint32_t count;
    std::string bytes;
    if (mode == 1) {
        try {
            mBitBuffer.reset(new BitBuffer);
            unsigned char chunk[512];
            while (mBinaryLeft > 0) {
                size_t want = mBinaryLeft < sizeof chunk ? static_cast<size_t>(mBinaryLeft) : sizeof chunk;
                size_t got = ReadBytes(chunk, 1, want);
                // The file is shorter than mBinaryLeft says; what was read is parsed and the
                // checks on the bits left catch the rest.
                if (got == 0)
                    break;
                mBinaryLeft -= got;
                mBitBuffer->WriteBytes(chunk, static_cast<unsigned>(got));
            }
        } catch (const std::bad_alloc&) {
            mBitBuffer.reset();
            return Fail(L"Unable to allocate data");
        }
        // Every entry takes at least its five-bit length.
        if (!mBitBuffer->ReadUInt32(count, BitBuffer::MODE_COMPRESSED) || uint64_t(count) * 5 > mBitBuffer->GetBitsLeft())
            return Fail(kCorrupted);
        if (!ReserveTable(count))
            return Fail(kNoMemory);
        for (uint32_t i = 0; i < count; ++i) {
            if (!mBitBuffer->ReadString(bytes) || !AddBinaryEntry(bytes.data(), bytes.size()))
                return Fail(kCorrupted);
        }
        return true;
    }
    // The records are read from memory, a block of the file at a time.
    mBinaryData.clear();
    mBinaryPos = 0;
    // Set before the count is read, so that the count and everything after it go through the
    // window.
    mBinaryLoaded = true;
    // Every entry takes at least its length byte.
    if (!ReadBinaryUInt(count, 4) || count > mBinaryLeft)
        return Fail(kCorrupted);
    if (!ReserveTable(count))
        return Fail(kNoMemory);
    for (uint32_t i = 0; i < count; ++i) {
        // A short entry wholly in the block: no calls for its length and bytes.
        const size_t inBlock = mBinaryData.size() - mBinaryPos;
        const char* at = mBinaryData.data() + mBinaryPos;
        // An empty window gives 255, which sends the entry down the general path below, where more
        // of the file is read.
        const size_t shortLength = inBlock ? static_cast<unsigned char>(at[0]) : 255;
        // Strictly less, as the length byte itself takes one: a length of 5 needs 6 bytes in the
        // window.
        if (shortLength < 255 && shortLength < inBlock) {
            if (!AddBinaryEntry(at + 1, shortLength))
                return Fail(kCorrupted);
            // Moved on only after decoding, while `at` still points into the window.
            mBinaryPos += shortLength + 1;
            mBinaryLeft -= shortLength + 1;
            continue;
        }
        uint32_t length;
        // A first byte of 255 means that the real length follows in four bytes. The length is
        // checked against the file before the window may grow to hold it.
        if (!ReadBinaryUInt(length, 1) || (length == 255 && !ReadBinaryUInt(length, 4)) || length > mBinaryLeft)
            return Fail(kCorrupted);
        // Decoded where it lies in the block read.
        if (!HaveBinary(length) || !AddBinaryEntry(mBinaryData.data() + mBinaryPos, length))
            return Fail(kCorrupted);
        mBinaryPos += length;
        mBinaryLeft -= length;
    }
    return true;
}

// The attributes of a start record, `count` pairs of indexes.
bool XMLParser::ReadBinaryStart(XMLElement& e, uint32_t count)
{
    const size_t table = mTable.size();
    const size_t width = IndexWidth(table);
    // Three attributes with a table of 300 entries need 3 * 2 * 2 = 12 bytes. Records of more than
    // 65,536 bytes are read index by index, so that one record does not have to fit in memory.
    const uint64_t need = uint64_t(count) * 2 * width;
    const unsigned char* at = nullptr;
    if (mBinaryLoaded && need <= 65536 && HaveBinary(static_cast<size_t>(need))) {
        // The indexes straight from the block.
        at = reinterpret_cast<const unsigned char*>(mBinaryData.data()) + mBinaryPos;
        mBinaryPos += static_cast<size_t>(need);
        mBinaryLeft -= need;
    }
    // Stays valid for the whole loop, because the table no longer grows once the header is read.
    const wchar_t* const chars = mTableChars.data();
    bool first = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a, b;
        if (at) {
            a = LittleEndianAt(at, width);
            b = LittleEndianAt(at + width, width);
            at += 2 * width;
            if (a >= table || b >= table)
                return Fail(kCorrupted);
        } else if (!ReadBinaryIndex(a) || !ReadBinaryIndex(b)) {
            return Fail(kCorrupted);
        }
        const TableEntry& name = mTable[a];
        const TableEntry& value = mTable[b];
        // A pair named "/" is dropped, but only after both indexes were read and checked, so the
        // position stays right.
        if (name.rawSize == 1 && chars[name.raw] == L'/')
            continue;
        // Put off until the first attribute that is kept. Decoded and raw lists get different
        // sources, 14 and 15 for table 7, because the same index stands for different text in
        // each.
        if (first) {
            e.Unpark(e.mValue);
            e.mAttributes.UseSource(2 * mTableId);
            e.mAttributesRaw.UseSource(2 * mTableId + 1);
            first = false;
        }
        e.mAttributes.Append(a, chars + name.decoded, name.decodedSize, b, chars + value.decoded, value.decodedSize);
        e.mAttributesRaw.Append(a, chars + name.raw, name.rawSize, b, chars + value.raw, value.rawSize);
    }
    e.FinishAttributes();
    return true;
}

bool XMLParser::NextBinaryElement(XMLElement& element)
{
    if (mBinaryState == 1) {
        if (!ReadBinaryHeader()) {
            BeginItem(element);
            return false;
        }
        mBinaryState = 2;
    }
    BeginItem(element, true);
    // An error or the packed end marker is final; later calls must not read on from the middle of
    // a record.
    if (mFailed || mBitEnd)
        return false;

    unsigned int type;
    if (mBinaryMode == 1) {
        unsigned char bits;
        // In packed form running out of bits is an error, since the end has its own marker.
        if (!mBitBuffer->ReadBits(&bits, 3))
            return Fail(kUnexpectedEnd);
        type = bits;
    } else {
        unsigned char byte;
        // In byte form the records simply stop with the file, so no bytes left at a record
        // boundary is the normal end.
        if (mBinaryLeft == 0)
            return false;
        if (mBinaryLoaded && HaveBinary(1)) {
            byte = static_cast<unsigned char>(mBinaryData[mBinaryPos++]);
            --mBinaryLeft;
        } else if (!ReadBinaryBytes(&byte, 1)) {
            return Fail(kUnexpectedEnd);
        }
        type = byte;
    }

    uint32_t a = 0, b = 0;
    switch (type) {
    case XMLElement::TYPE_START: {
        uint32_t count;
        if (!ReadBinaryIndex(a) || !ReadBinaryCount(count))
            return Fail(kCorrupted);
        // Each attribute takes two indexes of at least one byte (five bits packed).
        uint64_t least = uint64_t(count) * 2;
        if (mBinaryMode == 1 ? least * 5 > mBitBuffer->GetBitsLeft() : least > mBinaryLeft)
            return Fail(kCorrupted);
        SetBinaryValue(element, a);
        if (!ReadBinaryStart(element, count))
            return false;
        if (mDepth >= kMaxDepth)
            return Fail(L"Elements Nested Too Deeply");
        // The path length is taken before PushSection extends it; the end record cuts the path
        // back to exactly this length.
        mOpen.push_back({a, mSectionPath.size()});
        PushSection(element.mValueRaw);
        break;
    }
    case XMLElement::TYPE_END:
        if (!ReadBinaryIndex(a))
            return Fail(kCorrupted);
        SetBinaryValue(element, a);
        // The same index means the same name, so the path is cut back without comparing text. A
        // different index may still carry an equal name, so that case is left to PopSection, which
        // gets the raw text.
        if (!mOpen.empty() && mOpen.back().name == a) {
            mSectionPath.erase(mOpen.back().start);
            // The kept length must not reach past the shortened path.
            if (mSectionKept > mSectionPath.size())
                mSectionKept = mSectionPath.size();
            --mDepth;
        } else if (!PopSection(element.mValueRaw)) {
            return false;
        }
        if (!mOpen.empty())
            mOpen.pop_back();
        break;
    case XMLElement::TYPE_TEXT:
    case XMLElement::TYPE_CDATA:
        if (!ReadBinaryIndex(a))
            return Fail(kCorrupted);
        SetBinaryValue(element, a);
        break;
    case XMLElement::TYPE_INSTRUCTION:
        if (!ReadBinaryIndex(a) || !ReadBinaryIndex(b))
            return Fail(kCorrupted);
        SetBinaryValue(element, a);
        XMLText::Assign(element.mInstruction, mTableChars.data() + mTable[b].raw, mTable[b].rawSize);
        break;
    case 0:
        // The end marker is three zero bits followed by at most 7 bits of padding to fill the last
        // byte. Type 0 with more bits left, or in byte form, is corrupt.
        if (mBinaryMode == 1 && mBitBuffer->GetBitsLeft() <= 7) {
            mBitEnd = true;
            return false;
        }
        return Fail(kCorrupted);
    default:
        return Fail(kCorrupted);
    }
    // Set last, so the type is given only to a record that was read completely.
    element.mType = static_cast<int>(type);
    return true;
}

}  // namespace ZestCommon
