/*
 * Checks image storage, alpha analysis, cached data, palette conversion and self-blits on small
 * images whose expected values can be worked out by hand. Pixels go in through SetBits, Create or
 * a palette, and the results are read back through the getters. Where a test writes through the
 * GetBits pointer, it calls BitsChanged and then CommitBits before it looks at the flags. A
 * recording subclass of Image checks which fills the base drawing helpers break down into.
 */
#include "framework/memory_image.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zest;

namespace {

// Copies the bytes out because the next pixel change frees the cached block. The image must be
// able to give a buffer, as null is not checked.
std::vector<uint8_t> RunBytes(MemoryImage& image)
{
    const uint8_t* runs = image.GetRunLengthAlphaData();
    return std::vector<uint8_t>(runs, runs + image.GetWidth() * image.GetHeight());
}

// Records the fills the base image's DrawRect and FillScanLines are built on.
class FillRecorder : public Image {
public:
    void FillRect(const Rect& rect, const Color&, int) override { fills.push_back(rect); }
    std::vector<Rect> fills;
};

}  // namespace

TEST(MemoryImage, CreateGivesZeroedPixelsAndAnalysisAfterCommit)
{
    MemoryImage image;
    image.Create(4, 4);
    EXPECT_TRUE(image.HasAlpha());  // unknown until committed
    const uint32_t* bits = image.GetBits();
    ASSERT_NE(bits, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bits[i], 0u);
    // All words are 0, so the scan finds transparency but no alpha from 1 to 254, and the flag
    // Create had turned on is cleared.
    image.CommitBits();
    EXPECT_TRUE(image.HasTransparency());
    EXPECT_FALSE(image.HasAlpha());
}

TEST(MemoryImage, CommitBitsClassifiesAlpha)
{
    MemoryImage image;
    const uint32_t pixels[4] = {0xFF000000, 0x00000000, 0xFF123456, 0xFFFFFFFF};
    image.SetBits(pixels, 2, 2, true);
    EXPECT_TRUE(image.HasTransparency());
    EXPECT_FALSE(image.HasAlpha());

    // 0x80 is neither 0 nor 255, so it counts as translucent. CommitBits would skip the scan
    // without the BitsChanged call.
    image.GetBits()[3] = 0x80FFFFFF;
    image.BitsChanged();
    image.CommitBits();
    EXPECT_TRUE(image.HasAlpha());

    const uint32_t opaque[2] = {0xFF000000, 0xFF00FF00};
    image.SetBits(opaque, 2, 1, true);
    EXPECT_FALSE(image.HasTransparency());
    EXPECT_FALSE(image.HasAlpha());

    // An image with no storage yet counts as transparent.
    MemoryImage empty;
    // A new image is not marked changed, so CommitBits alone would return before setting the flag.
    empty.BitsChanged();
    empty.CommitBits();
    EXPECT_TRUE(empty.HasTransparency());
}

TEST(MemoryImage, ForcedModeKeepsTheGivenAnalysis)
{
    MemoryImage image;
    // Comes before Create, which would otherwise turn both flags on; the cleared pixels would then
    // count as transparent.
    image.SetImageMode(false, false);
    image.Create(2, 2);
    image.Clear();
    image.CommitBits();
    EXPECT_FALSE(image.HasTransparency());
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_TRUE(image.IsForcedMode());
}

TEST(MemoryImage, RunLengthAlphaData)
{
    MemoryImage image;
    // The classes are 0 0 1 1 1 2; differences in colour do not break a run.
    const uint32_t row[6] = {0x00000000, 0x00FFFFFF, 0xFF000000, 0xFF111111, 0xFF222222, 0x80FFFFFF};
    image.SetBits(row, 6, 1);
    EXPECT_EQ(RunBytes(image), (std::vector<uint8_t>{2, 1, 3, 2, 1, 1}));

    // Runs stop at the end of each row.
    const uint32_t rows[6] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
    image.SetBits(rows, 3, 2);
    EXPECT_EQ(RunBytes(image), (std::vector<uint8_t>{3, 2, 1, 3, 2, 1}));

    // A column image has every byte 1.
    image.SetBits(rows, 1, 6);
    EXPECT_EQ(RunBytes(image), (std::vector<uint8_t>(6, 1)));

    // A run of 300 reads 255 until its last 255 pixels count down to 1.
    std::vector<uint32_t> longRow(300, 0xFFABCDEF);
    image.SetBits(longRow.data(), 300, 1);
    const std::vector<uint8_t> runs = RunBytes(image);
    // Pixel 0 has 300 left and pixel 44 has 256, all over the cap; pixel 45 has exactly 255.
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(runs[i], 255) << i;
    for (int i = 45; i < 300; ++i)
        EXPECT_EQ(runs[i], 300 - i) << i;
}

