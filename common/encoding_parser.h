#pragma once
// Character source beneath the XML readers: hands out UTF-16 code units from a file, a byte
// string or a wide string, with push-back. No Win32 here.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace ZestCommon {

class EncodingParser {
public:
    enum Encoding {
        ENCODING_ASCII = 0,     // one byte is one code unit
        ENCODING_UTF8 = 1,      // validating UTF-8
        ENCODING_UTF16 = 2,     // byte order from the mark, little-endian without one
        ENCODING_UTF16_LE = 3,  // fixed order, no mark handling
        ENCODING_UTF16_BE = 4,
    };
    enum GetCharResult {
        RESULT_OK = 0,
        RESULT_INVALID_CHAR = 1,
        RESULT_END = 2,
        RESULT_FAILURE = 3,
    };

    EncodingParser();
    // Chooses the decoder from a byte-order mark unless SetEncoding forced one.
    virtual void Init();
    virtual ~EncodingParser();
    // Forces a decoder (0-4) for the life of the instance; other values change nothing. Meant
    // before a source is set: characters already decoded ahead keep the decoder they had.
    virtual void SetEncoding(int encoding);
    virtual Encoding GetEncoding() const;
    // Files are read in binary; the 8-bit decoders still turn CR LF into LF and stop at a 0x1A
    // byte, the UTF-16 decoders turn the units 000D 000A into 000A. A mark at the start is skipped.
    virtual bool OpenFile(const std::string& path);
    virtual bool CloseFile();
    virtual bool EndOfFile();
    // The bytes are decoded as they are (no line-end folding; a mark is delivered as U+FEFF).
    virtual void SetStringSource(const std::string& bytes);
    // The bytes of a file already read: decoded under the file rules above, as OpenFile would.
    void SetFileSource(std::string bytes);
    // The characters come back exactly, without decoding.
    virtual void SetStringSource(const std::wstring& text);
    // Characters beyond U+FFFF arrive as a surrogate pair (two calls).
    virtual GetCharResult GetChar(wchar_t* out);
    virtual bool PutChar(wchar_t c);
    // Pushes the text back so that its first character is read next.
    virtual bool PutString(const std::wstring& text);

    // Reads up to count elements of elementSize bytes; returns the whole elements read. The bytes
    // are those not yet decoded: GetChar decodes a block ahead, so this is for a source read as
    // bytes from the start (or after ClearBuffers).
    size_t ReadBytes(void* buffer, size_t elementSize, size_t count);

protected:
    // Drops the buffered bytes and push-back (for a reader that repositions the file).
    void ClearBuffers();
    FILE* File() const { return mFile; }
    bool PushBackEmpty() const { return mPushBack.empty(); }

    // Decoded characters not yet handed out, read from mCharPos on after the push-back stack.
    // Readers scan them in place; RefillChars decodes the next block.
    std::vector<wchar_t> mChars;  // its size is capacity: the characters are [mCharPos, mCharEnd)
    size_t mCharPos = 0;
    size_t mCharEnd = 0;
    // RESULT_OK with characters at mCharPos; else RESULT_INVALID_CHAR or RESULT_END, reported
    // once (decoding goes on after an invalid character). Moves the push-back stack in first.
    GetCharResult RefillChars();
    // Puts text back in front of the characters not yet read.
    void UnreadChars(const wchar_t* text, size_t count);

private:
    bool Refill();
    bool ReadByte(unsigned char& byte);
    // A file byte as text mode would deliver it (CR LF folded, 0x1A ends the input).
    bool ReadTextByte(unsigned char& byte);
    void UnreadBytes(const unsigned char* bytes, size_t count);
    // 0: end, 1: one odd byte (dropped), 2: unit read.
    int ReadUnit(wchar_t& unit, bool swap);
    long long SourceLength();
    GetCharResult DecodeUTF8(wchar_t* out);
    GetCharResult DecodeUTF16(wchar_t* out, int order);
    // One character the slow way (refills, marks, pairs, line ends).
    GetCharResult DecodeOne(wchar_t* out);
    // Whole simple characters straight from the buffered bytes into mChars, up to `limit`.
    void DecodeRun(size_t limit);
    void AppendChar(wchar_t c);
    void DropDecoded();

    std::wstring mPushBack;  // last element is read first
    Encoding mEncoding = ENCODING_ASCII;
    bool mForced = false;
    bool mAtStart = false;
    bool mByteSwap = false;
    std::string mBuffer;  // undecoded bytes from mPos on
    size_t mPos = 0;
    FILE* mFile = nullptr;
    bool mFileBytes = false;  // mBuffer holds a whole file (SetFileSource)
    bool FileRules() const { return mFile || mFileBytes; }
    bool mFileEnded = false;  // the file has no more bytes (or a 0x1A was read)
    GetCharResult mCharStop = RESULT_OK;  // what ended the last decoded block
};

}  // namespace ZestCommon
