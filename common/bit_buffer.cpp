/*
 * Keeps a queue of bits in 32-bit words, filled and drained from each word's top bit down. Writes
 * go through WriteBits, which reserves room and then appends; reads first compare their size with
 * the bits left and then take them. The typed reads collect bytes in a small array and assemble
 * the value from it. The read position stays at or below the write position, and that at or below
 * the capacity. Both move forward until Reserve drops the words already read and shifts them back
 * together.
 */
#include "common/bit_buffer.h"

#include <cstring>

namespace ZestCommon {

// Starts on the word inside the object, so the first 32 bits need no heap allocation. The
// destructor and Reserve compare against its address to know whether there is anything to delete.
BitBuffer::BitBuffer() : mWords(&mInline) {}

BitBuffer::~BitBuffer()
{
    if (mWords != &mInline)
        delete[] mWords;
}

void BitBuffer::Reserve(unsigned bitCount)
{
    // The sum is taken in 64 bits because it could wrap in 32 and look as if it fitted.
    if (uint64_t(mWritePos) + bitCount <= mCapacity)
        return;
    uint64_t used = uint64_t(mWritePos) + bitCount - mReadPos;
    // Doubling alone can fall short of the bits that sit before the read position in its word.
    uint64_t need = used + mReadPos % 32;
    // With 32 bits written, 31 read and 1 more wanted, used is 2 and need is 33. Doubling gives 4
    // bits, or one word, which is too short; need gives two.
    uint64_t words64 = ((2 * used > need ? 2 * used : need) + 31) / 32;
    // Positions are kept in 32 bits: a larger stream cannot be held.
    if (words64 * 32 > 0xFFFFFFFFull)
        throw BitBufferAllocError();
    unsigned words = static_cast<unsigned>(words64);
    // Allocation comes before any member changes, so a failure leaves the stream as it was.
    uint32_t* grown = new (std::nothrow) uint32_t[words];
    if (!grown)
        throw BitBufferAllocError();
    memset(grown, 0, sizeof(uint32_t) * words);
    // Whole words in front of the read position are dropped. Reading at 70 and writing at 100
    // copies words 2 and 3, and the positions become 6 and 36.
    unsigned first = mReadPos / 32;
    unsigned last = mWritePos == 0 ? 0 : (mWritePos - 1) / 32;
    if (mWritePos > first * 32)
        memcpy(grown, mWords + first, sizeof(uint32_t) * (last - first + 1));
    mReadPos -= first * 32;
    mWritePos -= first * 32;
    if (mWords != &mInline)
        delete[] mWords;
    mWords = grown;
    mCapacity = words * 32;
}

// Needs room reserved beforehand, as it does not check the capacity.
void BitBuffer::AppendBits(uint32_t value, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        uint32_t& word = mWords[mWritePos / 32];
        uint32_t mask = 1u << (31 - mWritePos % 32);
        if ((value >> i) & 1)
            word |= mask;
        else
            word &= ~mask;
        ++mWritePos;
    }
}

uint32_t BitBuffer::TakeBits(unsigned count)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value = (value << 1) | ((mWords[mReadPos / 32] >> (31 - mReadPos % 32)) & 1);
        ++mReadPos;
    }
    return value;
}

bool BitBuffer::WriteBits(const void* source, unsigned bitCount)
{
    Reserve(bitCount);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    unsigned left = bitCount;
    while (left >= 32) {
        // The fourth byte supplies the top bits and so enters the stream first: bytes 1, 2, 3, 4
        // are stored in the order 4, 3, 2, 1.
        AppendBits(uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24, 32);
        s += 4;
        left -= 32;
    }
    while (left > 0) {
        unsigned e = left < 8 ? left : 8;
        // A final partial byte gives its low bits: 3 bits of 0x05 enter as 101.
        AppendBits(*s++ & ((1u << e) - 1), e);
        left -= e;
    }
    return true;
}

bool BitBuffer::WriteBytes(const void* source, unsigned byteCount)
{
    // The bit count must fit 32 bits, or the multiplication below would wrap and write too little.
    if (uint64_t(byteCount) * 8 > 0xFFFFFFFFull)
        throw BitBufferAllocError();
    return WriteBits(source, byteCount * 8);
}

bool BitBuffer::ReadBit(unsigned char& bit)
{
    if (GetBitsLeft() == 0)
        return false;
    bit = static_cast<unsigned char>(TakeBits(1));
    return true;
}

