// Each decoder over real files written by the formats' encoders, and over cut and damaged ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "testsupport/test_paths.h"
#include "testsupport/temp_dir.h"

using ImageLib::Image;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Entry i is i times 0x010203, so entry 2 is 0x020406 and entry 255 wraps under the mask to
// 0x0100FD. The factor is odd, so all 256 entries differ and a wrong index shows up as a wrong
// colour; the unequal channels also expose swapped red and blue.
std::vector<uint32_t> GreyRamp()
{
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = (i * 0x010203u) & 0xFFFFFF;
    return palette;
}

// Decoded pixels are words with alpha in the top byte, then red, green and blue; palette entries
// have no alpha, so expected values get 255 here.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// A cheap repeatable noise source, so the LZW table fills up.
std::vector<uint8_t> Noise(size_t count, uint32_t seed, int modulo)
{
    std::vector<uint8_t> out(count);
    for (auto& v : out) {
        // The unsigned arithmetic wraps at 32 bits, which makes the sequence the same on every
        // run. Values come from the upper half because the low bits of such a generator repeat
        // after short periods. The modulo must be 1 to 256 for the result to fit a byte; 4 gives
        // indices 0 to 3.
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(modulo));
    }
    return out;
}

// Writes the bytes over the same p.gif each time and decodes that file, so a test can run hundreds
// of variants in one folder. The raw pointer from the loader is owned from here on, and null means
// the file was refused.
std::unique_ptr<Image> Gif(const TempDir& dir, const std::string& bytes)
{
    std::string path = dir / "p.gif";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return std::unique_ptr<Image>(ImageLib::LoadGIF(path));
}

TEST(GifDecoder, DecodesEveryPixelOfWellFormedFiles)
{
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint8_t> indices;
        imagetest::GifOptions options;
    };
    imagetest::GifOptions deferred;
    deferred.deferredClear = true;
    imagetest::GifOptions interlaced;
    interlaced.interlaced = true;
    imagetest::GifOptions small;
    // A code size of 2 leaves room for indices 0 to 3 only, so the case that uses these options
    // draws its noise with modulo 4.
    small.minCodeSize = 2;
    small.localTable = true;
    std::vector<uint8_t> ramp(40 * 20);
    // The i / 40 term shifts each row by one more: pixel 39 is 273 % 256 = 17 and pixel 40, the
    // start of row 1, is 281 % 256 = 25.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>((i * 7 + i / 40) % 256);
    // In the one-colour case a code is used before the decoder has stored it: after 5 comes 258,
    // the first free code, meaning "5 5", which the decoder can only build from the previous
    // string. The 20000-pixel noise cases run past the 4096 entries a GIF code table can hold.
    const Case cases[] = {
        {"ramp", 40, 20, ramp, {}},
        {"one colour (codes defined by their own use)", 33, 17, std::vector<uint8_t>(33 * 17, 5), {}},
        {"noise past a full table", 200, 100, Noise(20000, 1, 256), {}},
        {"noise with a deferred clear", 200, 100, Noise(20000, 2, 256), deferred},
        {"interlaced", 7, 10, Noise(70, 3, 256), interlaced},
        {"two-bit codes, local table", 64, 64, Noise(4096, 4, 4), small},
        {"single pixel", 1, 1, {9}, {}},
    };
    const std::vector<uint32_t> palette = GreyRamp();
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Gif(dir, imagetest::MakeGIF(c.width, c.height, c.indices, palette, c.options));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->mWidth, c.width);
        ASSERT_EQ(image->mHeight, c.height);
        // Mismatches are counted and checked once, so a broken decoder reports one number per case
        // instead of thousands of failures.
        int wrong = 0;
        for (size_t i = 0; i < c.indices.size(); ++i)
            wrong += image->mBits[i] != Opaque(palette[c.indices[i]]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GifDecoder, TransparentIndexAndInterlacedRowOrder)
{
    TempDir dir;
    const std::vector<uint32_t> palette = GreyRamp();
    // Each row holds its own number, so a row in the wrong place shows.
    std::vector<uint8_t> rows(6 * 10);
    // Column 2 holds index 3, which is made transparent below, and the other columns hold 10 to
    // 19, so no row number can be mistaken for the transparent index.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 6; ++x)
            rows[static_cast<size_t>(y * 6 + x)] = static_cast<uint8_t>(x == 2 ? 3 : 10 + y);
    imagetest::GifOptions options;
    options.transparentIndex = 3;
    // Ten interlaced rows are stored in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so all four passes
    // have at least one row to place.
    options.interlaced = true;
    auto image = Gif(dir, imagetest::MakeGIF(6, 10, rows, palette, options));
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 6; ++x) {
            // A transparent pixel must be the whole word 0, not the palette colour with its alpha
            // cleared.
            uint32_t expected = x == 2 ? 0u : Opaque(palette[static_cast<size_t>(10 + y)]);
            EXPECT_EQ(image->mBits[y * 6 + x], expected) << x << "," << y;
        }
    }
}

