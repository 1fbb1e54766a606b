/*
 * Checks the bit packing from three sides: values written and read back, the exact bytes they
 * produce, and the text rendered from them. Most tests write fields into a fresh message and then
 * read from position zero, since writing does not move the read position. Expected bytes and
 * strings are spelled out by hand, so a write and a read that were wrong in the same way would
 * still be caught.
 */
#include "common/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace ZestCommon;

namespace {

// The low width bits set. Width 32 and up is a case of its own because shifting a 32-bit value by
// 32 is undefined; width 0 gives 0, which the offset 0 case below relies on.
uint32_t Mask(int width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

TEST(Message, FieldsOfEveryWidthReadBack)
{
    // Every width from 1 to 40 at every bit offset 0..7, each value with its top and bottom bits set.
    for (int width = 1; width <= 40; ++width) {
        for (int offset = 0; offset < 8; ++offset) {
            Message message;
            // Shifts the fields that follow off the byte boundary; with offset 0 nothing is
            // written.
            message.WriteBits(0x5A, offset);
            // All ones, only the end bits, a mixed pattern and zero. Past 32 bits the top bit of
            // the value is still bit 31, so the shift stops there.
            uint32_t values[] = {Mask(width), 1u | (1u << ((width > 32 ? 32 : width) - 1)),
                                 0x9E3779B9u & Mask(width), 0};
            for (uint32_t value : values)
                message.WriteBits(value, width);
            // A marker after the fields: it reads back as 3 only if the reads before it consumed
            // exactly as many bits as were written.
            message.WriteBits(0x3, 2);
            ASSERT_EQ(message.GetBitCount(), offset + 4 * width + 2);

            EXPECT_EQ(static_cast<uint32_t>(message.ReadBits(offset)), 0x5Au & Mask(offset));
            for (uint32_t value : values)
                EXPECT_EQ(static_cast<uint32_t>(message.ReadBits(width)), value & Mask(width))
                    << "width " << width << " offset " << offset;
            EXPECT_EQ(message.ReadBits(2), 3);
        }
    }
}

TEST(Message, WiderThan32BitsIsZeroExtended)
{
    Message message;
    message.WriteBits(0xFFFFFFFFu, 40);
    message.WriteBits(1, 1);
    // The 40-bit field fills five bytes, the fifth with zeros, so the single bit opens a sixth.
    EXPECT_EQ(message.GetBytes(), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}));
    // A read wider than 32 bits keeps the low 32 and consumes them all.
    EXPECT_EQ(static_cast<uint32_t>(message.ReadBits(40)), 0xFFFFFFFFu);
    EXPECT_EQ(message.ReadBits(1), 1);
}

TEST(Message, BitAndByteLayout)
{
    Message message;
    message.WriteBits(5, 3);
    message.WriteByte(0xFF);
    EXPECT_EQ(message.GetBitCount(), 11);
    // 5 takes bits 0 to 2, the low five ones of 0xFF fill the first byte (0x05 | 0xF8 = 0xFD), and
    // the other three start the second as 0x07.
    EXPECT_EQ(message.GetBytes(), (std::vector<unsigned char>{0xFD, 0x07}));

    Message aligned;
    aligned.WriteBits(0x7F, 7);
    aligned.WriteBits(0, 1);
    EXPECT_EQ(aligned.GetBytes(), (std::vector<unsigned char>{0x7F}));
    aligned.WriteBits(1, 1);  // starts a new byte
    EXPECT_EQ(aligned.GetBytes(), (std::vector<unsigned char>{0x7F, 0x01}));

    // Bytes at a boundary go in whole; off a boundary each is split across two bytes.
    const unsigned char data[] = {0x12, 0x34, 0xAB};
    Message whole;
    whole.WriteBytes(data, 3);
    EXPECT_EQ(whole.GetBytes(), (std::vector<unsigned char>{0x12, 0x34, 0xAB}));
    Message shifted;
    shifted.WriteBits(1, 4);
    shifted.WriteBytes(data, 3);
    EXPECT_EQ(shifted.GetBitCount(), 28);
    // Each byte is split into halves: 1 and the low half of 0x12 give 0x21, its high half and the
    // low half of 0x34 give 0x41, and so on, until the high half of 0xAB is left alone as 0x0A.
    EXPECT_EQ(shifted.GetBytes(), (std::vector<unsigned char>{0x21, 0x41, 0xB3, 0x0A}));
    EXPECT_EQ(shifted.ReadBits(4), 1);
    for (unsigned char b : data)
        EXPECT_EQ(shifted.ReadBits(8), b);
}

