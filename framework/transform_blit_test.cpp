/*
 * Checks stretching, rotation, matrix quads and triangles pixel by pixel against values worked out
 * independently in each test. A test usually fills a MemoryImage with known colours, draws it
 * through one of the fast or software routines into a Canvas, and then compares the drawn words
 * and the guard frame around them. Fast nearest and rotate expectations start from the
 * premultiplied words of GetNativeAlphaData, while software and triangle expectations start from
 * the straight source colours. The last tests go through the image classes' own operations,
 * including images drawn into themselves.
 */
#include "framework/transform_blit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framework/dd_image.h"
#include "framework/memory_image.h"

using namespace Zest;

namespace {

// Fills the frame round each canvas. A stray write of this same value would go unseen, so no test
// should draw it.
constexpr uint32_t kGuard = 0x5A5A5A5Au;
constexpr double kPi = 3.14159265358979323846;

// A w by h drawing area inside a frame of guard words that no drawing may touch.
struct Canvas {
    // Size of the drawing area alone; the buffer is four words wider and four rows taller.
    int w, h;
    std::vector<uint32_t> px;
    // mBits points into px, so a Canvas must not be copied and px must not be resized: a copied
    // desc would still draw into the first canvas's words.
    SurfaceDesc desc;
    // The whole buffer starts as guard words and the inner area is then overwritten with fill,
    // which leaves a frame two words wide on every side.
    Canvas(int width, int height, uint32_t fill) : w(width), h(height), px(size_t(width + 4) * (height + 4), kGuard)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(x, y) = fill;
        // Skips two full rows and two words, so drawing coordinate (0, 0) is the first inner word.
        // For w = 6 that is index 2 x 10 + 2 = 22.
        desc.mBits = &px[size_t(2) * (w + 4) + 2];
        desc.mWidth = w;
        desc.mHeight = h;
        // The pitch counts bytes and includes the frame: w = 6 gives 10 x 4 = 40. A routine that
        // steps by the width instead of the pitch would run into the guard words.
        desc.mPitch = (w + 4) * 4;
    }
    // Takes drawing coordinates and does no range check; -2 to w + 1 across and -2 to h + 1 down
    // still lie inside the buffer, but the outer two on each side are guard words.
    uint32_t& at(int x, int y) { return px[size_t(y + 2) * (w + 4) + x + 2]; }
    // Walks frame and interior together and tests just the words outside the drawing area, so it
    // catches overruns of up to two pixels sideways or two rows up or down.
    bool GuardIntact() const
    {
        for (int y = -2; y < h + 2; ++y)
            for (int x = -2; x < w + 2; ++x)
                if ((x < 0 || y < 0 || x >= w || y >= h) && px[size_t(y + 2) * (w + 4) + x + 2] != kGuard)
                    return false;
        return true;
    }
    // Pixels that differ from fill, as (x, y) -> value.
    int CountNot(uint32_t fill)
    {
        // A pixel drawn with exactly the fill value is not counted, so tests that count need
        // source colours that differ from the background.
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                n += at(x, y) != fill;
        return n;
    }
};

// px holds w x h words, row by row from the top. Callers pass temporaries that die with the
// statement, so the tests depend on SetBits keeping no pointer into them.
void SetImage(MemoryImage& image, int w, int h, const std::vector<uint32_t>& px)
{
    image.SetBits(px.data(), w, h);
}

// Opaque, distinct colours: pixel (x, y) is 0xFF000000 | (x + 1) * 0x10 << 16 | (y + 1) * 0x10 << 8 | 0x33.
std::vector<uint32_t> Distinct(int w, int h)
{
    // The colours stay distinct only while x and y are below 15: (14 + 1) x 0x10 = 0xF0 still fits
    // its byte, while a further step would carry into the byte above.
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(0xFF000033u | (uint32_t((x + 1) * 0x10) << 16) | (uint32_t((y + 1) * 0x10) << 8));
    return px;
}

// Gives the same value as Distinct without needing the vector; the two formulas must change
// together, because tests draw with one and compare with the other.
uint32_t DistinctAt(int x, int y)
{
    return 0xFF000033u | (uint32_t((x + 1) * 0x10) << 16) | (uint32_t((y + 1) * 0x10) << 8);
}

// Row by row with the translation in the third column, so this one neither turns, scales nor moves
// the quad.
Matrix3 Identity()
{
    return Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Picks one byte out of a pixel: shift 24 is alpha, 16 red, 8 green and 0 blue. The signed result
// lets callers multiply and subtract without unsigned wrap-around.
int ChOf(uint32_t v, int shift)
{
    return int((v >> shift) & 0xFF);
}

// ---- Nearest-neighbour stretches.

struct NearestCase {
    const char* name;
    // A Rect is x, y, width, height, not two corners: the clip Rect(1, 0, 5, 1) covers columns 1
    // to 5.
    Rect dest;
    Rect src;
    Rect clip;
    bool mirrored;
    std::vector<int> expected;  // source column per destination column of row 0 (-1: untouched)
};

// Each case draws a two-pixel row into a six-pixel one and names the source column expected in
// every destination column. A clip hides columns but must not shift the sampling: doubling from 0
// gives 0 0 1 1, and clipping away column 0 leaves 0 1 1 in columns 1 to 3.
TEST(StretchNearest, FastColumnsForPlainMirroredAndClippedStretches)
{
    // Source row A B (2 by 1), opaque.
    MemoryImage src;
    SetImage(src, 2, 1, {0xFF112233u, 0xFF445566u});
    // The fast paths draw the premultiplied pixels (an opaque channel c becomes c x 255 >> 8, twice).
    const uint32_t* cols = src.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    // Pins the premultiplied form before it is used as the reference: 0x11 = 17 gives 17 x 255 >>
    // 8 = 16, then 16 x 255 >> 8 = 15 = 0x0F. If this fails, the comparisons below mean nothing,
    // hence the assertion.
    ASSERT_EQ(cols[0], 0xFF0F2031u);
    const Rect all(0, 0, 6, 1);
    // Source columns outside the image are skipped, not clamped. Stretching source -1 to 1 over
    // six columns gives each two columns, so the first pair stays untouched, and when mirrored the
    // last pair does.
    const std::vector<NearestCase> cases = {
        {"doubled", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), all, false, {0, 0, 1, 1, -1, -1}},
        {"same size mirrored", Rect(1, 0, 2, 1), Rect(0, 0, 2, 1), all, true, {-1, 1, 0, -1, -1, -1}},
        {"doubled mirrored", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), all, true, {1, 1, 0, 0, -1, -1}},
        {"clip cuts the left", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), Rect(1, 0, 5, 1), false, {-1, 0, 1, 1, -1, -1}},
        {"clip cuts the left, mirrored", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), Rect(1, 0, 5, 1), true,
         {-1, 1, 0, 0, -1, -1}},
        {"clip cuts the right, mirrored", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), Rect(0, 0, 3, 1), true,
         {1, 1, 0, -1, -1, -1}},
        {"hangs off the destination", Rect(-2, 0, 4, 1), Rect(0, 0, 2, 1), all, false, {1, 1, -1, -1, -1, -1}},
        {"halved", Rect(0, 0, 1, 1), Rect(0, 0, 2, 1), all, false, {0, -1, -1, -1, -1, -1}},
        {"source beyond the image", Rect(0, 0, 6, 1), Rect(-1, 0, 3, 1), all, false, {-1, -1, 0, 0, 1, 1}},
        {"source beyond the image, mirrored", Rect(0, 0, 6, 1), Rect(-1, 0, 3, 1), all, true, {1, 1, 0, 0, -1, -1}},
        {"outside the clip", Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), Rect(4, 0, 2, 1), false, {-1, -1, -1, -1, -1, -1}},
    };
    for (const NearestCase& c : cases) {
        Canvas canvas(6, 1, 0xFF000000u);
        FastStretchNearest(canvas.desc, PixelFormat::Screen32(), &src, c.dest, c.src, c.clip, Color::White, 0,
                           c.mirrored);
        // Untouched columns must still hold the black fill, so the comparison catches both wrong
        // samples and pixels drawn where nothing belongs.
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(canvas.at(x, 0), c.expected[x] < 0 ? 0xFF000000u : cols[c.expected[x]]) << c.name << " x=" << x;
        EXPECT_TRUE(canvas.GuardIntact()) << c.name;
    }
}