TEST(GifDecoder, RefusesBadHeadersAndHugeSizes)
{
    TempDir dir;
    const std::vector<uint32_t> palette = GreyRamp();
    const std::string good = imagetest::MakeGIF(4, 4, std::vector<uint8_t>(16, 1), palette);
    // The signature and screen descriptor take 13 bytes and the 256-colour table 768. Searching
    // for the comma that starts an image descriptor only after them keeps a palette byte of 0x2C
    // from matching.
    const size_t descriptor = good.find(',', 13 + 768);
    ASSERT_NE(descriptor, std::string::npos);
    // Overwrites as many bytes as it is given, so the length of the file and the offsets behind
    // the change stay the same.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    EXPECT_NE(Gif(dir, patched(0, "GIF87a")), nullptr);
    EXPECT_NE(Gif(dir, patched(5, "x")), nullptr);  // the sixth header byte is not checked
    EXPECT_EQ(Gif(dir, patched(0, "GIF88a")), nullptr);
    // The colour table is followed directly by the trailer byte, so the file is complete but holds
    // no image.
    EXPECT_EQ(Gif(dir, good.substr(0, 13 + 768) + ";"), nullptr);
    // After the comma come two bytes each of left and top, which puts the width at + 5 and the
    // height at + 7. Flags follow at + 9, and the code size at + 10 as there is no local table.
    // The explicit length is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(Gif(dir, patched(descriptor + 5, std::string("\0\0", 2))), nullptr);     // width 0
    EXPECT_EQ(Gif(dir, patched(descriptor + 5, "\xFF\xFF\xFF\xFF")), nullptr);          // 65535 x 65535
    EXPECT_EQ(Gif(dir, patched(descriptor + 10, "\x0C")), nullptr);                     // code size 12
    EXPECT_EQ(Gif(dir, ""), nullptr);
    EXPECT_EQ(ImageLib::LoadGIF(dir / "missing.gif"), nullptr);
}

TEST(GifDecoder, CutAndDamagedFilesEndCleanly)
{
    TempDir dir;
    const std::vector<uint32_t> palette = GreyRamp();
    const std::vector<uint8_t> indices = Noise(30 * 30, 7, 256);
    const std::string good = imagetest::MakeGIF(30, 30, indices, palette);
    // The descriptor is 10 bytes with its comma and the code size is one more, so this is the
    // length byte of the first data sub-block.
    const size_t data = good.find(',', 13 + 768) + 11;
    for (size_t length = 0; length < good.size(); ++length) {
        auto image = Gif(dir, good.substr(0, length));
        // Before the data starts there is nothing to show. A sub-block is a length byte and at
        // most 255 data bytes, so once the cut lies beyond data + 256 the first one is whole and
        // pixel 0 must be right. In between, either result is accepted.
        if (length < data) {
            EXPECT_EQ(image, nullptr) << length;
        } else if (length > data + 256) {
            // What arrived in whole sub-blocks before the cut is right.
            ASSERT_NE(image, nullptr) << length;
            EXPECT_EQ(image->mBits[0], Opaque(palette[indices[0]])) << length;
        }
    }
    // Damage can hit a header, the palette or the codes, so no particular result is expected; the
    // loop only requires that each call returns.
    for (size_t at = 0; at < good.size(); at += 3) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        Gif(dir, damaged);
    }
}