TEST(MemoryImage, NativeAlphaDataIsPremultipliedScreenFormat)
{
    struct Case {
        // For 0x80FF0000, red is 255 × 128 >> 8 = 127, then 127 × 255 >> 8 = 126 (0x7E). In
        // 0xFF010203 the dropped fractions take red and green to 0 and leave blue at 1.
        uint32_t in, out;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFDFDFD}, {0x00FFFFFF, 0x00000000}, {0xFF808080, 0xFF7E7E7E},
        {0x80FF0000, 0x807E0000}, {0xFF010203, 0xFF000001}, {0x40FFFFFF, 0x403E3E3E},
    };
    std::vector<uint32_t> pixels;
    for (const Case& c : cases)
        pixels.push_back(c.in);
    MemoryImage image;
    image.SetBits(pixels.data(), static_cast<int>(pixels.size()), 1);
    const uint32_t* native = image.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(native[i], cases[i].out) << std::hex << cases[i].in;
    // Cached until the pixels change.
    EXPECT_EQ(image.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF), native);

    // Run-length additive data: black premultiplied pixels (alpha 0 included) against the rest.
    const uint8_t* add = image.GetRunLengthAdditiveData(32, 0xFF0000, 0xFF00, 0xFF);
    // Only the second word has no colour bits; the last four have some, even 0xFF000001, and count
    // down from 4.
    EXPECT_EQ(std::vector<uint8_t>(add, add + 6), (std::vector<uint8_t>{1, 1, 4, 3, 2, 1}));

    image.BitsChanged();
    // One for SetBits and one for the call above; building the caches adds nothing.
    EXPECT_EQ(image.GetChangeCount(), 2);
}

TEST(MemoryImage, DeleteNativeDataKeepsAlphaRuns)
{
    MemoryImage image;
    const uint32_t px[2] = {0xFFFFFFFF, 0x00000000};
    image.SetBits(px, 2, 1);
    const uint8_t* runs = image.GetRunLengthAlphaData();
    image.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    // Drops the data made for the screen masks; the alpha runs do not depend on them and must
    // survive.
    image.DeleteNativeData();
    EXPECT_EQ(image.GetRunLengthAlphaData(), runs);
}

TEST(MemoryImage, PalettizeUpTo256ColoursAndRoundTrip)
{
    std::vector<uint32_t> pixels;
    // Each i gives a different word with alpha 0x80 or 0x81, so these pixels fill the palette
    // exactly.
    for (uint32_t i = 0; i < 256; ++i)
        pixels.push_back(0x80000000u | (i * 0x010203u));
    // Repeats in another order map to the first appearance.
    for (uint32_t i = 0; i < 64; ++i)
        pixels.push_back(pixels[(i * 37) % 256]);
    MemoryImage image;
    image.SetBits(pixels.data(), 32, 10);
    ASSERT_TRUE(image.Palettize());
    EXPECT_TRUE(image.IsPalettized());
    EXPECT_FALSE(image.HasBits());
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(image.GetPalette()[i], pixels[i]);
    EXPECT_EQ(image.GetIndices()[256], 0);
    // Pixel 257 repeats pixel 37, which was the first to use palette entry 37.
    EXPECT_EQ(image.GetIndices()[257], 37);
    EXPECT_TRUE(image.Palettize());  // already palettized

    // Analysis and derived data work from the palette.
    image.BitsChanged();
    image.CommitBits();
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetPixel(1, 0), pixels[1]);
    EXPECT_NE(image.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF), nullptr);

    const uint32_t* back = image.GetBits();
    EXPECT_FALSE(image.IsPalettized());
    EXPECT_EQ(std::vector<uint32_t>(back, back + 320), pixels);
}

TEST(MemoryImage, PalettizeFailsOn257ColoursAndKeepsPixels)
{
    std::vector<uint32_t> pixels;
    // The largest product, 256 × 7919 = 2027264, is below 2^24, so alpha stays 0xFF and all 257
    // words differ.
    for (uint32_t i = 0; i < 257; ++i)
        pixels.push_back(0xFF000000u | (i * 7919u));
    MemoryImage image;
    image.SetBits(pixels.data(), 257, 1);
    EXPECT_FALSE(image.Palettize());
    EXPECT_FALSE(image.IsPalettized());
    const uint32_t* bits = image.GetBits();
    EXPECT_EQ(std::vector<uint32_t>(bits, bits + 257), pixels);

    // Few colours: unused palette entries are zero.
    const uint32_t two[3] = {0xFF00FF00, 0xFFFF0000, 0xFF00FF00};
    image.SetBits(two, 3, 1);
    ASSERT_TRUE(image.Palettize());
    EXPECT_EQ(image.GetPalette()[2], 0u);
    EXPECT_EQ(image.GetIndices()[2], 0);
}