// Doubles a 3 by 2 image both ways, so that row and column stepping are checked together:
// destination (5, 3) must read native[1 x 3 + 2], the last source pixel.
TEST(StretchNearest, FastRowsAndColumnsOfATwoDimensionalStretch)
{
    MemoryImage src;
    SetImage(src, 3, 2, Distinct(3, 2));
    const uint32_t* native = src.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    Canvas canvas(6, 4, 0xFF000000u);
    FastStretchNearest(canvas.desc, PixelFormat::Screen32(), &src, Rect(0, 0, 6, 4), Rect(0, 0, 3, 2),
                       Rect(0, 0, 6, 4), Color::White, 0, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(canvas.at(x, y), native[(y / 2) * 3 + x / 2]) << x << "," << y;
}

// Rows that repeat an opaque row are copied; rows with translucent samples are blended onto what is
// under each of them. Each row drawn alone (a one-row clip) is the reference.
TEST(StretchNearest, RepeatedRowsMatchRowsDrawnAlone)
{
    // Even source rows are opaque. Odd rows mix alpha 0 and 0x60, so a row that is enlarged holds
    // both skipped and blended samples.
    std::vector<uint32_t> pixels(8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t alpha = (i / 8) % 2 == 0 ? 0xFF : (i % 3 == 0 ? 0 : 0x60);
        pixels[i] = (alpha << 24) | static_cast<uint32_t>(i * 0x0A1B2Cu & 0xFFFFFF);
    }
    MemoryImage src;
    SetImage(src, 8, 4, pixels);
    // Depends on the position alone, so both canvases start equal, and it differs from row to row.
    // A blended row copied onto the next one would therefore show the wrong background.
    auto background = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>((x * 7919 + y * 104729) & 0xFFFFFF); };
    Canvas whole(32, 16, 0), byRow(32, 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            whole.at(x, y) = byRow.at(x, y) = background(x, y);
    FastStretchNearest(whole.desc, PixelFormat::Screen32(), &src, Rect(0, 0, 32, 16), Rect(0, 0, 8, 4),
                       Rect(0, 0, 32, 16), Color::White, 0, false);
    // A one-row clip leaves no earlier row to copy from, so each row is computed afresh. The
    // destination rectangle stays the full one, which keeps the choice of source row the same as
    // in the whole drawing.
    for (int y = 0; y < 16; ++y)
        FastStretchNearest(byRow.desc, PixelFormat::Screen32(), &src, Rect(0, 0, 32, 16), Rect(0, 0, 8, 4),
                           Rect(0, y, 32, 1), Color::White, 0, false);
    // Compares the whole buffers, guard frames included.
    EXPECT_EQ(whole.px, byRow.px);
    // Destination row 4 reads source row 4 / 4 = 1 and column 1 reads source column 0, which is
    // pixel 8. As 8 % 3 is 2 its alpha is 0x60, so the background must have changed.
    EXPECT_NE(whole.at(1, 4), background(1, 4));  // the translucent rows did blend
    EXPECT_TRUE(whole.GuardIntact());

    // An opaque image, shrunk across and enlarged down.
    for (uint32_t& p : pixels)
        p |= 0xFF000000u;
    MemoryImage opaque;
    SetImage(opaque, 8, 4, pixels);
    // Draws over the earlier result without clearing. That is sound because the comparison above
    // found both canvases equal.
    FastStretchNearest(whole.desc, PixelFormat::Screen32(), &opaque, Rect(0, 0, 5, 16), Rect(0, 0, 8, 4),
                       Rect(0, 0, 32, 16), Color::White, 0, false);
    for (int y = 0; y < 16; ++y)
        FastStretchNearest(byRow.desc, PixelFormat::Screen32(), &opaque, Rect(0, 0, 5, 16), Rect(0, 0, 8, 4),
                           Rect(0, y, 32, 1), Color::White, 0, false);
    EXPECT_EQ(whole.px, byRow.px);
    // Ties the result to the source as well, since two equal canvases could both be wrong: column
    // 4 reads 4 x 8 / 5 = 6 and row 15 reads 15 x 4 / 16 = 3.
    EXPECT_EQ(whole.at(4, 15), opaque.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF)[3 * 8 + 6]);
}

// Draws a single pixel at its own size, so no stretching hides the arithmetic, and recomputes each
// channel with the same integer rounding. The four cases are plain and coloured, each blended and
// added.
TEST(StretchNearest, FastPixelFormulas)
{
    // A half-transparent pixel: premultiplied, then blended, coloured or added.
    MemoryImage src;
    SetImage(src, 1, 1, {0x80FF8040u});
    // The expected values use the alpha and channels as the conversion left them, not those of the
    // source word, so its rounding does not disturb the check.
    const uint32_t p = src.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF)[0];
    const int pa = int(p >> 24);
    const uint32_t d = 0xFF204060u;
    struct Case {
        Color color;
        int mode;
    };
    for (const Case& c : {Case{Color::White, 0}, Case{Color(255, 128, 0, 200), 0}, Case{Color::White, 1},
                          Case{Color(100, 200, 255, 128), 1}}) {
        Canvas canvas(1, 1, d);
        FastStretchNearest(canvas.desc, PixelFormat::Screen32(), &src, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1),
                           Rect(0, 0, 1, 1), c.color, c.mode, false);
        const uint32_t out = canvas.at(0, 0);
        // The destination starts opaque and must stay so in every mode.
        EXPECT_EQ(out >> 24, 0xFFu);
        for (int shift : {16, 8, 0}) {
            const int cc = shift == 16 ? c.color.mRed : shift == 8 ? c.color.mGreen : c.color.mBlue;
            // Strength of the colour for this channel, its alpha times its channel. For Color(255,
            // 128, 0, 200) red gives 200, green 200 x 128 / 255 = 100 and blue 0.
            const int k = c.color.mAlpha * cc / 255;
            int want;
            if (c.mode == 0 && c.color == Color::White)
                want = ChOf(p, shift) + ((ChOf(d, shift) * (256 - pa)) >> 8);
            else if (c.mode == 0) {
                // The colour's alpha also thins the sample's cover of the background. The channel
                // is scaled by k, which already holds that alpha, so it must not be multiplied in
                // again.
                const int a = pa * c.color.mAlpha / 255;
                // Both products are summed before the one shift; shifting them apart, as the white
                // case does for the background, could differ by one.
                want = ((ChOf(d, shift) * (256 - a) + ChOf(p, shift) * k) >> 8) & 0xFF;
            } else if (c.color == Color::White)
                want = std::min(255, ChOf(d, shift) + ChOf(p, shift));
            else
                want = std::min(255, ChOf(d, shift) + ChOf(p, shift) * k / 256);
            EXPECT_EQ(ChOf(out, shift), want) << "mode " << c.mode << " shift " << shift;
        }
    }
}