// --- PNG -------------------------------------------------------------------------

std::unique_ptr<Image> Png(const TempDir& dir, const imagetest::PngSpec& spec)
{
    std::string path = dir / "p.png";
    EXPECT_TRUE(imagetest::WritePNG(path, spec));
    ImageLib::PNGDecoder decoder;
    return std::unique_ptr<Image>(decoder.Decode(path));
}

TEST(PngDecoder, EveryColourTypeArrivesAsArgbWords)
{
    struct Case {
        const char* name;
        imagetest::PngSpec spec;
        std::vector<uint32_t> expected;
    };
    // Most specs below are copies of this one and change only what their case is about, so a new
    // default set here reaches them too.
    imagetest::PngSpec rgb;
    rgb.width = 2;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.pixels = {0x11, 0x22, 0x33, 0xA0, 0xB0, 0xC0};
    imagetest::PngSpec rgba = rgb;
    rgba.colorType = PNG_COLOR_TYPE_RGBA;
    // The second pixel has alpha 0 but must keep its colour, 0x00A0B0C0. This differs from GIF
    // transparency, where the whole word is 0.
    rgba.pixels = {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0x00};
    imagetest::PngSpec grey = rgb;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.pixels = {0x40, 0xFE};
    imagetest::PngSpec greyAlpha = rgb;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.pixels = {0x40, 0x80, 0xFE, 0xFF};
    imagetest::PngSpec grey1 = rgb;
    grey1.width = 3;
    grey1.colorType = PNG_COLOR_TYPE_GRAY;
    grey1.bitDepth = 1;
    grey1.pixels = {0xA0};  // 1 0 1
    imagetest::PngSpec palette = rgb;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 4;
    palette.palette = {{0x10, 0x20, 0x30}, {0xF0, 0xE0, 0xD0}};
    // Only entry 0 is given an alpha. PNG treats palette entries beyond the alpha list as opaque,
    // so entry 1 is expected as 0xFFF0E0D0.
    palette.paletteAlpha = {0x7F};
    palette.pixels = {0x01};  // indices 0 and 1
    imagetest::PngSpec deep = rgb;
    deep.bitDepth = 16;
    // Samples are stored high byte first and the expected result keeps just that byte: 0x11FF
    // becomes 0x11, where rounding to the nearest 8-bit value would give 0x12.
    deep.pixels = {0x11, 0xFF, 0x22, 0x00, 0x33, 0x80, 0xA0, 0x01, 0xB0, 0x02, 0xC0, 0x03};
    imagetest::PngSpec laced;
    // Interlacing works on blocks of 8 by 8 pixels, so 9 by 9 leaves partial blocks at the right
    // and bottom edges.
    laced.width = 9;
    laced.height = 9;
    laced.colorType = PNG_COLOR_TYPE_RGBA;
    laced.interlaced = true;
    std::vector<uint32_t> lacedExpected;
    for (int i = 0; i < 81; ++i) {
        // For i up to 80 the largest values are 240 for green and 161 for alpha, so nothing wraps
        // and each pixel is unique.
        uint8_t r = static_cast<uint8_t>(i), g = static_cast<uint8_t>(i * 3), b = static_cast<uint8_t>(255 - i),
                a = static_cast<uint8_t>(i * 2 + 1);
        laced.pixels.insert(laced.pixels.end(), {r, g, b, a});
        lacedExpected.push_back(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
    const Case cases[] = {
        {"rgb", rgb, {0xFF112233, 0xFFA0B0C0}},
        {"rgba", rgba, {0x44112233, 0x00A0B0C0}},
        {"grey", grey, {0xFF404040, 0xFFFEFEFE}},
        {"grey and alpha", greyAlpha, {0x80404040, 0xFFFEFEFE}},
        {"one-bit grey", grey1, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
        {"palette with transparency", palette, {0x7F102030, 0xFFF0E0D0}},
        {"16-bit channels", deep, {0xFF112233, 0xFFA0B0C0}},
        {"interlaced", laced, lacedExpected},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Png(dir, c.spec);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->mWidth, c.spec.width);
        ASSERT_EQ(image->mHeight, c.spec.height);
        EXPECT_EQ(std::vector<uint32_t>(image->mBits, image->mBits + c.expected.size()), c.expected);
    }
}

// PNG checksums a chunk's type and data but not its length field, so callers pass a range that
// starts at the type.
uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(PngDecoder, HugeCutAndDamagedFilesGiveNothing)
{
    TempDir dir;
    imagetest::PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.pixels.assign(16 * 16 * 3, 0x5A);
    std::string path = dir / "p.png";
    ASSERT_TRUE(imagetest::WritePNG(path, spec));
    std::string good;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &good));
    ImageLib::PNGDecoder decoder;
    // One decoder object serves all the calls in this test, so a good file decoded after many
    // refused ones also shows that a failure leaves nothing behind in it.
    auto decode = [&](const std::string& bytes) {
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return std::unique_ptr<Image>(decoder.Decode(path));
    };
    // The untouched file has to decode first; otherwise the nulls expected below would prove
    // nothing.
    ASSERT_NE(decode(good), nullptr);

    // A header of 60000 x 60000 with a correct checksum.
    std::string huge = good;
    // The 8-byte signature, the chunk length and the type put the width at 16 and the height at
    // 20. 0xEA60 is 60000, and the length 8 is passed because the literal contains zero bytes.
    huge.replace(16, 8, std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));
    // The range is the 4-byte type plus 13 bytes of header data, which ends at 28, so the checksum
    // itself sits at 29 to 32. Without a matching one the file would be refused for the checksum
    // and not for its size.
    uint32_t crc = Crc(huge.substr(12, 17));
    // PNG numbers are big-endian: the shifts run 24, 16, 8, 0.
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    EXPECT_EQ(decode(huge), nullptr);

    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(decode(good.substr(0, length)), nullptr) << length;
    // Starts behind the 8-byte signature, at the first chunk.
    for (size_t at = 8; at < good.size(); ++at) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
        EXPECT_EQ(decode(damaged), nullptr) << at;  // every chunk carries a checksum
    }
    EXPECT_EQ(decoder.Decode(dir / "missing.png"), nullptr);

    // The widest picture of 16-bit channels, which these few bytes of data could never fill, is
    // refused before its rows are allocated; a picture its data does fill still decodes.
    std::string wide = good;
    // Ten bytes cover the width 0x01000000, the height 1, the bit depth 16 and the colour type 6,
    // which is RGBA. At 8 bytes a pixel, that single row would need 16777216 * 8 bytes, or 128
    // MiB.
    wide.replace(16, 10, std::string("\x01\x00\x00\x00\x00\x00\x00\x01\x10\x06", 10));
    crc = Crc(wide.substr(12, 17));
    for (int i = 0; i < 4; ++i)
        wide[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    EXPECT_EQ(decode(wide), nullptr);
    imagetest::PngSpec zeros;
    zeros.width = 1024;
    zeros.height = 1024;
    zeros.colorType = PNG_COLOR_TYPE_RGBA;
    // These 4 MiB of zeros compress to a tiny file, so a limit that compares the claimed size with
    // the file's length must still allow for such a ratio.
    zeros.pixels.assign(size_t(1024) * 1024 * 4, 0);
    ASSERT_TRUE(imagetest::WritePNG(path, zeros));
    std::unique_ptr<Image> blank(decoder.Decode(path));
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->mBits[1024 * 1024 - 1], 0u);
}

