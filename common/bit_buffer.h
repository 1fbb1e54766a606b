#pragma once
// Append-then-read bit stream. Bit p lives in word p / 32 at bit 31 - p % 32, and bytes enter in
// groups of four as little-endian words: files written by the compiler tools rely on this layout
// bit for bit. No Win32 here.
#include <cstdint>
#include <new>
#include <string>

namespace ZestCommon {

// Raised when the buffer cannot grow.
class BitBufferAllocError : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Unable to allocate data"; }
};

class BitBuffer {
public:
    enum ReadMode {
        MODE_RAW = 0,
        MODE_COMPRESSED = 1,  // leading zero (or sign) bytes elided, one flag bit each
    };

    BitBuffer();
    ~BitBuffer();
    BitBuffer(const BitBuffer&) = delete;
    BitBuffer& operator=(const BitBuffer&) = delete;

    bool WriteBits(const void* source, unsigned bitCount);
    bool WriteBytes(const void* source, unsigned byteCount);
    // Room for bitCount more bits; throws BitBufferAllocError when it cannot grow.
    void Reserve(unsigned bitCount);

    bool ReadBit(unsigned char& bit);
    // False, consuming nothing, when fewer than bitCount bits are left.
    bool ReadBits(void* destination, unsigned bitCount);
    bool ReadBytes(void* destination, unsigned byteCount);
    // Bits already read stay consumed when this fails after its first flag bit.
    bool ReadCompressedBits(void* destination, unsigned bitCount, bool isSigned);
    bool ReadUInt16(uint16_t& value, ReadMode mode);
    bool ReadInt32(int32_t& value, ReadMode mode);
    bool ReadUInt32(uint32_t& value, ReadMode mode);
    // A compressed length, then the bytes (narrow) or little-endian units (wide). A length longer
    // than what is left fails before anything is allocated.
    bool ReadString(std::string& text);
    bool ReadWString(std::wstring& text);

    unsigned GetBitsLeft() const { return mWritePos - mReadPos; }
    static uint32_t SwapBytes32(uint32_t value);

private:
    void AppendBits(uint32_t value, unsigned count);  // low count bits, most significant first
    uint32_t TakeBits(unsigned count);                // caller checked that they are there
    bool ReadLength(uint32_t& length);

    uint32_t mInline = 0;
    uint32_t* mWords;
    unsigned mCapacity = 32;
    unsigned mWritePos = 0;
    unsigned mReadPos = 0;
};

}  // namespace ZestCommon