// Software stretches must give the same words as the single-pixel functions of the software blit,
// so a stretched image looks like a plain one. Here the source pixels are straight, not
// premultiplied.
TEST(StretchNearest, SoftwareComposesEachSampleAsTheSoftwareBlit)
{
    MemoryImage src;
    SetImage(src, 2, 1, {0xFF804020u, 0x80FF0000u});
    // Onto a transparent destination: the opaque pixel's weight 255 gives 255 x ch >> 8.
    Canvas canvas(4, 2, 0);
    SoftwareStretchNearest(canvas.desc, &src, Rect(0, 0, 4, 2), Rect(0, 0, 2, 1), Rect(0, 0, 4, 2), Color::White, 0);
    for (int y = 0; y < 2; ++y) {
        // 0x80 becomes 128 x 255 >> 8 = 127 = 0x7F, and likewise 0x40 becomes 0x3F and 0x20
        // becomes 0x1F, while the alpha stays full.
        EXPECT_EQ(canvas.at(0, y), 0xFF7F3F1Fu);
        EXPECT_EQ(canvas.at(1, y), 0xFF7F3F1Fu);
        EXPECT_EQ(canvas.at(2, y), SoftwareBlitPixel(0, 0x80FF0000u, Color::White));
        EXPECT_EQ(canvas.at(3, y), SoftwareBlitPixel(0, 0x80FF0000u, Color::White));
    }
    // A colour tints it and the additive mode adds, as the software blit does.
    Canvas tinted(2, 1, 0xFF101010u);
    const Color tint(255, 0, 0, 255);
    // The source rectangle takes in just the first pixel, so both destination pixels must show it
    // and the translucent one must not leak in.
    SoftwareStretchNearest(tinted.desc, &src, Rect(0, 0, 2, 1), Rect(0, 0, 1, 1), Rect(0, 0, 2, 1), tint, 0);
    EXPECT_EQ(tinted.at(1, 0), SoftwareBlitPixel(0xFF101010u, 0xFF804020u, tint));
    Canvas added(2, 1, 0xFF101010u);
    SoftwareStretchNearest(added.desc, &src, Rect(0, 0, 2, 1), Rect(0, 0, 1, 1), Rect(0, 0, 2, 1), Color::White, 1);
    EXPECT_EQ(added.at(0, 0), SoftwareAddPixel(0xFF101010u, 0xFF804020u, Color::White, true));
    // Without this, a routine and a pixel function that both did nothing would agree and pass.
    EXPECT_NE(added.at(0, 0), 0xFF101010u);
}

// Runs empty, negative, far-off and near-overflow rectangles through four routines. The guard
// frame must survive in every case, and empty rectangles must draw nothing at all.
TEST(Stretch, DegenerateInputsDrawNothingOutsideTheDestination)
{
    MemoryImage src;
    SetImage(src, 3, 3, Distinct(3, 3));
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    struct Case {
        Rect dest, src, clip;
    };
    // The order matters: the check below expects an untouched canvas for the first four, which
    // have an empty or negative destination or source. In the others edges come near or pass the
    // int range: the smallest int plus the largest is -1, so that rectangle ends left of the
    // canvas, while big - 1 + big does not fit an int. One clip is larger than the surface and
    // must be cut to it.
    const std::vector<Case> cases = {
        {Rect(0, 0, 0, 4), Rect(0, 0, 3, 3), Rect(0, 0, 8, 8)},
        {Rect(0, 0, 4, -4), Rect(0, 0, 3, 3), Rect(0, 0, 8, 8)},
        {Rect(0, 0, 4, 4), Rect(0, 0, -3, 3), Rect(0, 0, 8, 8)},
        {Rect(0, 0, 4, 4), Rect(0, 0, 3, 0), Rect(0, 0, 8, 8)},
        {Rect(small, small, big, big), Rect(0, 0, 3, 3), Rect(0, 0, 8, 8)},
        {Rect(-5, -5, big, big), Rect(0, 0, 1, 1), Rect(-100, -100, 1000, 1000)},
        {Rect(0, 0, 8, 8), Rect(0, 0, big, big), Rect(0, 0, 8, 8)},
        {Rect(0, 0, 8, 8), Rect(small, small, big, big), Rect(0, 0, 8, 8)},
        {Rect(0, 0, 8, 8), Rect(5, 5, 3, 3), Rect(0, 0, 8, 8)},
        {Rect(2, 2, 4, 4), Rect(0, 0, 3, 3), Rect(big - 1, big - 1, big, big)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Kinds 0 and 1 are the fast stretch, plain and then mirrored, coloured and additive; kind
        // 2 is the software nearest stretch and kind 3 the smooth one.
        for (int kind = 0; kind < 4; ++kind) {
            Canvas canvas(8, 8, 0xFF000000u);
            if (kind == 0)
                FastStretchNearest(canvas.desc, PixelFormat::Screen32(), &src, c.dest, c.src, c.clip, Color::White, 0,
                                   false);
            else if (kind == 1)
                FastStretchNearest(canvas.desc, PixelFormat::Screen32(), &src, c.dest, c.src, c.clip,
                                   Color(1, 2, 3, 4), 1, true);
            else if (kind == 2)
                SoftwareStretchNearest(canvas.desc, &src, c.dest, c.src, c.clip, Color::White, 0);
            else
                SoftwareStretchSmooth(canvas.desc, &src, c.dest, c.src, c.clip);
            EXPECT_TRUE(canvas.GuardIntact()) << "case " << i << " kind " << kind;
            if (i < 4) {
                EXPECT_EQ(canvas.CountNot(0xFF000000u), 0) << "case " << i << " kind " << kind;
            }
        }
    }
}

// ---- Smooth stretch.

// Each destination pixel of the whole rectangle: the area average of the source pixels it covers
// when shrinking, the linear mix of the two around it when enlarging (ends on the ends).
std::vector<std::vector<double>> AxisWeights(int d, int s)
{
    // One row per destination pixel and one column per source pixel; each row sums to 1, so a flat
    // colour keeps its value.
    std::vector<std::vector<double>> w(size_t(d), std::vector<double>(size_t(s), 0.0));
    for (int k = 0; k < d; ++k) {
        // Equal sizes come here too and give each pixel its own source pixel. So does d = 1, which
        // keeps the division by d - 1 below from dividing by zero.
        if (d <= s) {
            // The stretch of source this pixel covers. With s = 3 and d = 2, pixel 0 covers 0 to
            // 1.5, overlaps the source pixels by 1, 0.5 and 0, and after the factor 2 / 3 weighs
            // them 2/3, 1/3 and 0.
            const double lo = double(k) * s / d, hi = double(k + 1) * s / d;
            for (int i = 0; i < s; ++i)
                w[k][i] = std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i))) * d / s;
        } else {
            // Maps the first pixel to 0 and the last to s - 1. With s = 2 and d = 5, pixel 1 falls
            // at 0.25 and mixes the two source pixels 0.75 to 0.25.
            const double t = double(k) * (s - 1) / (d - 1);
            const int i = int(std::floor(t));
            w[k][i] += 1 - (t - i);
            // On the last pixel i is s - 1 and has no neighbour; its share would be 0, and writing
            // it would run past the row.
            if (i + 1 < s)
                w[k][i + 1] += t - i;
        }
    }
    return w;
}