// --- JPEG ------------------------------------------------------------------------

TEST(JpegDecoder, GreyAndColourPictures)
{
    TempDir dir;
    std::string path = dir / "p.jpg";
    // A flat picture has no detail for the compression to lose, so its pixels are compared
    // exactly; the colour gradient further down gets a tolerance.
    ASSERT_TRUE(imagetest::WriteJPEG(path, 16, 8, 1, std::vector<uint8_t>(16 * 8, 0x40)));
    std::unique_ptr<Image> grey(ImageLib::LoadJPEG(path));
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(grey->mWidth, 16);
    ASSERT_EQ(grey->mHeight, 8);
    for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(grey->mBits[i], 0xFF404040u) << i;

    const int w = 24, h = 16;
    std::vector<uint8_t> rgb;
    // The largest values are 230 in red and 225 in green, so the gradient stays smooth and never
    // wraps within a byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 15), 0x80});
    ASSERT_TRUE(imagetest::WriteJPEG(path, w, h, 3, rgb, 95));
    std::unique_ptr<Image> colour(ImageLib::LoadJPEG(path));
    ASSERT_NE(colour, nullptr);
    ASSERT_EQ(colour->mWidth, w);
    ASSERT_EQ(colour->mHeight, h);
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
        const uint32_t p = colour->mBits[i];
        ASSERT_EQ(p >> 24, 0xFFu);
        for (int c = 0; c < 3; ++c) {
            // Channel c = 0 is shifted by 16, c = 1 by 8 and c = 2 by 0, which matches the red,
            // green, blue order of the source bytes.
            int got = static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
            int d = got - rgb[static_cast<size_t>(i * 3 + c)];
            worst = std::max(worst, d < 0 ? -d : d);
        }
    }
    EXPECT_LE(worst, 12);
}

