// WAVE chunks, Sun audio headers and mu-law samples read from bytes in memory, hostile layouts
// included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/sound_file.h"

using namespace Zest;

namespace {

// These builders write the byte orders out by hand rather than sharing the reader's helpers, so a
// mistake on one side does not cancel out on the other.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be32(uint32_t v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// The size field is taken from the body, so chunks made here are consistent; the cases that need a
// lying size spell out the id and size themselves.
std::string Chunk(const std::string& id, const std::string& body) { return id + Le32(uint32_t(body.size())) + body; }
// Gives a 16-byte body, 24 bytes with its chunk header. The byte rate and block alignment are
// filled in for a well-formed file, but ScanWaveFile does not read them.
std::string Fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits)
{
    unsigned align = bits * channels / 8;
    return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}
// The RIFF size covers the \"WAVE\" tag as well, hence the 4 added.
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }

bool Scan(const std::string& bytes, WaveLayout* layout, const DependencyCheck& check = nullptr)
{
    // The source only points into the string, so the bytes must outlive it; the scan finishes
    // before this function returns.
    MemorySoundSource source(bytes.data(), bytes.size());
    return ScanWaveFile(source, check, layout);
}

TEST(WaveScan, FindsFormatAndDataPastOtherChunks)
{
    std::string data(400, '\x11');
    // The LIST chunk has to be stepped over to reach the format, and the scan returns at \"data\"
    // without looking at the junk after it.
    std::string file = Riff(Chunk("LIST", "INFOsome") + Fmt(1, 2, 44100, 16) + Chunk("data", data) + Chunk("junk", "x"));
    WaveLayout layout;
    ASSERT_TRUE(Scan(file, &layout));
    EXPECT_EQ(layout.format.channels, 2);
    EXPECT_EQ(layout.format.sampleRate, 44100);
    EXPECT_EQ(layout.format.bitsPerSample, 16);
    // RIFF header 12, LIST chunk 8 + 8, format chunk 8 + 16, then the data chunk's own 8-byte
    // header: the samples start at 60.
    EXPECT_EQ(layout.dataOffset, 12u + 16 + 24 + 8);
    EXPECT_EQ(layout.dataSize, 400u);

    // Data before any format chunk plays with the defaults: mono, 22050 Hz, 16 bits.
    ASSERT_TRUE(Scan(Riff(Chunk("data", data)), &layout));
    EXPECT_EQ(layout.format.channels, 1);
    EXPECT_EQ(layout.format.sampleRate, 22050);
    EXPECT_EQ(layout.format.bitsPerSample, 16);
}

TEST(WaveScan, RejectsHostileLayouts)
{
    std::string data(64, '\x22');
    std::string good = Riff(Fmt(1, 1, 22050, 16) + Chunk("data", data));
    std::string hugeData = Riff(Fmt(1, 1, 22050, 16) + "data" + Le32(0xFFFFFFF0u) + data);
    // The LIST body starts at 44. Adding 0xFFFFFFFF in 32 bits would wrap to 43, back inside the
    // file; in 64 bits the walk ends without reaching the valid data chunk.
    std::string hugeSkip = Riff(Fmt(1, 1, 22050, 16) + "LIST" + Le32(0xFFFFFFFFu) + Chunk("data", data));
    // Nearly every case departs from the good file in one respect. The rate 0x80005622 is 22050
    // with the top bit set, so a reader that dropped that bit would accept it; the short format
    // chunk holds 8 of the 16 bytes needed.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not RIFF", "RIFX" + good.substr(4)},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12)},
        {"header cut short", good.substr(0, 10)},
        {"no data chunk", Riff(Fmt(1, 1, 22050, 16) + Chunk("junk", "abcd"))},
        {"data cut short", good.substr(0, good.size() - 1)},
        {"data size beyond the file", hugeData},
        {"a chunk skips past the end", hugeSkip},
        {"float samples", Riff(Fmt(3, 1, 22050, 32) + Chunk("data", data))},
        {"format chunk too short", Riff(Chunk("fmt ", Le16(1) + Le16(1) + Le32(22050)) + Chunk("data", data))},
        {"no channels", Riff(Fmt(1, 0, 22050, 16) + Chunk("data", data))},
        {"zero rate", Riff(Fmt(1, 1, 0, 16) + Chunk("data", data))},
        {"rate with the top bit set", Riff(Fmt(1, 1, 0x80005622u, 16) + Chunk("data", data))},
        {"odd sample size", Riff(Fmt(1, 1, 22050, 12) + Chunk("data", data))},
    };
    for (const Case& c : cases) {
        WaveLayout layout;
        EXPECT_FALSE(Scan(c.bytes, &layout)) << c.what;
    }
    WaveLayout layout;
    // The unmodified file must pass, otherwise the rejections above would prove nothing.
    EXPECT_TRUE(Scan(good, &layout));
}