// Compares the smooth stretch with a plain floating-point model that weighs every source pixel by
// its column and row weights. The sizes shrink, enlarge, and do one across and the other down, as
// in 5 by 3 to 2 by 7, because each axis picks its own rule.
TEST(StretchSmooth, MatchesAreaAverageAndLinearReference)
{
    struct Case {
        int sw, sh, dw, dh;
    };
    for (const Case& c : {Case{4, 4, 2, 2}, Case{3, 3, 2, 2}, Case{2, 2, 5, 5}, Case{5, 3, 2, 7}, Case{7, 5, 3, 3},
                          Case{3, 2, 8, 6}, Case{6, 6, 1, 1}}) {
        std::vector<uint32_t> px;
        // The three channels follow different formulas, so swapped channels or a mix-up of rows
        // and columns shows in the result.
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x)
                px.push_back(0xFF000000u | uint32_t((x * 53 + y * 17) % 256) << 16 | uint32_t((x * 29 + 200) % 256) << 8 |
                             uint32_t((y * 61 + 7) % 256));
        MemoryImage src;
        SetImage(src, c.sw, c.sh, px);
        Canvas canvas(c.dw, c.dh, 0);
        SoftwareStretchSmooth(canvas.desc, &src, Rect(0, 0, c.dw, c.dh), Rect(0, 0, c.sw, c.sh),
                              Rect(0, 0, c.dw, c.dh));
        // The filter is separable: the weight of source pixel (i, j) is the product of its column
        // and row weights, so two small tables serve the whole image.
        const auto wx = AxisWeights(c.dw, c.sw), wy = AxisWeights(c.dh, c.sh);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                for (int shift : {16, 8, 0}) {
                    double v = 0;
                    for (int j = 0; j < c.sh; ++j)
                        for (int i = 0; i < c.sw; ++i)
                            v += wx[x][i] * wy[y][j] * ChOf(px[size_t(j) * c.sw + i], shift);
                    // Composed onto a transparent pixel: weight 255 of 256.
                    const double want = std::floor(v) * 255 / 256;
                    // The tolerance leaves room for the rounding of integer weights, which the
                    // floating-point model does not have.
                    EXPECT_NEAR(ChOf(canvas.at(x, y), shift), want, 1.5)
                        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << x << "," << y;
                    EXPECT_EQ(canvas.at(x, y) >> 24, 255u);
                }
    }
}

// A flat white image must stay flat at every size. If the filter's weights fell short of the full
// sum, some pixels would come out darker than others.
TEST(StretchSmooth, UniformOpaqueImageKeepsItsColourAtAnySize)
{
    MemoryImage src;
    SetImage(src, 5, 4, std::vector<uint32_t>(20, 0xFFFFFFFFu));
    for (int dw : {1, 2, 3, 5, 7, 13})
        for (int dh : {1, 3, 4, 9}) {
            Canvas canvas(13, 9, 0);
            SoftwareStretchSmooth(canvas.desc, &src, Rect(0, 0, dw, dh), Rect(0, 0, 5, 4), Rect(0, 0, 13, 9));
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    // 255 comes out of the filter as 255, and the blit rule writes 255 x 255 >> 8.
                    ASSERT_EQ(canvas.at(x, y), 0xFFFEFEFEu) << dw << "x" << dh << " at " << x << "," << y;
            // Exactly the destination rectangle is covered, with no gap and no extra row or
            // column.
            EXPECT_EQ(canvas.CountNot(0), dw * dh);
        }
}

// The filter must be laid out from the full destination rectangle, with the clip just choosing
// what is written. Each clipped drawing has to match the unclipped one inside the clip and leave 0
// outside.
TEST(StretchSmooth, ClippingOnlyHidesPixels)
{
    std::vector<uint32_t> px;
    // Larger products carry into the top byte, where the alpha bits are already all set, so every
    // pixel stays opaque.
    for (int i = 0; i < 6 * 5; ++i)
        px.push_back(0xFF000000u | uint32_t(i * 0x0B0D07));
    MemoryImage src;
    SetImage(src, 6, 5, px);
    // One destination enlarges, one shrinks, and one enlarges while hanging off the top left,
    // where the canvas edge itself acts as a clip.
    for (const Rect dest : {Rect(1, 1, 14, 11), Rect(2, 0, 3, 2), Rect(-3, -2, 11, 9)}) {
        Canvas whole(16, 12, 0);
        SoftwareStretchSmooth(whole.desc, &src, dest, Rect(0, 0, 6, 5), Rect(0, 0, 16, 12));
        // The single row and the single column make the routine start in the middle of the image,
        // where a filter restarted at the clip edge would give other values.
        for (const Rect clip : {Rect(3, 2, 5, 4), Rect(0, 5, 16, 1), Rect(7, 0, 1, 12)}) {
            Canvas part(16, 12, 0);
            SoftwareStretchSmooth(part.desc, &src, dest, Rect(0, 0, 6, 5), clip);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(part.at(x, y), clip.Contains(x, y) ? whole.at(x, y) : 0u)
                        << "at " << x << "," << y << " clip " << clip.mX << "," << clip.mY;
        }
    }
}

// ---- Rotation.

TEST(Rotate, ZeroAngleAtAnIntegerPositionDrawsAllButTheLastRowAndColumn)
{
    // Each drawn pixel needs a sample with a right and a lower neighbour, so a 4 by 3 image fills
    // 3 by 2 pixels. The fast and the software routine must agree on which pixels those are,
    // though not on the values.
    MemoryImage src;
    SetImage(src, 4, 3, Distinct(4, 3));
    const uint32_t* native = src.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    Canvas fast(10, 10, 0xFF000000u), soft(10, 10, 0xFF000000u);
    FastRotate(fast.desc, PixelFormat::Screen32(), &src, 2, 3, Rect(0, 0, 4, 3), Rect(0, 0, 10, 10), Color::White, 0,
               0.0, 0, 0);
    SoftwareRotate(soft.desc, &src, 2, 3, Rect(0, 0, 4, 3), Rect(0, 0, 10, 10), Color::White, 0, 0.0, 0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // The image starts at (2, 3): columns 2 to 4 and rows 3 to 4.
            const bool drawn = x >= 2 && x < 2 + 3 && y >= 3 && y < 3 + 2;
            if (!drawn) {
                EXPECT_EQ(fast.at(x, y), 0xFF000000u) << x << "," << y;
                EXPECT_EQ(soft.at(x, y), 0xFF000000u) << x << "," << y;
                continue;
            }
            // The fractions 0 are made 1: the main weight is 254 of 256.
            const uint32_t p = native[(y - 3) * 4 + (x - 2)], s = DistinctAt(x - 2, y - 3);
            for (int shift : {16, 8, 0}) {
                EXPECT_EQ(ChOf(fast.at(x, y), shift), (ChOf(p, shift) * 254) >> 8) << x << "," << y;
                EXPECT_EQ(ChOf(soft.at(x, y), shift), (ChOf(s, shift) * 254) >> 8) << x << "," << y;
            }
            EXPECT_EQ(fast.at(x, y) >> 24, 255u);
            EXPECT_EQ(soft.at(x, y) >> 24, 255u);
        }
}

// Source pixel read by destination (x, y), or (-1, -1) when it is not drawn.
struct Mapped {
    int sx, sy;
};

// Draws a 4 by 4 image and checks all 144 pixels against map, which tells which source pixel each
// one reads. map is a plain function pointer, so the lambdas passed in cannot capture anything.
void ExpectRotation(double angle, float x, float y, float cx, float cy, Mapped (*map)(int, int), const char* name)
{
    MemoryImage src;
    SetImage(src, 4, 4, Distinct(4, 4));
    Canvas canvas(12, 12, 0xFF000000u);
    SoftwareRotate(canvas.desc, &src, x, y, Rect(0, 0, 4, 4), Rect(0, 0, 12, 12), Color::White, 0, angle, cx, cy);
    for (int Y = 0; Y < 12; ++Y)
        for (int X = 0; X < 12; ++X) {
            const Mapped m = map(X, Y);
            // Each channel carries the weight 254 of 256, as in the unturned case, and neighbours
            // add nothing. That works just for turns that put samples on whole source pixels.
            const uint32_t want = m.sx < 0 ? 0xFF000000u
                                           : 0xFF000000u | (((DistinctAt(m.sx, m.sy) & 0xFF0000) >> 16) * 254 >> 8) << 16 |
                                                 (((DistinctAt(m.sx, m.sy) & 0xFF00) >> 8) * 254 >> 8) << 8 |
                                                 ((DistinctAt(m.sx, m.sy) & 0xFF) * 254 >> 8);
            EXPECT_EQ(canvas.at(X, Y), want) << name << " at " << X << "," << Y;
        }
    EXPECT_TRUE(canvas.GuardIntact());
}