// Decoded straight into the image, the pixels are exactly libjpeg's own, for sizes that end inside
// a block row and for grey, colour and progressive files.
TEST(JpegDecoder, RowsMatchTheLibrarysOwnOutput)
{
    TempDir dir;
    std::string path = dir / "p.jpg";
    // Neither 37 by 21 nor 19 by 33 is a multiple of 8, so their last blocks are only partly used,
    // while 64 by 48 fills its blocks completely.
    struct Case {
        int w, h, channels;
        bool progressive;
    } cases[] = {{37, 21, 3, false}, {64, 48, 3, true}, {19, 33, 1, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(imagetest::WriteJPEG(path, c.w, c.h, c.channels,
                                         Noise(static_cast<size_t>(c.w) * c.h * c.channels, c.w, 256), 85,
                                         c.progressive));
        int w = 0, h = 0;
        std::unique_ptr<uint32_t[]> expected;
        // The reference is the library's decoding of the same file. The source noise can't serve,
        // since JPEG doesn't preserve it exactly.
        ASSERT_TRUE(imagetest::DecodeJpegWithLibrary(path, expected, &w, &h));
        std::unique_ptr<Image> image(ImageLib::LoadJPEG(path));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->mWidth, w);
        ASSERT_EQ(image->mHeight, h);
        const size_t n = static_cast<size_t>(w) * h;
        EXPECT_EQ(std::vector<uint32_t>(image->mBits, image->mBits + n), std::vector<uint32_t>(expected.get(), expected.get() + n))
            << c.w << "x" << c.h;
    }
}

TEST(JpegDecoder, ProgressiveFilesAndTheirScanLimit)
{
    TempDir dir;
    std::string path = dir / "p.jpg";
    const int w = 40, h = 24;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 6), 0x30, static_cast<uint8_t>(y * 10)});
    ASSERT_TRUE(imagetest::WriteJPEG(path, w, h, 3, rgb, 95, true));
    std::unique_ptr<Image> image(ImageLib::LoadJPEG(path));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->mWidth, w);
    const uint32_t last = image->mBits[w * h - 1];
    // The last pixel is x = 39, y = 23, so red was written as 234 and blue as 230.
    EXPECT_NEAR(static_cast<int>((last >> 16) & 0xFF), (w - 1) * 6, 12);
    EXPECT_NEAR(static_cast<int>(last & 0xFF), (h - 1) * 10, 12);

    // The last scan repeated over and over: libjpeg only warns, each repeat is a full pass.
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    // FF DA starts a scan. Inside compressed scan data an FF byte is followed by a zero or a
    // restart marker, so the last match is a real scan header.
    const size_t lastScan = bytes.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    // The last two bytes are the end-of-image marker FF D9. It is left out of the copied scan and
    // of the file being extended, then added once at the end; otherwise the decoder would stop
    // before the repeats.
    const std::string scan = bytes.substr(lastScan, bytes.size() - 2 - lastScan);
    std::string endless = bytes.substr(0, bytes.size() - 2);
    for (int i = 0; i < 40; ++i)
        endless += scan;
    endless += "\xFF\xD9";
    ASSERT_TRUE(WriteFileBytes(path, endless));
    EXPECT_EQ(std::unique_ptr<Image>(ImageLib::LoadJPEG(path)), nullptr);

    // Fewer scans over a large picture spend the budget as well: 30 passes over 4096 x 2048.
    const int bw = 4096, bh = 2048;
    ASSERT_TRUE(imagetest::WriteJPEG(path, bw, bh, 1, std::vector<uint8_t>(size_t(bw) * bh, 0x80), 75, true));
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    // The same picture without the added scans is accepted, so the refusal below comes from the
    // repeats and not from the size.
    ASSERT_NE(std::unique_ptr<Image>(ImageLib::LoadJPEG(path)), nullptr);
    const size_t bigLast = bytes.rfind("\xFF\xDA");
    ASSERT_NE(bigLast, std::string::npos);
    const std::string bigScan = bytes.substr(bigLast, bytes.size() - 2 - bigLast);
    std::string many = bytes.substr(0, bytes.size() - 2);
    for (int i = 0; i < 30; ++i)
        many += bigScan;
    ASSERT_TRUE(WriteFileBytes(path, many + "\xFF\xD9"));
    EXPECT_EQ(std::unique_ptr<Image>(ImageLib::LoadJPEG(path)), nullptr);
}

