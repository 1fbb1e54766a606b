/*
 * Turns a file's bytes into 16-bit units, one per GetChar call, with mPushBack read before the
 * file. Opening a file picks the decoder, from the byte-order mark unless SetEncoding forced one,
 * and GetChar sends the call to it. The ASCII and UTF-8 decoders take bytes through ReadTextByte,
 * the UTF-16 one takes whole units through ReadUnit16, and both paths draw on the buffer in
 * ReadRawByte. Looking past a CR leaves a byte or unit in a peek slot that the next read takes
 * first.
 */
#include "framework/encoding_parser.h"

namespace Zest {

namespace {

const size_t kReadChunk = 64 * 1024;

}  // namespace

EncodingParser::EncodingParser() = default;

EncodingParser::~EncodingParser()
{
    if (mFile != nullptr)
        std::fclose(mFile);
}

void EncodingParser::SetEncoding(int encoding)
{
    // A value out of range returns before mForced is set, so detection from the mark stays on.
    if (encoding < ENCODING_ASCII || encoding > ENCODING_UTF16_BE)
        return;
    mEncoding = encoding;
    mForced = true;
}

bool EncodingParser::OpenFile(const std::string& path)
{
    // Closing first means a failed open leaves no file at all, not the previous one. Units in
    // mPushBack survive both closing and opening.
    CloseFile();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    mFile = file;
    mBufferPos = mBufferLen = 0;
    mEof = false;
    mHavePeeked = false;
    mHavePeekedUnit = mPeekedUnitPartial = false;
    if (!mForced) {
        unsigned char mark[3] = {0, 0, 0};
        const size_t got = std::fread(mark, 1, 3, mFile);
        mEncoding = ENCODING_ASCII;
        if (got >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)))
            mEncoding = ENCODING_UTF16;
        else if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
            mEncoding = ENCODING_UTF8;
        // The decoders see the mark themselves.
        if (std::fseek(mFile, 0, SEEK_SET) != 0) {
            CloseFile();
            return false;
        }
    }
    mAtStart = true;
    // The first unit of a UTF-16 file is read as little-endian, and that order stays when there is
    // no mark.
    mBigEndian = false;
    return true;
}

bool EncodingParser::CloseFile()
{
    if (mFile == nullptr)
        return false;
    std::fclose(mFile);
    mFile = nullptr;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
    mBufferPos = mBufferLen = 0;
    mEof = false;
    mHavePeeked = false;
    mHavePeekedUnit = mPeekedUnitPartial = false;
    return true;
}

bool EncodingParser::AtEnd()
{
    if (!mPushBack.empty() || mHavePeekedUnit || mPeekedUnitPartial)
        return false;
    if (mFile == nullptr)
        return true;
    // mEof turns true only when a read finds nothing or meets 0x1A, so after the last character
    // this can stay false until one more GetChar returns CHAR_END.
    return mEof;
}

void EncodingParser::SetSourceString(const std::wstring& text)
{
    // Stored in reverse, since GetChar takes from the back: abc is kept as c, b, a. Units pushed
    // back earlier are dropped.
    mPushBack.assign(text.rbegin(), text.rend());
}

int EncodingParser::GetChar(wchar_t* out)
{
    if (out == nullptr)
        return CHAR_NO_OUTPUT;
    if (!mPushBack.empty()) {
        *out = mPushBack.back();
        mPushBack.pop_back();
        return CHAR_OK;
    }
    if (mFile == nullptr || (mEof && !mHavePeekedUnit && !mPeekedUnitPartial))
        return CHAR_END;
    switch (mEncoding) {
    case ENCODING_ASCII:
        return DecodeAscii(out);
    case ENCODING_UTF8:
        return DecodeUtf8(out);
    case ENCODING_UTF16:
        return DecodeUtf16(out, true, mBigEndian);
    case ENCODING_UTF16_LE:
        return DecodeUtf16(out, false, false);
    case ENCODING_UTF16_BE:
        return DecodeUtf16(out, false, true);
    default:
        return CHAR_END;
    }
}

bool EncodingParser::PutBackChar(wchar_t c)
{
    mPushBack.push_back(c);
    return true;
}

bool EncodingParser::PutBackString(const std::wstring& text)
{
    mPushBack.insert(mPushBack.end(), text.rbegin(), text.rend());
    return true;
}

bool EncodingParser::ReadRawByte(unsigned char& byte)
{
    if (mHavePeeked) {
        mHavePeeked = false;
        byte = mPeeked;
        return true;
    }
    if (mFile == nullptr || mEof)
        return false;
    if (mBufferPos >= mBufferLen) {
        if (mBuffer.size() < kReadChunk)
            mBuffer.resize(kReadChunk);
        mBufferLen = std::fread(mBuffer.data(), 1, mBuffer.size(), mFile);
        mBufferPos = 0;
        if (mBufferLen == 0) {
            mEof = true;
            return false;
        }
    }
    byte = mBuffer[mBufferPos++];
    return true;
}