TEST(Rotate, QuarterAndHalfTurnsAboutTheCentre)
{
    // A quarter turn at (4, 4) about (2, 2): source column 4 - (Y - 4), row X - 4; the right-hand
    // columns land on top.
    ExpectRotation(kPi / 2, 4, 4, 2, 2,
                   [](int X, int Y) {
                       // The pivot (cx, cy) counts from the image corner, so the fixed point is (4
                       // + 2, 4 + 2) = (6, 6): there u = 4 - 2 = 2 and v = 2. Pixel (4, 6) reads
                       // source (2, 0) and (4, 8) reads (0, 0), so a positive angle turns
                       // counter-clockwise on the screen.
                       const int u = 4 - (Y - 4), v = X - 4;
                       return (u >= 0 && u <= 2 && v >= 0 && v <= 2) ? Mapped{u, v} : Mapped{-1, -1};
                   },
                   "quarter");
    ExpectRotation(kPi, 4, 4, 2, 2,
                   [](int X, int Y) {
                       // Both axes run backwards from the same fixed point, so columns and rows 6
                       // to 8 are drawn, and (8, 8) reads source (0, 0).
                       const int u = 4 - (X - 4), v = 4 - (Y - 4);
                       return (u >= 0 && u <= 2 && v >= 0 && v <= 2) ? Mapped{u, v} : Mapped{-1, -1};
                   },
                   "half");
    ExpectRotation(-kPi / 2, 4, 4, 2, 2,
                   [](int X, int Y) {
                       // The opposite turn: (8, 4) reads source (0, 0), so the left-hand column
                       // lands on top, and columns 6 to 8 and rows 4 to 6 are drawn.
                       const int u = Y - 4, v = 8 - X;
                       return (u >= 0 && u <= 2 && v >= 0 && v <= 2) ? Mapped{u, v} : Mapped{-1, -1};
                   },
                   "quarter back");
}

TEST(Rotate, FractionalOffsetMixesNeighbours)
{
    MemoryImage src;
    // Both rows are alike, so the vertical weights cannot change the result and the horizontal mix
    // is tested alone. The second row is needed as the lower neighbour of the first.
    SetImage(src, 3, 2, {0xFF000000u, 0xFFC8C8C8u, 0xFF646464u, 0xFF000000u, 0xFFC8C8C8u, 0xFF646464u});
    Canvas canvas(8, 4, 0xFF000000u);
    SoftwareRotate(canvas.desc, &src, 2.5f, 1.0f, Rect(0, 0, 3, 2), Rect(0, 0, 8, 4), Color::White, 0, 0.0, 0, 0);
    // Pixel 3 samples u = 0.5 (between 0 and 200), pixel 4 u = 1.5 (between 200 and 100); u = -0.5
    // and 2.5 have no full neighbourhood.
    EXPECT_NEAR(ChOf(canvas.at(3, 1), 8), 100, 2);
    EXPECT_NEAR(ChOf(canvas.at(4, 1), 8), 150, 2);
    // The second source row has no row below it, so the drawing is one row high: pixels (3, 1) and
    // (4, 1).
    EXPECT_EQ(canvas.CountNot(0xFF000000u), 2);
    // The same through DrawImageF's path on a screen image.
    DDImage screen(nullptr);
    screen.Create(8, 4);
    screen.SetImageMode(false, false);
    screen.FillRect(Rect(0, 0, 8, 4), Color(0, 0, 0), 0);
    screen.BlitF(&src, 2.5f, 1.0f, Rect(0, 0, 3, 2), Rect(0, 0, 8, 4), Color::White, 0);
    // Premultiplied neighbours: 198 and 99 in place of 200 and 100.
    EXPECT_NEAR(ChOf(screen.GetBits()[8 + 3], 8), 98, 2);
    EXPECT_NEAR(ChOf(screen.GetBits()[8 + 4], 8), 147, 2);
}

// Guards against applying a sample's alpha twice, or not at all, when it passes through the
// rotation's mixing.
TEST(Rotate, TranslucentPixelsKeepTheirStrength)
{
    MemoryImage src;
    SetImage(src, 3, 3, std::vector<uint32_t>(9, 0x80FF0000u));
    // Fast: as strong as the plain blit of the same pixel.
    Canvas rotated(4, 4, 0xFF000000u), blitted(4, 4, 0xFF000000u);
    FastRotate(rotated.desc, PixelFormat::Screen32(), &src, 0, 0, Rect(0, 0, 3, 3), Rect(0, 0, 4, 4), Color::White, 0,
               0.0, 0, 0);
    FastNormalBlit(blitted.desc, 0, 0, &src, Rect(0, 0, 3, 3), Color::White);
    // The reference is the plain blit, with a tolerance because the rotation loses a little more
    // to its weight of 254.
    EXPECT_NEAR(ChOf(rotated.at(0, 0), 16), ChOf(blitted.at(0, 0), 16), 2);
    // Software onto a transparent image: the straight colour survives, with the sample's alpha.
    Canvas clear(4, 4, 0);
    SoftwareRotate(clear.desc, &src, 0, 0, Rect(0, 0, 3, 3), Rect(0, 0, 4, 4), Color::White, 0, 0.0, 0, 0);
    // 128 x 254 >> 8 = 127: the alpha takes the same weight as a colour channel does.
    EXPECT_NEAR(int(clear.at(0, 0) >> 24), 127, 1);
    // A red channel scaled by the alpha would come out near 127, so a value of 250 or more shows
    // that it is stored straight.
    EXPECT_GE(ChOf(clear.at(0, 0), 16), 250);
}

TEST(Rotate, AdditiveAndColouredWriters)
{
    MemoryImage src;
    SetImage(src, 3, 3, std::vector<uint32_t>(9, 0xFF808080u));
    // Premultiplied 0x7E, weight 254: adds 125.
    struct Case {
        uint32_t dest;
        Color color;
        int mode;
        bool fast;
        uint32_t want;
    };
    // First case: 126 x 254 >> 8 = 125 and 0x10 + 125 = 0x8D. The second adds 125 to 0x90 = 144
    // and must stop at 255 instead of carrying into the next channel. With alpha 128 the weight
    // drops to 127, so 126 x 127 >> 8 = 62 is added and gives 0x4E.
    const std::vector<Case> cases = {
        {0xFF101010u, Color::White, 1, true, 0xFF8D8D8Du},
        {0xFF909090u, Color::White, 1, true, 0xFFFFFFFFu},
        // A fading colour fades the additive sample too: weights 254 x 128 >> 8.
        {0xFF101010u, Color(255, 255, 255, 128), 1, true, 0xFF4E4E4Eu},
        {0xFF101010u, Color(255, 0, 0, 255), 1, true, 0xFF8D1010u},
        // Software, straight 0x80 with weight 254 (and 253 under an opaque colour).
        {0xFF101010u, Color::White, 1, false, 0xFF8F8F8Fu},
        {0xFF000000u, Color(255, 0, 0, 255), 0, false, 0xFF7D0000u},
        {0xFF000000u, Color::White, 0, false, 0xFF7F7F7Fu},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Canvas canvas(3, 3, c.dest);
        if (c.fast)
            FastRotate(canvas.desc, PixelFormat::Screen32(), &src, 0, 0, Rect(0, 0, 3, 3), Rect(0, 0, 3, 3), c.color,
                       c.mode, 0.0, 0, 0);
        else
            SoftwareRotate(canvas.desc, &src, 0, 0, Rect(0, 0, 3, 3), Rect(0, 0, 3, 3), c.color, c.mode, 0.0, 0, 0);
        // At angle 0 a 3 by 3 image draws 2 by 2 pixels, so (1, 1) is covered and (2, 2) must keep
        // the background.
        EXPECT_EQ(canvas.at(1, 1), c.want) << "case " << i;
        EXPECT_EQ(canvas.at(2, 2), c.dest) << "case " << i;
    }
}