TEST(JpegDecoder, HugeCutAndDamagedFilesEndCleanly)
{
    TempDir dir;
    std::string path = dir / "p.jpg";
    ASSERT_TRUE(imagetest::WriteJPEG(path, 32, 32, 3, Noise(32 * 32 * 3, 9, 256), 80));
    std::string good;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &good));
    auto decode = [&](const std::string& bytes) {
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return std::unique_ptr<Image>(ImageLib::LoadJPEG(path));
    };
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    std::string huge = good;
    // The frame marker is followed by two length bytes and one of precision, which puts the height
    // at + 5 and the width at + 7.
    huge.replace(sof + 5, 4, "\xFF\xF0\xFF\xF0");  // 65520 x 65520
    EXPECT_EQ(decode(huge), nullptr);
    // The longest of these cuts, sof + 9 bytes, holds the height and width but still lacks the
    // component count, so no picture can be set up.
    for (size_t length = 0; length < sof + 10; ++length)
        EXPECT_EQ(decode(good.substr(0, length)), nullptr) << length;
    // Cut inside the scan: libjpeg fills the rest, as it does for damaged data.
    for (size_t length = sof + 10; length < good.size(); length += 7)
        decode(good.substr(0, length));
    // Starts at 2 to keep the opening FF D8, so the damaged files get past the start marker and
    // reach the later parsing. Their results are dropped because either outcome is allowed.
    for (size_t at = 2; at < good.size(); at += 5) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x77);
        decode(damaged);
    }
    EXPECT_EQ(decode("not a picture"), nullptr);
    EXPECT_EQ(ImageLib::LoadJPEG(dir / "missing.jpg"), nullptr);

    // A small progressive file claiming a picture far larger than its scans could cover.
    ASSERT_TRUE(imagetest::WriteJPEG(path, 256, 256, 3, Noise(256 * 256 * 3, 5, 256), 30, true));
    std::string progressive;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &progressive));
    ASSERT_NE(decode(progressive), nullptr);
    const size_t frame = progressive.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    progressive.replace(frame + 5, 4, "\x10\x00\x10\x00");  // 4096 x 4096
    EXPECT_EQ(decode(progressive), nullptr);
}

// --- JPEG 2000 through the codec library --------------------------------------------

class Jpeg2000Decoder : public ::testing::Test {
protected:
    // The codec is shared by the whole process, so each test of this fixture loads it and frees it
    // again. If loading fails, the fatal assertion keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(ImageLib::LoadJPEG2000Codec(TEST_BIN_DIR)); }
    void TearDown() override { ImageLib::FreeJPEG2000Codec(); }
};