TEST(WaveScan, DependencyChunkAsksWhetherTheSourceIsCurrent)
{
    std::string name = "C:\\sounds\\click.src";
    // The two 32-bit halves differ, so a reader that swapped the low and high words would report
    // another stamp.
    uint64_t stamp = 0x01D2345678ABCDEFull;
    std::string dep = Chunk("dep ", Le16(unsigned(name.size())) + name + Le32(uint32_t(stamp)) + Le32(uint32_t(stamp >> 32)));
    std::string file = Riff(Fmt(1, 1, 22050, 16) + dep + Chunk("data", std::string(8, '\0')));
    std::string askedName;
    uint64_t askedTime = 0;
    auto current = [&](const std::string& n, uint64_t t) { askedName = n; askedTime = t; return true; };
    WaveLayout layout;
    EXPECT_TRUE(Scan(file, &layout, current));
    EXPECT_EQ(askedName, name);
    EXPECT_EQ(askedTime, stamp);
    // The same file is refused once the callback says the source has changed, even though its
    // format and data are sound.
    EXPECT_FALSE(Scan(file, &layout, [](const std::string&, uint64_t) { return false; }));

    // A dependency cut off inside its name or time rejects the file.
    std::string cut = Riff(Fmt(1, 1, 22050, 16) + "dep " + Le32(40) + Le16(30) + "C:\\x");
    EXPECT_FALSE(Scan(cut, &layout, current));
}

std::string Au(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate, uint32_t channels, const std::string& data)
{
    std::string header = ".snd" + Be32(offset) + Be32(size) + Be32(encoding) + Be32(rate) + Be32(channels);
    // Zeros pad the header up to the data offset, as with 32, which adds 8 bytes. An offset below
    // 24 leaves the header whole, so the samples then follow at 24 whatever the field says.
    header.resize(offset < header.size() ? header.size() : offset, '\0');
    return header + data;
}

TEST(AuHeader, EncodingsSizesAndHostileHeaders)
{
    std::string data(100, '\x7F');
    AuLayout layout;
    std::string muLaw = Au(32, 100, 1, 8000, 1, data);
    MemorySoundSource source(muLaw.data(), muLaw.size());
    ASSERT_TRUE(ReadAuHeader(source, &layout));
    EXPECT_TRUE(layout.muLaw);
    EXPECT_EQ(layout.format.bitsPerSample, 16);
    EXPECT_EQ(layout.format.sampleRate, 8000);
    EXPECT_EQ(layout.dataOffset, 32u);
    // 100 mu-law bytes become 100 samples of 16 bits, so the output is twice the size in the file.
    EXPECT_EQ(layout.OutputBytes(), 200u);

    // The file is 124 bytes and the samples start at 24, so an unknown size resolves to the
    // remaining 100 bytes.
    std::string linear = Au(24, 0xFFFFFFFFu, 2, 11025, 2, data);
    MemorySoundSource unknownSize(linear.data(), linear.size());
    ASSERT_TRUE(ReadAuHeader(unknownSize, &layout));
    EXPECT_FALSE(layout.muLaw);
    EXPECT_EQ(layout.format.bitsPerSample, 8);
    EXPECT_EQ(layout.format.channels, 2);
    EXPECT_EQ(layout.OutputBytes(), 100u);  // all ones: to the end of the file

    // The offset cases patch the field at byte 4 after building the file. Passing 4096 to Au
    // directly would pad the header that far and make the offset valid. The size case claims 101
    // bytes where 100 are present.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong magic", "snd." + muLaw.substr(4)},
        {"header cut short", muLaw.substr(0, 20)},
        {"size beyond the file", Au(32, 101, 1, 8000, 1, data)},
        {"offset beyond the file", Au(24, 0, 1, 8000, 1, "").replace(4, 4, Be32(4096))},
        {"offset inside the header", Au(24, 100, 1, 8000, 1, data).replace(4, 4, Be32(8))},
        {"16-bit linear", Au(24, 100, 3, 8000, 1, data)},
        {"no channels", Au(24, 100, 1, 8000, 0, data)},
        {"absurd rate", Au(24, 100, 1, 0xFFFFFFFFu, 1, data)},
    };
    for (const Case& c : cases) {
        MemorySoundSource bad(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(ReadAuHeader(bad, &layout)) << c.what;
    }
}

TEST(MuLaw, SegmentsExpandToSignedSamples)
{
    // 0xFF and 0x7F are the two zero codes, one in each half. The pairs 0xF0 with 0x70 and 0x80
    // with 0x00 differ only in the top bit and so give equal magnitudes with opposite signs.
    EXPECT_EQ(MuLawToSample(0xFF), 0);
    EXPECT_EQ(MuLawToSample(0xF0), 120);
    EXPECT_EQ(MuLawToSample(0x70), -120);
    EXPECT_EQ(MuLawToSample(0x7F), 0);
    EXPECT_EQ(MuLawToSample(0x80), 31616);
    EXPECT_EQ(MuLawToSample(0x00), -31616);
    // Louder codes (lower bytes in each half) never give smaller magnitudes.
    for (int b = 129; b < 256; ++b)
        EXPECT_LE(MuLawToSample(uint8_t(b)), MuLawToSample(uint8_t(b - 1))) << b;
    // Flipping the top bit equals adding 128 modulo 256: signed 0 maps to the midpoint 0x80, 127
    // to 0xFF and -128 to 0x00.
    EXPECT_EQ(SignedToUnsigned8(0x00), 0x80);
    EXPECT_EQ(SignedToUnsigned8(0x7F), 0xFF);
    EXPECT_EQ(SignedToUnsigned8(0x80), 0x00);
}

}  // namespace