// Runs the same image, once as plain pixels and once palettized, through five routines and expects
// identical canvases. Twelve distinct colours make a wrong palette index visible.
TEST(Transformed, PalettizedSourcesDrawAsTheirPixels)
{
    const std::vector<uint32_t> px = Distinct(4, 3);
    MemoryImage plain, indexed;
    SetImage(plain, 4, 3, px);
    SetImage(indexed, 4, 3, px);
    ASSERT_TRUE(indexed.Palettize());
    ASSERT_TRUE(indexed.IsPalettized());
    for (int op = 0; op < 5; ++op) {
        Canvas a(10, 8, 0xFF000000u), b(10, 8, 0xFF000000u);
        for (int k = 0; k < 2; ++k) {
            Image* src = k == 0 ? static_cast<Image*>(&plain) : &indexed;
            const SurfaceDesc& d = k == 0 ? a.desc : b.desc;
            const Rect all(0, 0, 10, 8);
            if (op == 0)
                FastStretchNearest(d, PixelFormat::Screen32(), src, Rect(1, 1, 9, 7), Rect(0, 0, 4, 3), all,
                                   Color::White, 0, true);
            else if (op == 1)
                SoftwareStretchNearest(d, src, Rect(1, 1, 9, 7), Rect(0, 0, 4, 3), all, Color::White, 0);
            else if (op == 2)
                SoftwareStretchSmooth(d, src, Rect(1, 1, 9, 7), Rect(0, 0, 4, 3), all);
            else if (op == 3)
                FastRotate(d, PixelFormat::Screen32(), src, 3, 2, Rect(0, 0, 4, 3), all, Color::White, 0, 0.4, 1, 1);
            else
                DrawMatrixQuad(d, TriangleTarget::Screen, src, 5, 4, Identity(), Rect(0, 0, 4, 3), all, Color::White,
                               0, false);
        }
        EXPECT_EQ(a.px, b.px) << "op " << op;
        // Two blank canvases would also be equal, so something must have been drawn.
        EXPECT_GT(a.CountNot(0xFF000000u), 0) << "op " << op;
        // Drawing must not turn the source back into plain pixels as a side effect.
        EXPECT_TRUE(indexed.IsPalettized()) << "op " << op;
    }
}

// Cutting a source rectangle at its left or top must move the position and the pivot with it, or
// the image would jump. The cut here is one pixel each way, so position 2 becomes 3 and the pivot
// (2.5, 1.5) becomes (1.5, 0.5); the fixed point stays at (4.5, 3.5) in both calls.
TEST(Rotate, SourceRectangleIsCutToTheImage)
{
    MemoryImage src;
    SetImage(src, 3, 3, Distinct(3, 3));
    Canvas cut(10, 10, 0xFF000000u), inside(10, 10, 0xFF000000u);
    SoftwareRotate(cut.desc, &src, 2, 2, Rect(-1, -1, 6, 6), Rect(0, 0, 10, 10), Color::White, 0, 0.3, 2.5f, 1.5f);
    SoftwareRotate(inside.desc, &src, 3, 3, Rect(0, 0, 3, 3), Rect(0, 0, 10, 10), Color::White, 0, 0.3, 1.5f, 0.5f);
    EXPECT_EQ(cut.px, inside.px);
    EXPECT_GT(inside.CountNot(0xFF000000u), 0);
}

// Non-finite and huge numbers, empty sources and images with too few neighbours must neither write
// outside the canvas nor draw by accident. Cases marked as drawing guard against a routine that
// simply rejects everything unusual.
TEST(Rotate, DegenerateInputsStayInsideTheDestination)
{
    MemoryImage src;
    SetImage(src, 5, 5, Distinct(5, 5));
    MemoryImage thin;
    // One column wide, so no sample has a right-hand neighbour and nothing may be drawn even at
    // angle 0.
    SetImage(thin, 1, 5, Distinct(1, 5));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();
    struct Case {
        Image* image;
        float x, y;
        double angle;
        float cx, cy;
        Rect src;
        bool drawsSomething;
    };
    // An angle of 1e300 is finite and must still draw, unlike NaN and infinity. The last but one
    // turns the image about its corner, which lies above the canvas, and the turn carries the rest
    // further up and out of sight. The last leaves just a corner of the image on the canvas.
    const std::vector<Case> cases = {
        {&src, 1, 1, nan, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 1, 1, inf, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 1, 1, -inf, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, fnan, 1, 0.5, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 1, finf, 0.5, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 1, 1, 0.5, fnan, 0, Rect(0, 0, 5, 5), false},
        {&src, 1e30f, -1e30f, 0.5, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 3, 3, 0.5, 1e30f, -1e30f, Rect(0, 0, 5, 5), false},
        {&src, 3, 3, 1e300, 2, 2, Rect(0, 0, 5, 5), true},
        {&src, 3, 3, 0.7, 2, 2, Rect(0, 0, 0, 5), false},
        {&src, 3, 3, 0.7, 2, 2, Rect(3, 3, -4, 2), false},
        {&src, 3, 3, 0.7, 2, 2, Rect(9, 9, 5, 5), false},
        {&thin, 3, 3, 0.0, 0, 0, Rect(0, 0, 1, 5), false},
        {&src, -2.5f, -2.25f, 2.0, 0, 0, Rect(0, 0, 5, 5), false},
        {&src, 4.5f, 4.5f, 0.9, 2.5f, 2.5f, Rect(0, 0, 5, 5), true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        for (int kind = 0; kind < 4; ++kind) {
            Canvas canvas(7, 6, 0xFF000000u);
            // The fourth kind passes a clip far larger than the canvas, so the routine must cut it
            // to the surface itself.
            const Rect clip = kind == 3 ? Rect(-50, -50, 500, 500) : Rect(0, 0, 7, 6);
            if (kind == 0 || kind == 3)
                FastRotate(canvas.desc, PixelFormat::Screen32(), c.image, c.x, c.y, c.src, clip, Color::White, 0,
                           c.angle, c.cx, c.cy);
            else if (kind == 1)
                FastRotate(canvas.desc, PixelFormat::Screen32(), c.image, c.x, c.y, c.src, clip, Color(9, 8, 7, 6), 1,
                           c.angle, c.cx, c.cy);
            else
                SoftwareRotate(canvas.desc, c.image, c.x, c.y, c.src, clip, Color(200, 100, 50, 128), 0, c.angle,
                               c.cx, c.cy);
            EXPECT_TRUE(canvas.GuardIntact()) << "case " << i << " kind " << kind;
            if (!c.drawsSomething) {
                EXPECT_EQ(canvas.CountNot(0xFF000000u), 0) << "case " << i << " kind " << kind;
            } else if (kind != 1) {
                EXPECT_GT(canvas.CountNot(0xFF000000u), 0) << "case " << i << " kind " << kind;
            }
        }
    }
}

// ---- Matrix and triangles.

TEST(Triangles, IdentityMatrixCopiesTheSourceRectangle)
{
    // Unlike Rotate, a quad draws all rows and columns of its source, and on the screen target an
    // opaque texel arrives unchanged, without the loss of one that blits show.
    MemoryImage tex;
    SetImage(tex, 6, 5, Distinct(6, 5));
    Canvas canvas(12, 12, 0xFF000000u);
    // A 4 by 3 part centred on (6, 5.5): the corners land on (4, 4) .. (7, 6).
    DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 6, 5.5f, Identity(), Rect(1, 2, 4, 3),
                   Rect(0, 0, 12, 12), Color::White, 0, false);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // The left edge is 6 - 4 / 2 = 4 and the top 5.5 - 3 / 2 = 4. The + 1 and + 2 below
            // are the corner of the source rectangle.
            const bool in = x >= 4 && x < 8 && y >= 4 && y < 7;
            EXPECT_EQ(canvas.at(x, y), in ? DistinctAt(x - 4 + 1, y - 4 + 2) : 0xFF000000u) << x << "," << y;
        }
}

