#pragma once
// Fields of any bit width packed into bytes and rendered as compact printable text. Bit k lives in
// byte k / 8 at bit k % 8 from the least significant end; values go in least significant bit first.
// No Win32 here.
#include <cstdint>
#include <string>
#include <vector>

#include "common/circular_buffer.h"

namespace ZestCommon {

class Message {
public:
    // The 64 characters of the text form, in order of their 6-bit values. Whoever reads the text
    // must use the same table. Every one of them is safe in a URL query without escaping.
    static const char kAlphabet[65];

    Message() = default;
    virtual ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // The low n bits of value; a field wider than 32 bits is the value zero-extended. Throws
    // std::length_error when the bit count would pass INT_MAX.
    void WriteBits(uint32_t value, int n);
    void WriteByte(unsigned char b);
    void WriteBytes(const void* bytes, int n);
    // The next n bits (at most the low 32 kept), stopping early at the end of the bytes. With
    // signExtend, a last bit read of 1 sets bits n to 31.
    int32_t ReadBits(int n, bool signExtend = false);

    // A first character 'A' + bit count % 6, then one alphabet character per 6 bits, the last group
    // padded with zero bits.
    std::string ToString();

    int GetBitCount() const { return mBitCount; }
    int GetReadPosition() const { return mReadPosition; }
    void SetReadPosition(int bit) { mReadPosition = bit < 0 ? 0 : bit; }
    std::vector<unsigned char> GetBytes() const;

private:
    void ReserveBits(long long n) const;

    CircularBuffer mBytes;
    int mReadPosition = 0;
    int mBitCount = 0;
};

}  // namespace ZestCommon