TEST_F(Jpeg2000Decoder, CodeStreamsAndJp2FilesDecodeExactly)
{
    TempDir dir;
    const int w = 13, h = 9;
    for (bool jp2 : {false, true}) {
        for (int components : {1, 3, 4}) {
            SCOPED_TRACE(std::string(jp2 ? "jp2 " : "j2k ") + std::to_string(components));
            // Samples are stored plane by plane: with 13 * 9 = 117 pixels, the first pixel takes
            // red from 0, green from 117 and blue from 234. The exact comparison below relies on
            // the writer encoding without loss.
            const std::vector<uint8_t> planes = Noise(static_cast<size_t>(w * h * components), 11 + components, 256);
            std::string path = dir / (jp2 ? "p.jp2" : "p.j2k");
            ASSERT_TRUE(imagetest::WriteJPEG2000(path, jp2, w, h, components, planes));
            std::unique_ptr<Image> image(ImageLib::LoadJPEG2000(path));
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->mWidth, w);
            ASSERT_EQ(image->mHeight, h);
            const size_t plane = static_cast<size_t>(w * h);
            int wrong = 0;
            for (size_t i = 0; i < plane; ++i) {
                uint32_t r = planes[i], g = r, b = r;
                // A single component is repeated as grey. A fourth one is not looked at, and the
                // pixel is still expected to be opaque.
                if (components >= 3) {
                    g = planes[plane + i];
                    b = planes[2 * plane + i];
                }
                wrong += image->mBits[i] != (0xFF000000u | r << 16 | g << 8 | b);
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(Jpeg2000Decoder, SubsampledAndLumaChromaComponents)
{
    TempDir dir;
    // The second and third components have half the resolution, rounded up: 13 becomes 7 and 7
    // becomes 4.
    const int w = 13, h = 7, cw = 7, ch = 4;
    imagetest::Jpeg2000Component luma{1, Noise(w * h, 21, 256)};
    imagetest::Jpeg2000Component second{2, Noise(cw * ch, 22, 256)};
    imagetest::Jpeg2000Component third{2, Noise(cw * ch, 23, 256)};
    std::string path = dir / "sub.jp2";
    // The file is marked as sRGB, so the three components are expected as red, green and blue
    // without conversion, whatever their variable names say.
    ASSERT_TRUE(imagetest::WriteJPEG2000Components(path, true, w, h, {luma, second, third}, OPJ_CLRSPC_SRGB));
    std::unique_ptr<Image> image(ImageLib::LoadJPEG2000(path));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->mWidth, w);
    ASSERT_EQ(image->mHeight, h);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each small sample covers a 2 by 2 block and is repeated, not interpolated. The
            // corner pixel (12, 6) uses 3 * 7 + 6 = 27, the last of the 28 samples.
            const size_t c = static_cast<size_t>((y / 2) * cw + x / 2);
            const uint32_t expected = 0xFF000000u | uint32_t(luma.samples[static_cast<size_t>(y * w + x)]) << 16 |
                                      uint32_t(second.samples[c]) << 8 | third.samples[c];
            wrong += image->mBits[y * w + x] != expected;
        }
    }
    EXPECT_EQ(wrong, 0);

    // Luma with neutral chroma is grey.
    second.samples.assign(static_cast<size_t>(cw * ch), 128);
    third.samples.assign(static_cast<size_t>(cw * ch), 128);
    ASSERT_TRUE(imagetest::WriteJPEG2000Components(path, true, w, h, {luma, second, third}, OPJ_CLRSPC_SYCC));
    std::unique_ptr<Image> ycc(ImageLib::LoadJPEG2000(path));
    ASSERT_NE(ycc, nullptr);
    // Multiplying by 0x010101 copies the luma into all three channels: 0x40 becomes 0x404040.
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(ycc->mBits[i], 0xFF000000u | uint32_t(luma.samples[static_cast<size_t>(i)]) * 0x010101u) << i;
}