TEST(Triangles, QuarterTurnMatrix)
{
    MemoryImage tex;
    SetImage(tex, 4, 4, Distinct(4, 4));
    Canvas canvas(16, 16, 0xFF000000u);
    // Sends an offset (x, y) from the centre to (-y, x), so the top left corner moves to the top
    // right: a clockwise turn on the screen, where y grows downwards.
    const Matrix3 turn{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 10, 10, turn, Rect(0, 0, 4, 4), Rect(0, 0, 16, 16),
                   Color::White, 0, false);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Centred on (10, 10), the turned 4 by 4 square covers 8 to 11 both ways. Pixel (11,
            // 8) reads source (0, 0) and (8, 8) reads (0, 3).
            const bool in = x >= 8 && x < 12 && y >= 8 && y < 12;
            EXPECT_EQ(canvas.at(x, y), in ? DistinctAt(y - 8, 11 - x) : 0xFF000000u) << x << "," << y;
        }
}

// A quad drawn as triangles has a shared diagonal, and each pixel on it must belong to just one of
// them. The skew puts edges at odd slopes, where a careless edge rule would repeat pixels or leave
// out some.
TEST(Triangles, SharedEdgesAreDrawnOnce)
{
    MemoryImage tex;
    SetImage(tex, 8, 8, std::vector<uint32_t>(64, 0xFF404040u));
    Canvas canvas(16, 16, 0xFF000000u);
    // Additive: a pixel drawn twice would show twice the value.
    const Matrix3 skew{{{1, 0.35f, 0}, {-0.2f, 1, 0}, {0, 0, 1}}};
    DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 8, 8, skew, Rect(0, 0, 8, 8), Rect(0, 0, 16, 16),
                   Color::White, 1, false);
    int drawn = 0;
    for (uint32_t v : canvas.px)
        if (v != kGuard && v != 0xFF000000u) {
            // One addition onto black gives 64 x 255 >> 8 = 63 = 0x3F; a second would give about
            // twice that.
            EXPECT_EQ(v, 0xFF3F3F3Fu);
            ++drawn;
        }
    // The shear keeps 1.07 of the area.
    EXPECT_NEAR(drawn, 68, 6);
}

// The reference is one unclipped drawing. Every clip, given to a quad and to two loose triangles,
// must show exactly the part of it that lies inside, so cutting the polygon may not shift the
// texture.
TEST(Triangles, PolygonIsClippedAtEachEdgeOfTheClip)
{
    MemoryImage tex;
    SetImage(tex, 6, 6, Distinct(6, 6));
    Canvas whole(12, 12, 0xFF000000u);
    DrawMatrixQuad(whole.desc, TriangleTarget::Screen, &tex, 6, 6, Identity(), Rect(0, 0, 6, 6), Rect(0, 0, 12, 12),
                   Color::White, 0, false);
    ASSERT_EQ(whole.CountNot(0xFF000000u), 36);
    // The square covers 3 to 8 both ways. The clips cut each side in turn, lie inside it, match it
    // exactly, cut a corner, enclose the canvas, miss the square (columns 0 to 2) and have no
    // width.
    const std::vector<Rect> clips = {Rect(5, 0, 7, 12),  Rect(0, 0, 5, 12), Rect(0, 6, 12, 6), Rect(0, 0, 12, 4),
                                     Rect(4, 4, 3, 2),  Rect(3, 3, 6, 6),  Rect(8, 8, 4, 4),  Rect(-5, -5, 30, 30),
                                     Rect(0, 0, 3, 12), Rect(3, 3, 0, 5)};
    for (const Rect& clip : clips) {
        for (bool triangles : {false, true}) {
            Canvas part(12, 12, 0xFF000000u);
            if (!triangles) {
                DrawMatrixQuad(part.desc, TriangleTarget::Screen, &tex, 6, 6, Identity(), Rect(0, 0, 6, 6), clip,
                               Color::White, 0, false);
            } else {
                // The same square as two independent triangles with texture coordinates.
                const TriVertex tris[2][3] = {{{2.5f, 2.5f, 0, 0, 0}, {8.5f, 2.5f, 1, 0, 0}, {2.5f, 8.5f, 0, 1, 0}},
                                              {{8.5f, 2.5f, 1, 0, 0}, {8.5f, 8.5f, 1, 1, 0}, {2.5f, 8.5f, 0, 1, 0}}};
                DrawTriangles(part.desc, TriangleTarget::Screen, &tex, tris, 2, 0.0f, 0.0f, clip, Color::White, 0,
                              false);
            }
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    ASSERT_EQ(part.at(x, y), clip.Contains(x, y) ? whole.at(x, y) : 0xFF000000u)
                        << "clip " << clip.mX << "," << clip.mY << "," << clip.mWidth << "," << clip.mHeight << " at "
                        << x << "," << y << (triangles ? " triangles" : " quad");
            EXPECT_TRUE(part.GuardIntact());
        }
    }
}

// With corners millions of pixels away the edges must be cut to the clip before pixels are walked,
// and the fill must still have neither gaps nor spill.
TEST(Triangles, HugeTriangleFillsExactlyTheClip)
{
    Canvas canvas(16, 16, 0xFF000000u);
    const TriVertex tri[1][3] = {{{-1e6f, -1e6f, 0, 0, 0xFF00FF00u},
                                  {3e6f, -1e6f, 0, 0, 0xFF00FF00u},
                                  {-1e6f, 3e6f, 0, 0, 0xFF00FF00u}}};
    // Untextured, coloured by its vertices.
    DrawTriangles(canvas.desc, TriangleTarget::Screen, nullptr, tri, 1, 0, 0, Rect(3, 4, 5, 6), Color::White, 0,
                  false);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(canvas.at(x, y), Rect(3, 4, 5, 6).Contains(x, y) ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    EXPECT_TRUE(canvas.GuardIntact());
}

// The legs of 40 pixels cover the whole 8 by 8 canvas, so no edge disturbs the checked pixel.
TEST(Triangles, VertexColoursAndTheColourTintTheTexture)
{
    MemoryImage tex;
    SetImage(tex, 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFFu));
    const TriVertex tri[1][3] = {{{0, 0, 0, 0, 0xFF0080FFu}, {40, 0, 1, 0, 0xFF0080FFu}, {0, 40, 0, 1, 0xFF0080FFu}}};
    Canvas canvas(8, 8, 0xFF000000u);
    DrawTriangles(canvas.desc, TriangleTarget::Screen, &tex, tri, 1, 0, 0, Rect(0, 0, 8, 8), Color(255, 255, 128, 255),
                  0, false);
    // A white texel times vertex colour times draw colour: red 0 stays 0, green 0x80 x 255 / 255 =
    // 0x80, and blue 0xFF x 128 / 255 = 0x80.
    EXPECT_EQ(canvas.at(2, 2), 0xFF008080u);
    // All vertex colours 0: the texture alone.
    const TriVertex plain[1][3] = {{{0, 0, 0, 0, 0}, {40, 0, 1, 0, 0}, {0, 40, 0, 1, 0}}};
    Canvas second(8, 8, 0xFF000000u);
    DrawTriangles(second.desc, TriangleTarget::Screen, &tex, plain, 1, 0, 0, Rect(0, 0, 8, 8), Color::White, 0, false);
    EXPECT_EQ(second.at(2, 2), 0xFFFFFFFFu);
}