TEST(MemoryImage, PaletteAndIndicesAsStorage)
{
    uint32_t palette[256] = {};
    palette[1] = 0xFF112233;
    palette[2] = 0x00000000;
    const uint8_t indices[4] = {1, 2, 2, 1};
    MemoryImage image;
    image.SetPaletteAndIndices(palette, indices, 2, 2);
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetPixel(0, 0), 0xFF112233u);
    EXPECT_EQ(image.GetPixel(1, 0), 0u);
    image.CommitBits();
    EXPECT_TRUE(image.HasTransparency());
    // The two transparent pixels are neighbours in memory but lie on different rows, so they form
    // no run of 2.
    EXPECT_EQ(RunBytes(image), (std::vector<uint8_t>{1, 1, 1, 1}));

    // Create drops the old indices: they would not fit the new size.
    image.Create(8, 8);
    EXPECT_FALSE(image.IsPalettized());
    const uint32_t* bits = image.GetBits();
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(bits[i], 0u);
}

TEST(MemoryImage, OversizedImageHasNoBuffer)
{
    MemoryImage image;
    // 2^32 pixels are over the limit, so the size falls back to 0 × 0.
    image.Create(1 << 16, 1 << 16);
    EXPECT_EQ(int64_t(image.GetWidth()) * image.GetHeight(), 0);
    image.SetBits(nullptr, -4, 3);
    EXPECT_EQ(image.GetWidth(), 0);
    // On a 0 × 0 image Clear writes no bytes and the fill is clipped to nothing; the test just
    // needs both to return.
    image.Clear();
    image.FillRect(Rect(0, 0, 10, 10), Color::White, 0);
}

TEST(MemoryImage, DrawRectAndScanLinesAreFills)
{
    FillRecorder rec;
    rec.DrawRect(Rect(10, 10, 4, 2), Color::White, 0);
    ASSERT_EQ(rec.fills.size(), 4u);
    // The outline reaches one pixel past the given size: rows 10 and 12 are 5 wide, and the sides
    // at x 10 and 14 fill the row between.
    EXPECT_EQ(rec.fills[0], Rect(10, 10, 5, 1));
    EXPECT_EQ(rec.fills[1], Rect(10, 12, 5, 1));
    EXPECT_EQ(rec.fills[2], Rect(10, 11, 1, 1));
    EXPECT_EQ(rec.fills[3], Rect(14, 11, 1, 1));

    MemoryImage image;
    image.Create(16, 16);
    image.DrawRect(Rect(10, 10, 4, 2), Color(1, 2, 3), 0);
    int painted = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            painted += image.GetPixel(x, y) != 0;
    // Two rows of 5 plus the two side pixels.
    EXPECT_EQ(painted, 12);
    EXPECT_EQ(image.GetPixel(14, 11), 0xFF010203u);
    EXPECT_EQ(image.GetPixel(12, 11), 0u);

    // The values are row, start and width, so {3, 1, 4} becomes Rect(1, 3, 4, 1).
    const Span spans[2] = {{3, 1, 4}, {5, 0, 2}};
    rec.fills.clear();
    rec.FillScanLines(spans, 2, Color::White, 0);
    EXPECT_EQ(rec.fills, (std::vector<Rect>{Rect(1, 3, 4, 1), Rect(0, 5, 2, 1)}));
}

TEST(MemoryImage, AttributesCopyDeep)
{
    MemoryImage a, b;
    a.mNumRows = 3;
    a.mNumCols = 2;
    a.mAnimInfo.reset(new AnimInfo);
    a.mAnimInfo->mFrameMap = {1, 2, 3};
    b.CopyAttributes(&a);
    EXPECT_EQ(b.mNumRows, 3);
    EXPECT_EQ(b.mNumCols, 2);
    ASSERT_NE(b.mAnimInfo, nullptr);
    // Each image must own its AnimInfo, so that changing or destroying one leaves the other
    // intact.
    EXPECT_NE(b.mAnimInfo.get(), a.mAnimInfo.get());
    EXPECT_EQ(b.mAnimInfo->mFrameMap, a.mAnimInfo->mFrameMap);
}

TEST(MemoryImage, BlitOntoItselfReadsTheOldPixels)
{
    const uint32_t row[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    MemoryImage image;
    image.SetBits(row, 4, 1);
    // Source pixels 0 to 2 overlap destination pixels 1 to 3; an in-place copy from the left would
    // put 0xFF000001 in all three.
    image.Blit(&image, 1, 0, Rect(0, 0, 3, 1), Color::White, 0);
    EXPECT_EQ(image.GetPixel(1, 0), 0xFF000001u);
    EXPECT_EQ(image.GetPixel(2, 0), 0xFF000002u);
    EXPECT_EQ(image.GetPixel(3, 0), 0xFF000003u);
}