TEST_F(Jpeg2000Decoder, CutAndDamagedFilesGiveNothingOrAPicture)
{
    TempDir dir;
    std::string path = dir / "p.jp2";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, true, 20, 20, 3, Noise(1200, 5, 256)));
    std::string good;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &good));
    auto decode = [&](const std::string& bytes) {
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return std::unique_ptr<Image>(ImageLib::LoadJPEG2000(path));
    };
    ASSERT_NE(decode(good), nullptr);
    for (size_t length = 0; length < good.size(); length += 3) {
        auto image = decode(good.substr(0, length));
        // A cut file may still yield a picture from the data it has; if so, it must keep the width
        // from the header.
        if (image != nullptr) {
            EXPECT_EQ(image->mWidth, 20);
        }
    }
    for (size_t at = 0; at < good.size(); at += 4) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x3C);
        decode(damaged);
    }
    EXPECT_EQ(decode("not a picture"), nullptr);
    EXPECT_EQ(ImageLib::LoadJPEG2000(dir / "missing.jp2"), nullptr);
}

TEST(Jpeg2000Codec, APreloadMapsTheLibraryWithoutLoadingTheCodec)
{
    TempDir dir;
    std::string path = dir / "p.j2k";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, false, 4, 4, 1, std::vector<uint8_t>(16, 9)));
    // This folder holds only the test picture, so the first preload finds no library. It must not
    // get in the way of the second one, and waiting again with nothing pending must return.
    ImageLib::PreloadJPEG2000Codec(dir.Path());
    ImageLib::WaitForJPEG2000Preload();
    ImageLib::PreloadJPEG2000Codec(TEST_BIN_DIR);
    ImageLib::WaitForJPEG2000Preload();
    ImageLib::WaitForJPEG2000Preload();
    // GetModuleHandleA loads nothing and just looks up modules already in the process, so a
    // non-null result shows that the preload itself mapped the library.
    EXPECT_NE(GetModuleHandleA((std::string(TEST_BIN_DIR) + "\\j2k-codec.dll").c_str()), nullptr);
    EXPECT_FALSE(ImageLib::IsJPEG2000CodecLoaded());
    EXPECT_EQ(ImageLib::LoadJPEG2000(path), nullptr);
    // The library is mapped from another folder by now, yet a load that names this folder must
    // still fail.
    EXPECT_FALSE(ImageLib::LoadJPEG2000Codec(dir.Path()));
    ASSERT_TRUE(ImageLib::LoadJPEG2000Codec(TEST_BIN_DIR));
    std::unique_ptr<Image> image(ImageLib::LoadJPEG2000(path));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mBits[0], 0xFF090909u);
    // The codec state outlives the test, and the next one expects to start with no codec loaded.
    ImageLib::FreeJPEG2000Codec();
}

TEST(Jpeg2000Codec, WithoutTheLibraryNothingIsDecoded)
{
    TempDir dir;
    std::string path = dir / "p.j2k";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, false, 4, 4, 1, std::vector<uint8_t>(16, 7)));
    EXPECT_FALSE(ImageLib::LoadJPEG2000Codec(dir.Path()));
    EXPECT_FALSE(ImageLib::IsJPEG2000CodecLoaded());
    EXPECT_EQ(ImageLib::LoadJPEG2000(path), nullptr);
    ASSERT_TRUE(ImageLib::LoadJPEG2000Codec(TEST_BIN_DIR));
    std::unique_ptr<Image> image(ImageLib::LoadJPEG2000(path));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mBits[0], 0xFF070707u);
    ImageLib::FreeJPEG2000Codec();
    // Freeing the codec must stop decoding at once, even though the same file decoded a moment
    // ago.
    EXPECT_EQ(ImageLib::LoadJPEG2000(path), nullptr);
    // The library stays mapped for the next load, but stands in for no other folder's.
    EXPECT_FALSE(ImageLib::LoadJPEG2000Codec(dir.Path()));
    EXPECT_FALSE(ImageLib::IsJPEG2000CodecLoaded());
    EXPECT_EQ(ImageLib::LoadJPEG2000(path), nullptr);
    // Loading again after a free and a failed load must give a working codec, not just a
    // successful return, so the picture is decoded once more.
    ASSERT_TRUE(ImageLib::LoadJPEG2000Codec(TEST_BIN_DIR));
    image.reset(ImageLib::LoadJPEG2000(path));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mBits[0], 0xFF070707u);
    ImageLib::FreeJPEG2000Codec();
    EXPECT_EQ(ImageLib::LoadJPEG2000(path), nullptr);
}

}  // namespace
