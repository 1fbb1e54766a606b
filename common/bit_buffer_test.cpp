#include "common/bit_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZestCommon;

namespace {

// Bytes whose stream (after WriteBytes) is exactly the given bits: groups of four bytes enter as
// little-endian words read from the top bit down, a final short group byte by byte.
std::vector<unsigned char> StreamOf(const std::string& bits)
{
    std::vector<unsigned char> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    for (size_t g = 0; g + 4 <= bytes.size(); g += 4) {
        std::swap(bytes[g], bytes[g + 3]);
        std::swap(bytes[g + 1], bytes[g + 2]);
    }
    return bytes;
}

std::string Bits(unsigned value, int count)
{
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

TEST(BitBuffer, ReadsFromKnownStreams)
{
    enum Op { U16, I32, U32, STR, WSTR };
    struct Case {
        const char* name;
        std::string stream;  // bits in read order
        Op op;
        BitBuffer::ReadMode mode;
        bool ok;
        long long value;    // numeric results
        std::string text;   // string results (wide: each unit's low byte)
        unsigned bitsLeft;  // after the read
    };
    const Case cases[] = {
        {"raw u32, bytes 78 56 34 12", Bits(0x78563412, 32), U32, BitBuffer::MODE_RAW, true, 0x12345678, "", 0},
        {"compressed u32, three zero bytes elided", "01110" + Bits(5, 8), U32, BitBuffer::MODE_COMPRESSED, true, 5, "", 0},
        {"compressed u32, all elided, no end bit", "01111", U32, BitBuffer::MODE_COMPRESSED, true, 0, "", 0},
        {"compressed u32, nothing elided", "00" + Bits(0x04030201, 32), U32, BitBuffer::MODE_COMPRESSED, true,
         0x01020304, "", 0},
        {"compressed i32, all sign bytes", "11111", I32, BitBuffer::MODE_COMPRESSED, true, -1, "", 0},
        {"compressed i32, -2", "11110" + Bits(0xFE, 8), I32, BitBuffer::MODE_COMPRESSED, true, -2, "", 0},
        {"compressed u16, sign bit set fails", "1" + Bits(0, 16), U16, BitBuffer::MODE_COMPRESSED, false, 0, "", 16},
        {"compressed u16, one elided", "010" + Bits(0x7F, 8), U16, BitBuffer::MODE_COMPRESSED, true, 0x7F, "", 0},
        {"raw u16, high byte first", Bits(0x1234, 16), U16, BitBuffer::MODE_RAW, true, 0x1234, "", 0},
        {"raw u32 short of bits consumes nothing", Bits(1, 24), U32, BitBuffer::MODE_RAW, false, 0, "", 24},
        {"empty string takes only its length", "01111" + Bits(0x41, 8), STR, BitBuffer::MODE_RAW, true, 0, "", 8},
        // Length bytes are little-endian: 3 in the first byte, nothing elided.
        {"string of three", "00" + Bits(3, 32) + Bits(0x61, 8) + Bits(0x62, 8) + Bits(0x63, 8), STR,
         BitBuffer::MODE_RAW, true, 0, "abc", 0},
        {"string longer than the stream fails", "00" + Bits(1000, 32) + Bits(0x61, 8), STR, BitBuffer::MODE_RAW, false, 0,
         "", 8},
        {"huge string length fails", "00" + Bits(0xFFFFFFFF, 32), STR, BitBuffer::MODE_RAW, false, 0, "", 0},
        // Four bytes of units form one 32-bit group, so the stream holds them last byte first.
        {"wide string of two", "00" + Bits(2, 32) + Bits(0x00420041, 32), WSTR,
         BitBuffer::MODE_RAW, true, 0, "AB", 0},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = StreamOf(c.stream);
        BitBuffer buffer;
        ASSERT_TRUE(buffer.WriteBytes(bytes.data(), static_cast<unsigned>(bytes.size())));
        unsigned padding = static_cast<unsigned>(bytes.size() * 8 - c.stream.size());
        bool ok = false;
        long long value = 0;
        std::string text;
        switch (c.op) {
        case U16: {
            uint16_t v = 0;
            ok = buffer.ReadUInt16(v, c.mode);
            value = v;
            break;
        }
        case I32: {
            int32_t v = 0;
            ok = buffer.ReadInt32(v, c.mode);
            value = v;
            break;
        }
        case U32: {
            uint32_t v = 0;
            ok = buffer.ReadUInt32(v, c.mode);
            value = v;
            break;
        }
        case STR:
            ok = buffer.ReadString(text);
            break;
        case WSTR: {
            std::wstring w;
            ok = buffer.ReadWString(w);
            for (wchar_t ch : w)
                text += static_cast<char>(ch);
            break;
        }
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.name;
            EXPECT_EQ(text, c.text) << c.name;
        }
        EXPECT_EQ(buffer.GetBitsLeft(), c.bitsLeft + padding) << c.name;
    }
}

TEST(BitBuffer, ByteLayoutBitsAndGrowth)
{
    // Groups of four bytes enter as little-endian words; the short tail byte by byte.
    const unsigned char five[] = {1, 2, 3, 4, 5};
    BitBuffer buffer;
    buffer.WriteBytes(five, 5);
    std::string bits;
    unsigned char bit;
    while (buffer.ReadBit(bit))
        bits += bit ? '1' : '0';
    EXPECT_EQ(bits, "0000010000000011000000100000000100000101");

    BitBuffer eight;
    eight.WriteBytes(five, 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(eight.ReadBit(bit));
    EXPECT_FALSE(eight.ReadBit(bit));

    // Partial bytes take their low bits; reading back mirrors writing.
    BitBuffer mixed;
    const unsigned char three = 0x05;  // 101
    mixed.WriteBits(&three, 3);
    unsigned char back = 0;
    ASSERT_TRUE(mixed.ReadBits(&back, 3));
    EXPECT_EQ(back, 5);

    // Interleaved short writes and reads across many growths, with the read position at every
    // offset inside a word when the storage moves, keep every bit in order.
    BitBuffer big;
    std::string pending;  // bits written, not yet read
    unsigned seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = seed >> 8;
        unsigned count = 1 + r % 8;
        unsigned char b = static_cast<unsigned char>(r >> 4);
        if ((r >> 12) % 5 < 3) {
            big.WriteBits(&b, count);
            pending += Bits(b & ((1u << count) - 1), static_cast<int>(count));
        } else if (pending.size() >= count) {
            unsigned char got = 0;
            ASSERT_TRUE(big.ReadBits(&got, count));
            ASSERT_EQ(Bits(got, static_cast<int>(count)), pending.substr(0, count)) << round;
            pending.erase(0, count);
        } else {
            unsigned char got = 0;
            EXPECT_FALSE(big.ReadBits(&got, count));
        }
        ASSERT_EQ(big.GetBitsLeft(), pending.size());
    }
    EXPECT_EQ(BitBuffer::SwapBytes32(0x11223344), 0x44332211u);
}

TEST(BitBuffer, WriteReadRoundTripsAtEveryLength)
{
    // Any bit count written from bytes comes back into the same bytes.
    std::vector<unsigned char> src(77);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 37 + 11);
    for (unsigned n = 0; n <= src.size() * 8; n += 7) {
        BitBuffer buffer;
        unsigned char lead = 1;
        buffer.WriteBits(&lead, 3);  // the data starts off a word boundary
        buffer.WriteBits(src.data(), n);
        unsigned char skip;
        ASSERT_TRUE(buffer.ReadBits(&skip, 3));
        std::vector<unsigned char> dst((n + 7) / 8, 0);
        ASSERT_TRUE(buffer.ReadBits(dst.data(), n)) << n;
        EXPECT_EQ(buffer.GetBitsLeft(), 0u);
        for (unsigned i = 0; i < n / 8; ++i)
            ASSERT_EQ(dst[i], src[i]) << n << " byte " << i;
        if (n % 8) {
            EXPECT_EQ(dst[n / 8], src[n / 8] & ((1u << (n % 8)) - 1)) << n;
        }
    }
}

}  // namespace