// On the alpha target a translucent texel over an empty pixel must give the same word as the
// software blit, alpha included. The 2 by 2 quad centred on (3, 3) covers pixels 2 and 3 both
// ways.
TEST(Triangles, AlphaTargetComposesTranslucentTexels)
{
    MemoryImage tex;
    SetImage(tex, 2, 2, std::vector<uint32_t>(4, 0x80FF0000u));
    Canvas canvas(6, 6, 0);
    DrawMatrixQuad(canvas.desc, TriangleTarget::Alpha, &tex, 3, 3, Identity(), Rect(0, 0, 2, 2), Rect(0, 0, 6, 6),
                   Color::White, 0, false);
    EXPECT_EQ(canvas.at(2, 2), SoftwareBlitPixel(0, 0x80FF0000u, Color::White));
    EXPECT_EQ(canvas.CountNot(0), 4);
}

TEST(Triangles, DegenerateInputsDrawNothing)
{
    MemoryImage tex;
    SetImage(tex, 4, 4, Distinct(4, 4));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In order: NaN, infinity, a matrix that collapses the quad to a point, a scale of 1e30 and a
    // shift of 1e30.
    const std::vector<Matrix3> matrices = {
        Matrix3{{{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, Matrix3{{{1, 0, inf}, {0, 1, 0}, {0, 0, 1}}},
        Matrix3{{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},   Matrix3{{{1e30f, 0, 0}, {0, 1e30f, 0}, {0, 0, 1}}},
        Matrix3{{{1, 0, -1e30f}, {0, 1, 0}, {0, 0, 1}}}};
    for (size_t i = 0; i < matrices.size(); ++i) {
        Canvas canvas(8, 8, 0xFF000000u);
        DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 4, 4, matrices[i], Rect(0, 0, 4, 4),
                       Rect(0, 0, 8, 8), Color::White, 0, false);
        EXPECT_TRUE(canvas.GuardIntact()) << i;
        // The scale of 1e30 makes a valid, if enormous, quad that may cover the canvas, so for it
        // just the guard frame is checked.
        if (i != 3) {
            EXPECT_EQ(canvas.CountNot(0xFF000000u), 0) << i;
        }
    }
    Canvas canvas(8, 8, 0xFF000000u);
    // Here the positions are ordinary and the texture coordinates are bad: NaN, and values far
    // outside 0 to 1, which must not lead to reads outside the texture.
    const TriVertex bad[2][3] = {{{0, 0, nan, 0, 0}, {5, 0, 1, 0, 0}, {0, 5, 0, 1, 0}},
                                 {{0, 0, 0, 0, 0}, {5, 0, 1e30f, -1e30f, 0}, {0, 5, 0, 1, 0}}};
    DrawTriangles(canvas.desc, TriangleTarget::Screen, &tex, bad, 2, 0, 0, Rect(0, 0, 8, 8), Color::White, 0, false);
    EXPECT_TRUE(canvas.GuardIntact());
    DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 4, 4, Identity(), Rect(0, 0, -4, 4), Rect(0, 0, 8, 8),
                   Color::White, 0, false);
    DrawMatrixQuad(canvas.desc, TriangleTarget::Screen, &tex, 4, 4, Identity(), Rect(6, 6, 4, 4), Rect(0, 0, 8, 8),
                   Color::White, 0, false);
    // A negative count must be taken as no triangles, not as a huge unsigned number.
    DrawTriangles(canvas.desc, TriangleTarget::Screen, &tex, bad, -3, 0, 0, Rect(0, 0, 8, 8), Color::White, 0, false);
    EXPECT_TRUE(canvas.GuardIntact());
}

// ---- The image operations that route to these.

TEST(TransformedImages, ScreenImageRoutesStretchesAndRotations)
{
    // Checks that the drawing operations of a screen image reach the right routine with their
    // arguments in order: nearest, mirrored, then smooth with a colour.
    MemoryImage src;
    SetImage(src, 2, 2, {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u});
    DDImage screen(nullptr);
    screen.Create(6, 6);
    screen.SetImageMode(false, false);
    const uint32_t* native = src.GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
    // Nearest: the fast stretch of the premultiplied pixels.
    screen.BlitStretched(&src, Rect(0, 0, 4, 4), Rect(0, 0, 2, 2), Rect(0, 0, 6, 6), Color::White, 0, true);
    // Indices are 6 x y + x on the six-wide screen. The 2 by 2 source is doubled, so (0, 0) shows
    // pixel 0, (3, 3) shows pixel 3, and (4, 4) lies just outside and stays 0.
    EXPECT_EQ(screen.GetBits()[0], native[0]);
    EXPECT_EQ(screen.GetBits()[6 * 3 + 3], native[3]);
    EXPECT_EQ(screen.GetBits()[6 * 4 + 4], 0u);
    // Mirrored.
    screen.BlitStretchedMirrored(&src, Rect(0, 4, 2, 2), Rect(0, 0, 2, 2), Rect(0, 0, 6, 6), Color::White, 0, false);
    // The row is swapped, pixel 1 before pixel 0, at the size of the source.
    EXPECT_EQ(screen.GetBits()[6 * 4 + 0], native[1]);
    EXPECT_EQ(screen.GetBits()[6 * 4 + 1], native[0]);
    // Smooth with a colour: filtered into a temporary image, then blitted with the colour.
    screen.FillRect(Rect(0, 0, 6, 6), Color(0, 0, 0), 0);
    screen.BlitStretched(&src, Rect(0, 0, 2, 2), Rect(0, 0, 2, 2), Rect(0, 0, 6, 6), Color(0, 255, 0, 255), 0,
                         false);
    // The green colour wipes out red and keeps the green 0x20 of the first pixel; 0x18 as the
    // limit leaves room for rounding in the filter and the blit.
    EXPECT_EQ(ChOf(screen.GetBits()[0], 16), 0);
    EXPECT_GT(ChOf(screen.GetBits()[0], 8), 0x18);
    EXPECT_TRUE(screen.HasSurface());
}

// When source and destination are the same image, the source must be read as it was before the
// call, because early writes would otherwise feed later samples.
TEST(TransformedImages, DrawingAnImageIntoItselfReadsTheOldPixels)
{
    MemoryImage image;
    SetImage(image, 4, 1, {0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u});
    image.BlitStretched(&image, Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), Rect(0, 0, 4, 1), Color::White, 0, true);
    // Composed copies of the old pixels 0x10, 0x10, 0x20, 0x20 (weight 255 onto an opaque pixel);
    // reading the new ones would give 0x0E for the second and fourth.
    EXPECT_EQ(image.GetBits()[1], 0xFF00000Fu);
    EXPECT_EQ(image.GetBits()[3], 0xFF00001Fu);
    DDImage screen(nullptr);
    SetImage(screen, 4, 4, Distinct(4, 4));
    screen.BlitMatrix(&screen, 2, 2, Identity(), Rect(0, 0, 4, 4), Color::White, 0, Rect(0, 0, 4, 4), false);
    // The identity quad covers the whole 4 by 4 image, so the image must come out unchanged; index
    // 5 is pixel (1, 1).
    EXPECT_EQ(screen.GetBits()[5], DistinctAt(1, 1));
    // No pixel values are expected from these two calls; they run the rotation and the smooth
    // stretch with one image in both roles, and the test passes when they return.
    screen.BlitRotated(&screen, 0.5f, 0.5f, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), Color::White, 0, 1.0, 2, 2);
    screen.BlitStretched(&screen, Rect(1, 1, 3, 3), Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), Color::White, 0, false);
}

}  // namespace
