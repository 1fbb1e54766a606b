/*
 * Turns the bytes of a file or string into UTF-16 code units, decoding a block ahead. Setting a
 * byte source resets the state and runs Init to pick a decoder; Refill then feeds mBuffer from the
 * file, RefillChars decodes mBuffer into mChars, and GetChar hands the units out. Within a block,
 * DecodeRun copies simple characters quickly and stops at the first awkward one, which DecodeOne
 * decodes or rejects. Input waits in three places, read in this order: push-back stack, decoded
 * characters, undecoded bytes. Code that replaces the source must reset them together.
 */
#include "common/encoding_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ZestCommon {

namespace {

// An even size keeps two-byte units whole within a block when a file is read from its first byte.
// The RefillBoundary test repeats the number as kChunk, so change both together.
const size_t kReadAhead = 16384;
const size_t kDecodeBlock = 8192;  // characters decoded at a time

// Returns 0 on success. On Windows plain fseek takes a 32-bit long, too small for offsets past 2
// GB.
int SeekFile(FILE* file, long long offset, int origin)
{
#ifdef _WIN32
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

long long TellFile(FILE* file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<long long>(ftello(file));
#endif
}

// Subtracting one from a zero byte borrows and sets its top bit, while ~w masks out bytes whose
// top bit was already set. XOR turns this into a search for another value: with 0x0D0D0D0D, a 0x0D
// byte becomes 0.
inline bool HasZeroByte(uint32_t w) { return ((w - 0x01010101u) & ~w & 0x80808080u) != 0; }

// Masks to 16 bits first because wchar_t may be wider than that. 0x0D00 becomes 0x000D.
inline wchar_t Swap(wchar_t unit)
{
    unsigned int u = static_cast<unsigned int>(unit) & 0xFFFF;
    return static_cast<wchar_t>(((u & 0xFF) << 8) | (u >> 8));
}

}  // namespace

EncodingParser::EncodingParser() = default;

EncodingParser::~EncodingParser() { CloseFile(); }

// Peeks at the first bytes and puts them back, leaving the decoder to skip or deliver the mark.
// Both UTF-16 marks give ENCODING_UTF16, and DecodeUTF16 works out the byte order. Without a mark
// the choice falls back to ENCODING_ASCII, whatever the previous source used.
void EncodingParser::Init()
{
    if (mForced)
        return;
    long long length = SourceLength();
    mEncoding = ENCODING_ASCII;
    unsigned char bytes[3];
    if (length >= 2) {
        size_t n = ReadBytes(bytes, 1, 2);
        if (n == 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
            mEncoding = ENCODING_UTF16;
        UnreadBytes(bytes, n);
    }
    if (mEncoding == ENCODING_ASCII && length >= 3) {
        size_t n = ReadBytes(bytes, 1, 3);
        if (n == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            mEncoding = ENCODING_UTF8;
        UnreadBytes(bytes, n);
    }
}

void EncodingParser::SetEncoding(int encoding)
{
    if (encoding < ENCODING_ASCII || encoding > ENCODING_UTF16_BE)
        return;
    mEncoding = static_cast<Encoding>(encoding);
    mForced = true;
}

EncodingParser::Encoding EncodingParser::GetEncoding() const { return mEncoding; }

// The old source is dropped before the open is tried, so after a failure the parser is empty and
// GetChar returns RESULT_END.
bool EncodingParser::OpenFile(const std::string& path)
{
    ClearBuffers();
    CloseFile();
    mByteSwap = false;
    mAtStart = false;
    // Binary: line ends and 0x1A are handled by the decoders, so UTF-16 survives.
    mFileBytes = false;
    mFile = fopen(path.c_str(), "rb");
    if (!mFile)
        return false;
    mFileEnded = false;
    Init();
    // Lets the UTF-8 and UTF-16 decoders skip a leading U+FEFF. SetStringSource leaves this false,
    // so there the mark comes through as a character.
    mAtStart = true;
    return true;
}

bool EncodingParser::CloseFile()
{
    // Cleared before the early return because a SetFileSource source has no mFile, yet its file
    // rules must end too. Buffered bytes and characters stay; the code that sets a new source
    // drops them.
    mFileBytes = false;
    if (!mFile)
        return false;
    fclose(mFile);
    mFile = nullptr;
    return true;
}

void EncodingParser::SetFileSource(std::string bytes)
{
    ClearBuffers();
    CloseFile();
    mBuffer = std::move(bytes);
    // These flags must be set after the calls above: CloseFile clears mFileBytes and ClearBuffers
    // clears mFileEnded.
    mFileBytes = true;
    mFileEnded = true;
    mByteSwap = false;
    Init();
    mAtStart = true;
}

bool EncodingParser::EndOfFile()
{
    // An invalid character waiting in mCharStop counts as input, since GetChar has yet to report
    // it.
    if (!mPushBack.empty() || mCharPos < mCharEnd || mCharStop == RESULT_INVALID_CHAR)
        return false;
    if (!FileRules())
        return mPos >= mBuffer.size();
    if (mPos >= mBuffer.size() && !Refill())
        return true;
    bool eightBit = mEncoding == ENCODING_ASCII || mEncoding == ENCODING_UTF8;
    return eightBit && static_cast<unsigned char>(mBuffer[mPos]) == 0x1A;
}

void EncodingParser::SetStringSource(const std::string& bytes)
{
    CloseFile();
    mPushBack.clear();
    DropDecoded();
    mBuffer = bytes;
    mPos = 0;
    mByteSwap = false;
    mAtStart = false;
    Init();
}

void EncodingParser::SetStringSource(const std::wstring& text)
{
    CloseFile();
    // With no bytes and no file behind the text, RefillChars finds nothing to decode once it is
    // used up and returns RESULT_END.
    mBuffer.clear();
    mPos = 0;
    mAtStart = false;
    mPushBack.clear();
    DropDecoded();
    // Read in order, as if each character had been pushed back.
    mChars.assign(text.begin(), text.end());
    mCharEnd = text.size();
}

// Writes *out only when it returns RESULT_OK.
EncodingParser::GetCharResult EncodingParser::GetChar(wchar_t* out)
{
    if (!out)
        return RESULT_FAILURE;
    if (!mPushBack.empty()) {
        *out = mPushBack.back();
        mPushBack.pop_back();
        return RESULT_OK;
    }
    if (mCharPos >= mCharEnd) {
        GetCharResult r = RefillChars();
        if (r != RESULT_OK)
            return r;
    }
    *out = mChars[mCharPos++];
    return RESULT_OK;
}

void EncodingParser::DropDecoded()
{
    mCharPos = mCharEnd = 0;
    mCharStop = RESULT_OK;
}

// Reuses the slots of characters already read when there are enough: with mCharPos 5 and count 2,
// the text lands at 3 and 4. Otherwise it builds a new vector from the text and the unread tail,
// which can leave mChars shorter than a decode block.
void EncodingParser::UnreadChars(const wchar_t* text, size_t count)
{
    if (mCharPos >= count) {
        mCharPos -= count;
        std::copy(text, text + count, mChars.begin() + static_cast<std::ptrdiff_t>(mCharPos));
        return;
    }
    std::vector<wchar_t> chars(text, text + count);
    chars.insert(chars.end(), mChars.begin() + static_cast<std::ptrdiff_t>(mCharPos),
                 mChars.begin() + static_cast<std::ptrdiff_t>(mCharEnd));
    mCharEnd = chars.size();
    mCharPos = 0;
    mChars.swap(chars);
}

inline void EncodingParser::AppendChar(wchar_t c)
{
    if (mCharEnd >= mChars.size())
        mChars.resize(mCharEnd + 16);
    mChars[mCharEnd++] = c;
}

EncodingParser::GetCharResult EncodingParser::RefillChars()
{
    if (!mPushBack.empty()) {
        std::wstring pushed(mPushBack.rbegin(), mPushBack.rend());
        mPushBack.clear();
        UnreadChars(pushed.data(), pushed.size());
        return RESULT_OK;
    }
    if (mCharPos < mCharEnd)
        return RESULT_OK;
    mCharPos = mCharEnd = 0;
    // Characters decoded before a stop are handed out first. For "ab" and then a bad sequence, one
    // call returns RESULT_OK with two characters, the next RESULT_INVALID_CHAR, and the one after
    // decodes on. A stored RESULT_END is just cleared, because decoding again meets the end again.
    if (mCharStop != RESULT_OK) {
        GetCharResult r = mCharStop;
        mCharStop = RESULT_OK;
        if (r == RESULT_INVALID_CHAR)
            return r;
    }
    // The two extra slots leave room for a surrogate pair that starts at index 8191. DecodeRun
    // writes through raw pointers and relies on this size.
    if (mChars.size() < kDecodeBlock + 2)
        mChars.resize(kDecodeBlock + 2);
    while (mCharEnd < kDecodeBlock) {
        DecodeRun(kDecodeBlock);
        if (mCharEnd >= kDecodeBlock)
            break;
        wchar_t c;
        GetCharResult r = DecodeOne(&c);
        if (r != RESULT_OK) {
            mCharStop = r;
            break;
        }
        AppendChar(c);
        if (!mPushBack.empty()) {  // the second half of a pair
            AppendChar(mPushBack.back());
            mPushBack.pop_back();
        }
    }
    if (mCharEnd == 0) {
        GetCharResult r = mCharStop;
        mCharStop = RESULT_OK;
        return r;
    }
    return RESULT_OK;
}

// Leaves mPos on the first byte it does not handle, so DecodeOne continues from exactly there.
// Doing nothing at all is a valid outcome.
void EncodingParser::DecodeRun(size_t limit)
{
    // Marks are the slow path's (only these two decoders look for one).
    if ((mAtStart && (mEncoding == ENCODING_UTF8 || mEncoding == ENCODING_UTF16)) || mPos >= mBuffer.size() ||
        mCharEnd >= limit)
        return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(mBuffer.data());
    const unsigned char* p = bytes + mPos;
    const unsigned char* end = bytes + mBuffer.size();
    const bool file = FileRules();
    wchar_t* out = mChars.data() + mCharEnd;
    wchar_t* outEnd = mChars.data() + limit;
    switch (mEncoding) {
    case ENCODING_ASCII:
    case ENCODING_UTF8: {
        // ASCII bytes (and, in UTF-8, complete two- and three-byte forms) in one pass; text-mode
        // line ends and Ctrl-Z, and anything rarer, go the slow way.
        const bool utf8 = mEncoding == ENCODING_UTF8;
        for (bool more = true; more;) {
            // Four ASCII bytes at a time while none needs a second look.
            while (end - p >= 4 && outEnd - out >= 4) {
                uint32_t w;
                // memcpy permits an unaligned p. Byte order is irrelevant, as the tests below ask
                // whether some byte matches, not which.
                memcpy(&w, p, 4);
                if ((w & 0x80808080u) != 0 ||
                    (file && (HasZeroByte(w ^ 0x0D0D0D0Du) || HasZeroByte(w ^ 0x1A1A1A1Au))))
                    break;
                out[0] = static_cast<wchar_t>(p[0]);
                out[1] = static_cast<wchar_t>(p[1]);
                out[2] = static_cast<wchar_t>(p[2]);
                out[3] = static_cast<wchar_t>(p[3]);
                out += 4;
                p += 4;
            }
            // Up to the next four plain bytes (a word after a wide character goes fast again).
            more = false;
            for (int plain = 0; p < end && out < outEnd;) {
                unsigned int b = *p;
                if (b < 0x80 || !utf8) {
                    if (file && (b == 0x0D || b == 0x1A))
                        break;
                    *out++ = static_cast<wchar_t>(b);
                    ++p;
                    if (b < 0x80 && ++plain == 4) {
                        more = true;
                        break;
                    }
                    continue;
                }
                plain = 0;
                // C0 and C1 are excluded because they could encode only values below 0x80. C3 A9
                // gives (0x03 << 6) | 0x29 = 0xE9.
                if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
                    *out++ = static_cast<wchar_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
                    p += 2;
                    continue;
                }
                if (b >= 0xE0 && b <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
                    unsigned int v = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                    // Overlong forms, surrogates and U+FFFE/U+FFFF go to DecodeUTF8, which rejects
                    // them. The two checks must agree, or the result would depend on the path
                    // taken.
                    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v >= 0xFFFE)
                        break;
                    *out++ = static_cast<wchar_t>(v);
                    p += 3;
                    continue;
                }
                break;
            }
        }
        break;
    }
    case ENCODING_UTF16:
    case ENCODING_UTF16_LE:
    case ENCODING_UTF16_BE: {
        const bool swap = mEncoding == ENCODING_UTF16 ? mByteSwap : mEncoding == ENCODING_UTF16_BE;
        while (end - p >= 2 && out < outEnd) {
            unsigned int u = swap ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
            // A surrogate needs its partner and a CR its successor, and either may lie in the next
            // block.
            if ((u >= 0xD800 && u <= 0xDFFF) || (u == 0x000D && file))
                break;
            *out++ = static_cast<wchar_t>(u);
            p += 2;
        }
        break;
    }
    }
    mCharEnd = static_cast<size_t>(out - mChars.data());
    mPos = static_cast<size_t>(p - bytes);
}

EncodingParser::GetCharResult EncodingParser::DecodeOne(wchar_t* out)
{
    switch (mEncoding) {
    case ENCODING_ASCII: {
        unsigned char byte;
        if (!ReadTextByte(byte))
            return RESULT_END;
        *out = static_cast<wchar_t>(byte);
        return RESULT_OK;
    }
    case ENCODING_UTF8:
        return DecodeUTF8(out);
    case ENCODING_UTF16:
    case ENCODING_UTF16_LE:
    case ENCODING_UTF16_BE:
        return DecodeUTF16(out, mEncoding);
    }
    return RESULT_FAILURE;
}

bool EncodingParser::PutChar(wchar_t c)
{
    mPushBack.push_back(c);
    return true;
}

bool EncodingParser::PutString(const std::wstring& text)
{
    mPushBack.append(text.rbegin(), text.rend());
    return true;
}

// Bytes of an incomplete last element are consumed but not counted: three elements of two bytes,
// with five bytes left, return 2.
size_t EncodingParser::ReadBytes(void* buffer, size_t elementSize, size_t count)
{
    if (elementSize == 0 || !buffer)
        return 0;
    size_t wanted = elementSize * count;
    size_t got = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (got < wanted) {
        if (mPos >= mBuffer.size() && !Refill())
            break;
        size_t take = mBuffer.size() - mPos;
        if (take > wanted - got)
            take = wanted - got;
        memcpy(out + got, mBuffer.data() + mPos, take);
        mPos += take;
        got += take;
    }
    return got / elementSize;
}

void EncodingParser::ClearBuffers()
{
    mBuffer.clear();
    mPos = 0;
    mPushBack.clear();
    DropDecoded();
    // Allows reading again after the file is repositioned, even if its end or a 0x1A had been
    // reached.
    mFileEnded = false;
}

// Overwrites mBuffer, so callers first check that mPos has reached its end. At the end of the file
// it leaves an empty buffer with mPos 0.
bool EncodingParser::Refill()
{
    if (!mFile || mFileEnded)
        return false;
    mBuffer.resize(kReadAhead);
    size_t n = fread(&mBuffer[0], 1, kReadAhead, mFile);
    mBuffer.resize(n);
    mPos = 0;
    if (n == 0) {
        mFileEnded = true;
        return false;
    }
    return true;
}

inline bool EncodingParser::ReadByte(unsigned char& byte)
{
    if (mPos >= mBuffer.size() && !Refill())
        return false;
    byte = static_cast<unsigned char>(mBuffer[mPos++]);
    return true;
}

bool EncodingParser::ReadTextByte(unsigned char& byte)
{
    if (!ReadByte(byte))
        return false;
    if (!FileRules())
        return true;
    if (byte == 0x1A) {
        // As in text mode, Ctrl-Z ends the file for good.
        mBuffer.clear();
        mPos = 0;
        mFileEnded = true;
        return false;
    }
    // In CR CR LF the first CR reads the second, puts it back and is delivered; the second then
    // folds into LF. Peeking with ReadByte means a 0x1A after a CR also goes back and ends the
    // input on the next read.
    if (byte == 0x0D) {
        unsigned char next;
        if (ReadByte(next)) {
            if (next == 0x0A)
                byte = 0x0A;
            else
                UnreadBytes(&next, 1);
        }
    }
    return true;
}

void EncodingParser::UnreadBytes(const unsigned char* bytes, size_t count)
{
    if (count == 0)
        return;
    if (mPos >= count) {
        mPos -= count;
        memcpy(&mBuffer[mPos], bytes, count);
    } else {
        // Needed when Refill has replaced the block the bytes came from, so there is no room in
        // front of mPos. The bytes are joined to the unread rest as a new buffer.
        mBuffer = std::string(reinterpret_cast<const char*>(bytes), count) + mBuffer.substr(mPos);
        mPos = 0;
    }
}

int EncodingParser::ReadUnit(wchar_t& unit, bool swap)
{
    unsigned char bytes[2];
    size_t n;
    if (mPos + 2 <= mBuffer.size()) {
        bytes[0] = static_cast<unsigned char>(mBuffer[mPos]);
        bytes[1] = static_cast<unsigned char>(mBuffer[mPos + 1]);
        mPos += 2;
        n = 2;
    } else {
        n = ReadBytes(bytes, 1, 2);
        if (n < 2)
            return static_cast<int>(n);
    }
    unit = static_cast<wchar_t>(bytes[0] | (bytes[1] << 8));
    if (swap)
        unit = Swap(unit);
    return 2;
}

long long EncodingParser::SourceLength()
{
    long long buffered = static_cast<long long>(mBuffer.size() - mPos);
    if (!mFile)
        return buffered;
    long long here = TellFile(mFile);
    if (here < 0 || SeekFile(mFile, 0, SEEK_END) != 0)
        return buffered;
    long long end = TellFile(mFile);
    // The position must be restored because Refill continues from it, right after the bytes held
    // in mBuffer.
    SeekFile(mFile, here, SEEK_SET);
    return end < here ? buffered : buffered + (end - here);
}

EncodingParser::GetCharResult EncodingParser::DecodeUTF8(wchar_t* out)
{
    static const unsigned int kLengthBits[4] = {0x00, 0xC0, 0xE0, 0xF0};
    static const unsigned int kMin[4] = {0x00, 0x80, 0x800, 0x10000};
    static const unsigned int kMax[4] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    for (;;) {
        unsigned char lead;
        if (!ReadTextByte(lead))
            return RESULT_END;
        if (lead >= 0x80 && lead <= 0xBF)
            return RESULT_INVALID_CHAR;
        int count = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 4;
        if (count > 3)
            return RESULT_INVALID_CHAR;
        unsigned int value = lead & ~kLengthBits[count];
        for (int i = 0; i < count; ++i) {
            unsigned char next;
            // The byte that breaks a sequence is consumed with it: C3 41 gives one invalid
            // character and no 'A'.
            if (!ReadTextByte(next) || next < 0x80 || next > 0xBF)
                return RESULT_INVALID_CHAR;
            value = value * 64 + (next & 0x3F);
        }
        // Rejects overlong forms, such as C0 80 with value 0 below 0x80, and values past U+10FFFF,
        // such as F4 90 80 80 with 0x110000.
        if (value < kMin[count] || value > kMax[count])
            return RESULT_INVALID_CHAR;
        if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
            return RESULT_INVALID_CHAR;
        if (mAtStart) {
            mAtStart = false;
            if (value == 0xFEFF)
                continue;
        }
        if (value > 0xFFFF) {
            // F0 9F 98 80 decodes to 0x1F600. Less 0x10000 that is 0xF600, whose upper bits 0x3D
            // give D83D and lower ten bits 0x200 give DE00.
            value -= 0x10000;
            *out = static_cast<wchar_t>(0xD800 + (value >> 10));
            mPushBack.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
        } else {
            *out = static_cast<wchar_t>(value);
        }
        return RESULT_OK;
    }
}

EncodingParser::GetCharResult EncodingParser::DecodeUTF16(wchar_t* out, int encoding)
{
    for (;;) {
        bool marks = encoding == ENCODING_UTF16;
        bool swap = marks ? mByteSwap : encoding == ENCODING_UTF16_BE;
        wchar_t unit;
        // Read unswapped so that the mark shows the order: bytes FE FF arrive as 0xFFFE and turn
        // on mByteSwap. With no mark it stays false, meaning little-endian.
        if (ReadUnit(unit, false) < 2)
            return RESULT_END;  // an odd last byte is dropped
        if (marks && mAtStart) {
            mAtStart = false;
            if (unit == 0xFEFF) {
                mByteSwap = false;
                continue;
            }
            if (unit == 0xFFFE) {
                mByteSwap = true;
                continue;
            }
        }
        if (swap)
            unit = Swap(unit);
        unsigned int u = static_cast<unsigned int>(unit) & 0xFFFF;
        if (u == 0x000D && FileRules()) {
            // Text-mode line ends, at the level of whole units.
            unsigned char bytes[2] = {0, 0};
            // Read as raw bytes so they can go back unchanged if they are not a line feed.
            size_t n = ReadBytes(bytes, 1, 2);
            wchar_t next = static_cast<wchar_t>(bytes[0] | (bytes[1] << 8));
            if (n == 2 && (swap ? Swap(next) : next) == 0x000A)
                unit = 0x000A;
            else
                UnreadBytes(bytes, n);
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            wchar_t low;
            if (ReadUnit(low, swap) < 2)
                return RESULT_INVALID_CHAR;
            unsigned int l = static_cast<unsigned int>(low) & 0xFFFF;
            // Both units are consumed, so D83D 0041 gives a single invalid character. A low
            // surrogate with no high one before it is not checked and passes through.
            if (l < 0xDC00 || l > 0xDFFF)
                return RESULT_INVALID_CHAR;
            mPushBack.push_back(low);
        }
        *out = unit;
        return RESULT_OK;
    }
}

}  // namespace ZestCommon