bool EncodingParser::ReadTextByte(unsigned char& byte)
{
    if (!ReadRawByte(byte))
        return false;
    // Setting mEof makes the end lasting: bytes after 0x1A stay unread in the buffer.
    if (byte == 0x1A) {
        mEof = true;
        mHavePeeked = false;
        return false;
    }
    // CR LF becomes one LF. After a lone CR the next byte waits in mPeeked, still raw, so that a
    // second CR or a 0x1A gets its own handling when its turn comes.
    if (byte == '\r') {
        unsigned char next;
        if (ReadRawByte(next)) {
            if (next == '\n') {
                byte = '\n';
            } else {
                mPeeked = next;
                mHavePeeked = true;
            }
        }
    }
    return true;
}

int EncodingParser::DecodeAscii(wchar_t* out)
{
    unsigned char b;
    if (!ReadTextByte(b))
        return CHAR_END;
    *out = static_cast<wchar_t>(b);
    return CHAR_OK;
}

int EncodingParser::DecodeUtf8(wchar_t* out)
{
    // Smallest value allowed for each count of continuation bytes: C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    static const unsigned kMin[4] = {0x00, 0x80, 0x800, 0x10000};
    for (;;) {
        unsigned char lead;
        if (!ReadTextByte(lead))
            return CHAR_END;
        unsigned value;
        int more;
        if (lead < 0x80) {
            value = lead;
            more = 0;
        } else if (lead < 0xC0) {
            return CHAR_INVALID;
        } else if (lead < 0xE0) {
            value = lead & 0x1F;
            more = 1;
        } else if (lead < 0xF0) {
            value = lead & 0x0F;
            more = 2;
        } else if (lead < 0xF8) {
            value = lead & 0x07;
            more = 3;
        } else {
            return CHAR_INVALID;  // 5- and 6-byte forms lie beyond U+10FFFF
        }
        for (int i = 0; i < more; ++i) {
            unsigned char cont;
            if (!ReadTextByte(cont) || (cont & 0xC0) != 0x80)
                return CHAR_INVALID;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            value = (value << 6) | (cont & 0x3F);
        }
        if (value < kMin[more] || value > 0x10FFFF)
            return CHAR_INVALID;
        if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
            return CHAR_INVALID;
        if (mAtStart) {
            // Only the very first character may be a mark.
            mAtStart = false;
            if (value == 0xFEFF)
                continue;
        }
        // U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00. The low half goes
        // out on the next GetChar.
        if (value > 0xFFFF) {
            value -= 0x10000;
            *out = static_cast<wchar_t>(0xD800 + (value >> 10));
            mPushBack.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
        } else {
            *out = static_cast<wchar_t>(value);
        }
        return CHAR_OK;
    }
}

// When this returns false, partial tells a single leftover byte from a plain end of file.
bool EncodingParser::ReadUnit16(bool bigEndian, unsigned& unit, bool& partial)
{
    partial = false;
    if (mPeekedUnitPartial) {
        mPeekedUnitPartial = false;
        partial = true;
        return false;
    }
    if (mHavePeekedUnit) {
        mHavePeekedUnit = false;
        unit = mPeekedUnit;
        return true;
    }
    unsigned char b0, b1;
    if (!ReadRawByte(b0))
        return false;
    if (!ReadRawByte(b1)) {
        partial = true;
        return false;
    }
    unit = bigEndian ? (static_cast<unsigned>(b0) << 8) | b1 : (static_cast<unsigned>(b1) << 8) | b0;
    return true;
}

int EncodingParser::DecodeUtf16(wchar_t* out, bool markHandling, bool bigEndian)
{
    unsigned unit;
    bool partial;
    if (!ReadUnit16(bigEndian, unit, partial))
        return partial ? CHAR_INVALID : CHAR_END;
    if (markHandling && mAtStart) {
        mAtStart = false;
        // FE FF read as little-endian shows up as 0xFFFE, which switches mBigEndian for this call
        // and the later ones.
        if (unit == 0xFEFF || unit == 0xFFFE) {
            mBigEndian = unit == 0xFFFE;
            bigEndian = mBigEndian;
            if (!ReadUnit16(bigEndian, unit, partial))
                return partial ? CHAR_INVALID : CHAR_END;
        }
    }
    if (unit == 0x000D) {
        // Text-mode line ends, at the level of whole units.
        unsigned next;
        if (ReadUnit16(bigEndian, next, partial)) {
            if (next == 0x000A) {
                unit = 0x000A;
            } else {
                mPeekedUnit = next;
                mHavePeekedUnit = true;
            }
        } else if (partial) {
            // The CR goes out now, and the odd byte is reported as CHAR_INVALID on the next call.
            mPeekedUnitPartial = true;
        }
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned second;
        if (!ReadUnit16(bigEndian, second, partial) || second < 0xDC00 || second > 0xDFFF)
            return CHAR_INVALID;
        // GetChar runs a decoder only when mPushBack is empty, so the low half is the next unit
        // out.
        mPushBack.push_back(static_cast<wchar_t>(second));
    }
    *out = static_cast<wchar_t>(unit);
    return CHAR_OK;
}

}  // namespace Zest