TEST(Message, ReadBitsSignExtendsAndStopsAtTheEnd)
{
    Message message;
    message.WriteBits(0xD, 4);  // bits in reading order: 1, 0, 1, 1
    // The last bit read is 1, so bits 4 to 31 are set: 13 - 16 = -3.
    EXPECT_EQ(message.ReadBits(4, true), -3);
    message.SetReadPosition(0);
    EXPECT_EQ(message.ReadBits(4, false), 13);
    message.SetReadPosition(0);
    EXPECT_EQ(message.ReadBits(3, true), -3);  // 1, 0, 1: ...11101
    message.SetReadPosition(0);
    EXPECT_EQ(message.ReadBits(3, false), 5);

    // Only the unwritten rest of the last byte is left: zeros, then nothing at all.
    message.SetReadPosition(4);
    EXPECT_EQ(message.ReadBits(10), 0);
    // Ten bits were asked for but four were left, so the position stops at the end of the byte.
    EXPECT_EQ(message.GetReadPosition(), 8);
    // With no bit read there is no sign to extend, so the result is 0.
    EXPECT_EQ(message.ReadBits(5, true), 0);

    Message full;
    full.WriteBits(0x80000000u, 32);
    // A 32-bit field already fills the result, so sign extension has nothing to add.
    EXPECT_EQ(static_cast<uint32_t>(full.ReadBits(32, true)), 0x80000000u);
}

TEST(Message, TextForm)
{
    // The first character of each text is the bit count % 6: both game data cases have 46 bits, so
    // 'E' (4) and then eight groups, the last holding four bits.
    struct Case {
        const char* name;
        void (*build)(Message&);
        const char* text;
    } cases[] = {
        {"empty", [](Message&) {}, "A"},
        // 5 in 3 bits, then 0xFF: bits 1,0,1,1,1,1 | 1,1,1,1,1 (+ one pad bit): 61, 31.
        {"odd", [](Message& m) { m.WriteBits(5, 3); m.WriteByte(0xFF); }, "F9f"},
        {"six zero bits", [](Message& m) { m.WriteBits(0, 6); }, "AA"},
        {"one bit", [](Message& m) { m.WriteBits(1, 1); }, "BB"},
        {"twelve ones", [](Message& m) { m.WriteBits(0xFFF, 12); }, "A__"},
        {"each value once", [](Message& m) { for (uint32_t v = 0; v < 64; ++v) m.WriteBits(v, 6); },
         "AABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
        // The game-data layout: version 1 in 10 bits, 2 + 1 + 1 zero bits, 32 bits of minutes.
        {"game data, no minutes",
         [](Message& m) { m.WriteBits(1, 10); m.WriteBits(0, 2); m.WriteBits(0, 1); m.WriteBits(0, 1);
                          m.WriteBits(0, 32); }, "EBAAAAAAA"},
        // Outcome 3 sets bits 10 and 11 (48); the cursor bit 12 and minutes 2 (bit 15) make 9.
        {"game data, outcome and minutes",
         [](Message& m) { m.WriteBits(1, 10); m.WriteBits(3, 2); m.WriteBits(1, 1); m.WriteBits(0, 1);
                          m.WriteBits(2, 32); }, "EBwJAAAAA"},
    };
    for (const Case& c : cases) {
        Message message;
        c.build(message);
        EXPECT_EQ(message.ToString(), c.text) << c.name;
    }
}

TEST(Message, TextFormLeavesTheReadPosition)
{
    Message message;
    message.WriteBits(0x2A5, 10);
    EXPECT_EQ(message.ReadBits(3), 5);
    std::string first = message.ToString();
    EXPECT_EQ(message.GetReadPosition(), 3);
    EXPECT_EQ(message.ToString(), first);
    // 0x2A5 is 1010100101 in binary: the first read took the low 101, and the other seven bits
    // must still come next after two renderings.
    EXPECT_EQ(message.ReadBits(7), 0x2A5 >> 3);
}

TEST(Message, AlphabetIsSixtyFourDistinctPrintables)
{
    // The range leaves out the terminating null, the 65th element of the array.
    std::set<char> seen(Message::kAlphabet, Message::kAlphabet + 64);
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(strlen(Message::kAlphabet), 64u);
    for (char c : seen)
        EXPECT_TRUE(c > ' ' && c < 127) << int(c);
}

TEST(Message, LongMessagesGrowTheirStorage)
{
    Message message;
    // Three bits first, so that the bulk write below goes byte by byte across boundaries.
    message.WriteBits(1, 3);
    std::vector<unsigned char> data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 13);
    message.WriteBytes(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(message.GetBitCount(), 3 + 8 * 20000);
    EXPECT_EQ(message.ReadBits(3), 1);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(message.ReadBits(8), data[i]) << i;
    // One leading character plus the groups, rounded up by the + 5: 160003 bits make 26668.
    EXPECT_EQ(message.ToString().size(), 1u + (3 + 8 * 20000 + 5) / 6);
}

}  // namespace
