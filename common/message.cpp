/*
 * Packs values into a growing byte buffer, lowest bit first, and reads them back or renders them
 * as text. Writers append at the bit count while reads move a separate position, so the two can be
 * mixed. The buffer holds just enough bytes for the bit count, with the unused bits of the last
 * byte zero: writers OR new bits into them.
 */
#include "common/message.h"

#include <climits>
#include <stdexcept>

namespace ZestCommon {

const char Message::kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void Message::ReserveBits(long long n) const
{
    // Subtracting from INT_MAX keeps the check itself from overflowing. Writers call this before
    // touching the buffer, so a refused write leaves the message unchanged.
    if (n > INT_MAX - mBitCount)
        throw std::length_error("message too long");
}

void Message::WriteBits(uint32_t value, int n)
{
    if (n <= 0)
        return;
    ReserveBits(n);
    for (int i = 0; i < n; ++i) {
        if (mBitCount % 8 == 0) {
            unsigned char zero = 0;
            mBytes.Write(&zero, 1);
        }
        if (i < 32 && ((value >> i) & 1))
            mBytes.At(mBitCount / 8) |= static_cast<unsigned char>(1u << (mBitCount % 8));
        ++mBitCount;
    }
}

void Message::WriteByte(unsigned char b)
{
    ReserveBits(8);
    int shift = mBitCount % 8;
    if (shift == 0) {
        mBytes.Write(&b, 1);
    } else {
        // With shift 3, 0xFF leaves its low five bits here as 0xF8 and its high three in a new
        // byte as 0x07.
        mBytes.At(mBitCount / 8) |= static_cast<unsigned char>(b << shift);
        unsigned char rest = static_cast<unsigned char>(b >> (8 - shift));
        mBytes.Write(&rest, 1);
    }
    mBitCount += 8;
}

void Message::WriteBytes(const void* bytes, int n)
{
    if (bytes == nullptr || n <= 0)
        return;
    ReserveBits(8LL * n);
    if (mBitCount % 8 == 0) {
        mBytes.Write(bytes, n);
        mBitCount += 8 * n;
        return;
    }
    const unsigned char* source = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < n; ++i)
        WriteByte(source[i]);
}

int32_t Message::ReadBits(int n, bool signExtend)
{
    uint32_t result = 0;
    long long end = 8LL * mBytes.GetSize();
    int lastBit = 0;
    for (int i = 0; i < n && mReadPosition < end; ++i) {
        lastBit = (mBytes.At(mReadPosition / 8) >> (mReadPosition % 8)) & 1;
        if (i < 32 && lastBit)
            result |= 1u << i;
        ++mReadPosition;
    }
    // A last bit of 1 means something was read, so n is 1 to 31 here and the shift is defined.
    if (signExtend && lastBit && n < 32)
        result |= ~0u << n;
    return static_cast<int32_t>(result);
}

std::string Message::ToString()
{
    int saved = mReadPosition;
    mReadPosition = 0;
    std::string text;
    text.reserve(1 + (mBitCount / 6) + 1);
    text += static_cast<char>('A' + mBitCount % 6);
    // Eleven bits make two groups; the second takes its missing bit from the zero rest of the last
    // byte.
    for (int i = 0; i < mBitCount / 6 + (mBitCount % 6 != 0); ++i)
        text += kAlphabet[ReadBits(6) & 63];
    mReadPosition = saved;
    return text;
}

std::vector<unsigned char> Message::GetBytes() const
{
    std::vector<unsigned char> bytes(mBytes.GetSize());
    for (int i = 0; i < mBytes.GetSize(); ++i)
        bytes[i] = mBytes.At(i);
    return bytes;
}

}  // namespace ZestCommon
