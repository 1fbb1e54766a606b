// The framework's character source for description files: 16-bit code units from a file (ASCII,
// UTF-8 or UTF-16; characters beyond U+FFFF as surrogate pairs) or from a wide string, with a
// push-back stack.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace Zest {

class EncodingParser {
public:
    enum Encoding {
        ENCODING_ASCII = 0,
        ENCODING_UTF8 = 1,
        ENCODING_UTF16 = 2,  // byte order from the mark
        ENCODING_UTF16_LE = 3,
        ENCODING_UTF16_BE = 4,
    };
    enum GetCharResult {
        CHAR_OK = 0,
        CHAR_INVALID = 1,
        CHAR_END = 2,
        CHAR_NO_OUTPUT = 3,
    };

    EncodingParser();
    EncodingParser(const EncodingParser&) = delete;
    EncodingParser& operator=(const EncodingParser&) = delete;
    virtual ~EncodingParser();

    // 0-4 forces that decoder for every later file; other values change nothing.
    virtual void SetEncoding(int encoding);
    // Unless forced, the decoder comes from the byte-order mark (ASCII without one).
    virtual bool OpenFile(const std::string& path);
    virtual bool CloseFile();
    virtual bool AtEnd();
    // The text is read next, unit by unit, without decoding.
    virtual void SetSourceString(const std::wstring& text);
    virtual int GetChar(wchar_t* out);
    virtual bool PutBackChar(wchar_t c);
    virtual bool PutBackString(const std::wstring& text);

    int GetEncoding() const { return mEncoding; }

protected:
    // Last pushed unit at the back.
    std::vector<wchar_t> mPushBack;
    FILE* mFile = nullptr;
    bool mForced = false;
    bool mAtStart = false;
    bool mBigEndian = false;
    int mEncoding = ENCODING_UTF8;

private:
    // The file is read in binary: text mode would fold CR LF inside UTF-16 units. The 8-bit
    // decoders fold CR LF and stop at 0x1A themselves, as text mode would.
    bool ReadRawByte(unsigned char& byte);
    bool ReadTextByte(unsigned char& byte);
    bool ReadUnit16(bool bigEndian, unsigned& unit, bool& partial);
    int DecodeAscii(wchar_t* out);
    int DecodeUtf8(wchar_t* out);
    int DecodeUtf16(wchar_t* out, bool markHandling, bool bigEndian);

    std::vector<unsigned char> mBuffer;
    size_t mBufferPos = 0;
    size_t mBufferLen = 0;
    bool mEof = false;
    bool mHavePeeked = false;
    unsigned char mPeeked = 0;
    // The UTF-16 unit after a CR that was not an LF (or an odd byte in its place).
    bool mHavePeekedUnit = false;
    bool mPeekedUnitPartial = false;
    unsigned mPeekedUnit = 0;
};

}  // namespace Zest