// Mirrors WriteBits, including its groups of four, so data must be read with the same grouping it
// was written with. Four bytes written in one call and read back one at a time come out in reverse
// order.
bool BitBuffer::ReadBits(void* destination, unsigned bitCount)
{
    if (GetBitsLeft() < bitCount)
        return false;
    unsigned char* d = static_cast<unsigned char*>(destination);
    unsigned left = bitCount;
    while (left >= 32) {
        uint32_t v = TakeBits(32);
        d[0] = static_cast<unsigned char>(v);
        d[1] = static_cast<unsigned char>(v >> 8);
        d[2] = static_cast<unsigned char>(v >> 16);
        d[3] = static_cast<unsigned char>(v >> 24);
        d += 4;
        left -= 32;
    }
    while (left > 0) {
        unsigned e = left < 8 ? left : 8;
        *d++ = static_cast<unsigned char>(TakeBits(e));
        left -= e;
    }
    return true;
}

bool BitBuffer::ReadBytes(void* destination, unsigned byteCount)
{
    if (uint64_t(byteCount) * 8 > GetBitsLeft())
        return false;
    return ReadBits(destination, byteCount * 8);
}

// The first bit gives the fill byte, 0x00 or 0xFF. Each following 1 stands for one whole fill
// byte, a 0 ends the flags, and the remaining bits follow raw. For 32 bits, 01110 and then
// 00000101 yields the bytes 0, 0, 0, 5.
bool BitBuffer::ReadCompressedBits(void* destination, unsigned bitCount, bool isSigned)
{
    // Values of up to 8 bits carry no flags at all.
    if (bitCount <= 8)
        return ReadBits(destination, bitCount);
    unsigned char* d = static_cast<unsigned char*>(destination);
    unsigned char bit;
    if (!ReadBit(bit))
        return false;
    if (!isSigned && bit)
        return false;
    unsigned char fill = bit ? 0xFF : 0x00;
    unsigned wanted = bitCount;
    while (wanted > 0) {
        if (!ReadBit(bit))
            return false;
        if (!bit)
            break;
        *d++ = fill;
        // Reaching 0 means every byte was elided. No closing 0 flag is expected then, and the
        // ReadBits below succeeds without taking anything.
        wanted = wanted > 8 ? wanted - 8 : 0;
    }
    return ReadBits(d, wanted);
}

bool BitBuffer::ReadUInt16(uint16_t& value, ReadMode mode)
{
    unsigned char d[2] = {0, 0};
    bool ok = mode == MODE_RAW ? ReadBits(d, 16) : mode == MODE_COMPRESSED ? ReadCompressedBits(d, 16, false) : false;
    if (!ok)
        return false;
    // The first byte is the high one, which lets the compressed form elide the leading zeros of
    // small values. The caller's value is untouched on failure.
    value = static_cast<uint16_t>(d[0] << 8 | d[1]);
    return true;
}

bool BitBuffer::ReadUInt32(uint32_t& value, ReadMode mode)
{
    unsigned char d[4] = {0, 0, 0, 0};
    bool ok = mode == MODE_RAW ? ReadBits(d, 32) : mode == MODE_COMPRESSED ? ReadCompressedBits(d, 32, false) : false;
    if (!ok)
        return false;
    value = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
    return true;
}

bool BitBuffer::ReadInt32(int32_t& value, ReadMode mode)
{
    unsigned char d[4] = {0, 0, 0, 0};
    bool ok = mode == MODE_RAW ? ReadBits(d, 32) : mode == MODE_COMPRESSED ? ReadCompressedBits(d, 32, true) : false;
    if (!ok)
        return false;
    value = static_cast<int32_t>(uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3]);
    return true;
}

bool BitBuffer::ReadLength(uint32_t& length)
{
    unsigned char d[4] = {0, 0, 0, 0};
    if (!ReadCompressedBits(d, 32, false))
        return false;
    // Unlike the integers above, the first byte is the low one. A length of 3 therefore elides
    // nothing and takes 34 bits, while 0 takes 5.
    length = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    return true;
}

bool BitBuffer::ReadString(std::string& text)
{
    text.clear();
    uint32_t length;
    if (!ReadLength(length) || uint64_t(length) * 8 > GetBitsLeft())
        return false;
    // The piece size is a multiple of four, so reading in pieces keeps the same 32-bit groups as
    // one long read.
    unsigned char piece[256];
    while (length > 0) {
        unsigned n = length < 256 ? length : 256;
        if (!ReadBytes(piece, n))
            return false;
        text.append(reinterpret_cast<const char*>(piece), n);
        length -= n;
    }
    return true;
}

bool BitBuffer::ReadWString(std::wstring& text)
{
    text.clear();
    uint32_t length;
    if (!ReadLength(length) || uint64_t(length) * 16 > GetBitsLeft())
        return false;
    // Holds 256 two-byte units, again a multiple of four bytes.
    unsigned char piece[512];
    while (length > 0) {
        unsigned n = length < 256 ? length : 256;
        if (!ReadBytes(piece, n * 2))
            return false;
        for (unsigned i = 0; i < n; ++i)
            text += static_cast<wchar_t>(piece[2 * i] | piece[2 * i + 1] << 8);
        length -= n;
    }
    return true;
}

uint32_t BitBuffer::SwapBytes32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace ZestCommon
