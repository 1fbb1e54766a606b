/*
 * Checks the arithmetic of fills, blits and lines in two ways: against exact pixel values worked
 * out by hand, and against reference functions that compute the same result one channel at a time.
 * The random tests keep the starting pixels, draw over a copy, then run the matching reference on
 * each starting pixel and compare. Buffer supplies raw memory for the fast paths, while
 * MemoryImage is the source of blits and the target of the software ones. Rounding losses are part
 * of the expected results, so a formula that is merely close fails.
 */
#include "framework/blit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framework/memory_image.h"

using namespace Zest;

namespace {

// Both arrays are indexed red, green, blue, the order ChOf and ColorCh use too. Some formulas work
// on channels left in place under their mask and others on values shifted down to 0..255, so each
// mask must agree with its shift.
const uint32_t kMasks[3] = {0xFF0000, 0xFF00, 0xFF};
const int kShifts[3] = {16, 8, 0};

// Pixel memory together with the descriptor that draws into it. desc.mBits points into px, so code
// that assigns a new vector to px must set mBits again, and a copied Buffer would still draw into
// the pixels of the one it was copied from.
struct Buffer {
    std::vector<uint32_t> px;
    SurfaceDesc desc;
    Buffer(int w, int h, uint32_t fill = 0) : px(static_cast<size_t>(w) * h, fill)
    {
        desc.mBits = px.data();
        desc.mWidth = w;
        desc.mHeight = h;
        // The pitch counts bytes, four per pixel, so rows follow each other without padding and
        // at() can index px by the width alone.
        desc.mPitch = w * 4;
    }
    uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * desc.mWidth + x]; }
};

uint64_t ChOf(uint32_t v, int i)
{
    return (v >> kShifts[i]) & 0xFF;
}

uint64_t ColorCh(const Color& c, int i)
{
    return uint64_t(i == 0 ? c.mRed : i == 1 ? c.mGreen : c.mBlue);
}

// ---- Reference formulas, channel by channel, written as the pixel rules state them.

uint64_t Conv(uint64_t m, uint64_t v)
{
    // Multiplies by m / 256 with half a mask added for rounding, then drops the bits below the
    // channel. For blue, 255 gives (65025 + 127) >> 8 = 254, while 10 gives (2550 + 127) >> 8 =
    // 10.
    return ((m * v + m / 2) >> 8) & m;
}

// Rounds down twice, once for the alpha and once for the mask, so an opaque pixel darkens as well:
// 255 becomes 254, then 253. The alpha byte passes through unchanged.
uint32_t RefPremultiply(uint32_t s)
{
    const uint64_t a = s >> 24;
    uint64_t out = uint64_t(s & 0xFF000000u);
    for (int i = 0; i < 3; ++i)
        out |= ((((ChOf(s, i) * a) >> 8) * kMasks[i]) >> 8) & kMasks[i];
    return uint32_t(out);
}

// The colour's share and the destination's share are rounded separately and then added. White at
// alpha 128 over black gives (255 * 128 + 128) >> 8 = 128, which Conv turns into 127, and black
// adds 0, so each channel ends at 0x7F.
uint32_t RefFastFill(uint32_t d, const Color& c)
{
    uint64_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint64_t m = kMasks[i];
        if (c.mAlpha == 255)
            out += Conv(m, ColorCh(c, i));
        else
            out += Conv(m, (ColorCh(c, i) * uint64_t(c.mAlpha) + 128) >> 8) +
                   (((m / 2 + (d & m) * (256 - uint64_t(c.mAlpha))) >> 8) & m);
    }
    return uint32_t(out) | 0xFF000000u;
}

// With perPixel set, the blend uses the straight source channels and skips nothing. Otherwise it
// uses the premultiplied ones, with one formula for white and another for a tinted source.
uint32_t RefFastNormal(uint32_t d, uint32_t s, const Color& c, bool perPixel)
{
    const uint32_t p = RefPremultiply(s);
    const uint64_t pa = p >> 24;
    uint64_t out = 0;
    if (perPixel) {
        for (int i = 0; i < 3; ++i) {
            const uint64_t m = kMasks[i];
            out |= (((d & m) * (256 - pa) + m / 2 + m * ((ChOf(s, i) * pa) >> 8)) >> 8) & m;
        }
        return uint32_t(out) | 0xFF000000u;
    }
    // This follows the per-pixel branch because that one has no such skip: there alpha 0 keeps the
    // colour of d but still sets its alpha byte to 0xFF. Here d comes back whole, alpha byte
    // included.
    if (pa == 0)
        return d;
    if (c == Color::White) {
        if (pa == 255)
            return p;
        out = p & 0xFFFFFF;
        for (int i = 0; i < 3; ++i)
            out += ((ChOf(d, i) * (256 - pa)) >> 8) << kShifts[i];
        return uint32_t(out) | 0xFF000000u;
    }
    const uint64_t ca = uint64_t(c.mAlpha);
    // The colour's alpha is folded into each channel factor cc, and the destination keeps 256 - ca
    // * pa / 255. When both alphas are 255 the destination drops out entirely instead of keeping a
    // weight of 1. Opaque white tinted with blue 128 gives 128 * 253 >> 8 = 126.
    for (int i = 0; i < 3; ++i) {
        const uint64_t m = kMasks[i];
        const uint64_t cc = ca * ColorCh(c, i) / 255;
        if (pa == 255 && ca == 255)
            out |= ((cc * (p & m)) >> 8) & m;
        else
            out |= ((((d & m) * (256 - ca * pa / 255)) + cc * (p & m)) >> 8) & m;
    }
    return uint32_t(out) | 0xFF000000u;
}

uint32_t RefFastAdditive(uint32_t d, uint32_t s, const Color& c)
{
    const uint32_t p = RefPremultiply(s);
    // The skip looks at the premultiplied colour, not at the alpha. An opaque channel of 1 already
    // becomes 1 * 255 >> 8 = 0, so very dark pixels leave d untouched as well.
    if ((p & 0xFFFFFF) == 0)
        return d;
    uint64_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint64_t m = kMasks[i];
        uint64_t v;
        if (c == Color::White)
            v = ((d & m) + (p & m)) >> kShifts[i];
        else
            v = ((d & m) >> kShifts[i]) + (uint64_t(c.mAlpha) * ColorCh(c, i) / 255) * ((p & m) >> kShifts[i]) / 256;
        out |= std::min<uint64_t>(v, 255) << kShifts[i];
    }
    return uint32_t(out) | 0xFF000000u;
}

// Composes alpha first, then weights the colours by the source's share w of the resulting alpha.
// Alpha 128 over 128 gives outA = 128 + 127 * 128 / 255 = 191 and w = 128 * 255 / 191 = 170. White
// has its own formula because multiplying by 255 and dividing by 65536 would darken the source
// once more.
uint32_t RefSoftCompose(uint32_t d, uint32_t s, const Color& c)
{
    const uint64_t da = d >> 24;
    const bool white = c == Color::White;
    const uint64_t a = white ? (s >> 24) : uint64_t(c.mAlpha) * (s >> 24) / 255;
    // Besides leaving d alone, this keeps outA above 0: with an alpha of at least 1, even a fully
    // transparent destination gives outA = a, so the division below has a valid divisor.
    if (a == 0)
        return d;
    const uint64_t outA = da + (255 - da) * a / 255;
    const uint64_t w = a * 255 / outA;
    uint64_t out = outA << 24;
    for (int i = 0; i < 3; ++i) {
        uint64_t v;
        if (white)
            v = ((ChOf(s, i) * w) >> 8) + ((ChOf(d, i) * (256 - w)) >> 8);
        else
            v = (w * ChOf(s, i) * ColorCh(c, i)) / 65536 + ((256 - w) * ChOf(d, i)) / 256;
        out |= v << kShifts[i];
    }
    return uint32_t(out);
}

// The white blit onto a destination without alpha or transparency. Opaque source pixels are copied
// exactly, with no rounding loss, and the source weight is its own alpha since the result stays
// opaque.
uint32_t RefSoftOpaqueDest(uint32_t d, uint32_t s)
{
    const uint64_t sa = s >> 24;
    if (sa == 0)
        return d;
    if (sa == 255)
        return s;
    uint64_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i)
        out |= (((ChOf(s, i) * sa) >> 8) + ((ChOf(d, i) * (256 - sa)) >> 8)) << kShifts[i];
    return uint32_t(out);
}

// The destination's alpha byte is kept and each sum stops at 255. Without srcAlpha the source's
// alpha byte is ignored altogether. White at alpha 128 adds 255 * 128 / 256 = 127, which takes
// 0x7F to 0xFE.
uint32_t RefSoftAdditive(uint32_t d, uint32_t s, const Color& c, bool srcAlpha)
{
    const uint64_t sa = s >> 24;
    uint64_t out = d & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const uint64_t sc = ChOf(s, i);
        const uint64_t k = uint64_t(c.mAlpha) * ColorCh(c, i) / 255;
        uint64_t v;
        if (c == Color::White)
            v = srcAlpha ? sc * sa / 256 : sc;
        else
            v = srcAlpha ? (((sc * k) >> 8) * sa) >> 8 : (sc * k) / 256;
        out |= std::min<uint64_t>(ChOf(d, i) + v, 255) << kShifts[i];
    }
    return uint32_t(out);
}

// Needs a colour alpha of at least 1, since alpha 0 over a transparent pixel would make outA the
// zero divisor of w. Over an empty pixel, red 255 at alpha 128 gives outA = 128 and w = 255, so
// red becomes 255 * 255 >> 8 = 254.
uint32_t RefSoftFill(uint32_t d, const Color& c)
{
    if (c.mAlpha == 255)
        return c.ToInt();
    const uint64_t da = d >> 24, ca = uint64_t(c.mAlpha);
    const uint64_t outA = da + (255 - da) * ca / 255;
    const uint64_t w = ca * 255 / outA;
    uint64_t out = outA << 24;
    for (int i = 0; i < 3; ++i)
        out |= (((ColorCh(c, i) * w) >> 8) + ((ChOf(d, i) * (256 - w)) >> 8)) << kShifts[i];
    return uint32_t(out);
}

// A sprite with runs of transparent, opaque and translucent pixels of random lengths.
std::vector<uint32_t> RandomSprite(std::mt19937& rng, int count, bool withAlpha)
{
    std::vector<uint32_t> px;
    while (static_cast<int>(px.size()) < count) {
        // Without alpha only kinds 0 and 1 are drawn, so each pixel is either fully clear or fully
        // opaque.
        const int kind = static_cast<int>(rng() % (withAlpha ? 3 : 2));
        const int len = 1 + static_cast<int>(rng() % 9);
        for (int i = 0; i < len && static_cast<int>(px.size()) < count; ++i) {
            const uint32_t rgb = rng() & 0xFFFFFF;
            const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + rng() % 254;
            // About half of the clear pixels keep a random colour, so a path that reads the colour
            // of an alpha 0 pixel shows up as a mismatch.
            px.push_back((a << 24) | (kind == 0 && (rng() & 1) ? 0 : rgb));
        }
    }
    return px;
}

// Alpha runs from 1 to 255 and is never 0, as RefSoftFill requires.
Color RandomColor(std::mt19937& rng)
{
    return Color(int(rng() % 256), int(rng() % 256), int(rng() % 256), int(1 + rng() % 255));
}

}  // namespace

TEST(Blit, FastFillValues)
{
    Buffer b(4, 1, 0xFF123456);
    FastNormalFillRect(b.desc, Rect(0, 0, 1, 1), Color::White);
    FastNormalFillRect(b.desc, Rect(1, 0, 1, 1), Color(10, 20, 30));
    FastNormalFillRect(b.desc, Rect(2, 0, 1, 1), Color(200, 127, 128));
    // The screen's alpha byte is written opaque.
    EXPECT_EQ(b.at(0, 0), 0xFFFEFEFEu);
    EXPECT_EQ(b.at(1, 0), 0xFF0A141Eu);
    EXPECT_EQ(b.at(2, 0), 0xFFC77F7Fu);
    EXPECT_EQ(b.at(3, 0), 0xFF123456u);

    Buffer t(1, 1, 0xFF000000);
    FastNormalFillRect(t.desc, Rect(0, 0, 1, 1), Color(255, 255, 255, 128));
    EXPECT_EQ(t.at(0, 0), RefFastFill(0xFF000000, Color(255, 255, 255, 128)));
    EXPECT_EQ(t.at(0, 0), 0xFF7F7F7Fu);

    Buffer a(1, 1, 0xFF909010);
    FastAdditiveFillRect(a.desc, PixelFormat::Screen32(), Rect(0, 0, 1, 1), Color(0x80, 0x10, 0x20));
    EXPECT_EQ(a.at(0, 0), 0xFFFFA030u);
    // The rectangle is larger than the one-pixel buffer, so this also relies on the fill being
    // clipped.
    FastAdditiveFillRect(a.desc, PixelFormat::Screen32(), Rect(0, 0, 5, 5), Color(255, 255, 255, 0));
    EXPECT_EQ(a.at(0, 0), 0xFFFFA030u);  // alpha 0 scales the colour to nothing
}

TEST(Blit, FastNormalBlitValues)
{
    // The translucent second pixel gives the whole image alpha, so the opaque white pixel is drawn
    // from premultiplied data too and ends at 0xFD instead of 0xFF.
    const uint32_t whiteAndHalf[2] = {0xFFFFFFFF, 0x80FFFFFF};
    MemoryImage withAlpha;
    withAlpha.SetBits(whiteAndHalf, 2, 1);
    Buffer b(2, 1, 0xFF000000);
    FastNormalBlit(b.desc, 0, 0, &withAlpha, Rect(0, 0, 2, 1), Color::White);
    EXPECT_EQ(b.at(0, 0), 0xFFFDFDFDu);
    EXPECT_EQ(b.at(1, 0), 0xFF7E7E7Eu);

    // With no translucent pixel in the image, the same white is copied exactly and stays 0xFF.
    const uint32_t opaqueWhite[1] = {0xFFFFFFFF};
    MemoryImage opaque;
    opaque.SetBits(opaqueWhite, 1, 1);
    FastNormalBlit(b.desc, 0, 0, &opaque, Rect(0, 0, 1, 1), Color::White);
    EXPECT_EQ(b.at(0, 0), 0xFFFFFFFFu);

    // Alpha 0 leaves the destination, in every case but the per-pixel one.
    const uint32_t holes[2] = {0x00FFFFFF, 0xFFFFFFFF};
    MemoryImage holed;
    holed.SetBits(holes, 2, 1);
    for (const Color& c : {Color::White, Color(10, 20, 30, 128)}) {
        Buffer d(2, 1, 0xFF445566);
        FastNormalBlit(d.desc, 0, 0, &holed, Rect(0, 0, 2, 1), c);
        EXPECT_EQ(d.at(0, 0), 0xFF445566u);
    }
    holed.SetOpaqueCopy(true);
    Buffer d(2, 1, 0x00445566);
    FastNormalBlit(d.desc, 0, 0, &holed, Rect(0, 0, 2, 1), Color::White);
    EXPECT_EQ(d.at(0, 0), 0xFF445566u);  // weight 0, alpha set
    // Passing 0 for the destination is enough here. At source alpha 255 it keeps a weight of only
    // 1 in 256, and for blue both 0x66 + 127 + 64770 and 127 + 64770 shift down to 253.
    EXPECT_EQ(d.at(1, 0), RefFastNormal(0, 0xFFFFFFFF, Color::White, true));

    // A source forced opaque still gets its alpha byte forced; others are copied as they are.
    const uint32_t translucent[2] = {0x80102030, 0x00405060};
    MemoryImage forced;
    forced.SetImageMode(false, false);
    forced.SetBits(translucent, 2, 1);
    Buffer f(2, 1, 0xFF000000);
    FastNormalBlit(f.desc, 0, 0, &forced, Rect(0, 0, 2, 1), Color::White);
    EXPECT_EQ(f.px, (std::vector<uint32_t>{0xFF102030, 0xFF405060}));
    // With the first flag on, the alpha 0 pixel is skipped, while the pixel with alpha 0x80 is
    // still written as opaque.
    forced.SetImageMode(true, false);
    f.px.assign(2, 0xFF000000);
    FastNormalBlit(f.desc, 0, 0, &forced, Rect(0, 0, 2, 1), Color::White);
    EXPECT_EQ(f.px, (std::vector<uint32_t>{0xFF102030, 0xFF000000}));

    // Colourised opaque source.
    Buffer e(1, 1, 0xFF000000);
    FastNormalBlit(e.desc, 0, 0, &opaque, Rect(0, 0, 1, 1), Color(255, 0, 128));
    EXPECT_EQ(e.at(0, 0), 0xFFFC007Eu);
}

TEST(Blit, FastAdditiveBlitValues)
{
    const uint32_t grey[1] = {0xFF808080};
    MemoryImage src;
    src.SetBits(grey, 1, 1);
    Buffer b(2, 1, 0xFF909090);
    b.at(1, 0) = 0xFF101010;
    FastAdditiveBlit(b.desc, PixelFormat::Screen32(), 0, 0, &src, Rect(0, 0, 1, 1), Color::White);
    FastAdditiveBlit(b.desc, PixelFormat::Screen32(), 1, 0, &src, Rect(0, 0, 1, 1), Color::White);
    EXPECT_EQ(b.at(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(1, 0), 0xFF8E8E8Eu);
}

TEST(Blit, MirroredBlitReversesRowsAndClips)
{
    // Mirrored blits always take the premultiplied path: 0xAA, 0xBB, 0xCC become 0xA8, 0xB9, 0xCA.
    const uint32_t abc[3] = {0xFF0000AA, 0xFF0000BB, 0xFF0000CC};
    MemoryImage src;
    src.SetBits(abc, 3, 1);
    Buffer b(16, 1, 0xFF000000);
    // Source column i lands on 10 + 3 - 1 - i, so column 0 goes to x = 12 and column 2 to x = 10.
    FastNormalBlit(b.desc, 10, 0, &src, Rect(0, 0, 3, 1), Color::White, true);
    EXPECT_EQ(b.at(10, 0), 0xFF0000CAu);
    EXPECT_EQ(b.at(11, 0), 0xFF0000B9u);
    EXPECT_EQ(b.at(12, 0), 0xFF0000A8u);

    Buffer c(2, 1, 0xFF000000);
    // Column i now lands on 1 - i, so it is the last source column that falls off the left edge,
    // not the first.
    FastNormalBlit(c.desc, -1, 0, &src, Rect(0, 0, 3, 1), Color::White, true);
    EXPECT_EQ(c.at(0, 0), 0xFF0000B9u);
    EXPECT_EQ(c.at(1, 0), 0xFF0000A8u);

    // Source columns past the edge are cut where they would have landed (x = 0..2).
    Buffer a(6, 1, 0xFF000000);
    FastAdditiveBlit(a.desc, PixelFormat::Screen32(), 0, 0, &src, Rect(1, 0, 5, 1), Color::White, true);
    // The rectangle covers source columns 1 to 5, which land on x = 4 down to 0. Only columns 1
    // and 2 exist, so pixels 4 and 3 are drawn.
    EXPECT_EQ(a.px, (std::vector<uint32_t>{0xFF000000, 0xFF000000, 0xFF000000, 0xFF0000CA, 0xFF0000B9, 0xFF000000}));
}

TEST(Blit, SourceRectanglesAreClippedToBothImages)
{
    std::vector<uint32_t> px(16);
    for (int i = 0; i < 16; ++i)
        px[i] = 0xFF000000u | uint32_t(i + 1);
    MemoryImage src;
    src.SetBits(px.data(), 4, 4);
    int x = 0, y = 0;
    // The cut of 2 columns and 1 row before the image moves the landing point by the same amount,
    // which keeps the remaining pixels where they would have been.
    Rect r(-2, -1, 5, 3);
    ASSERT_TRUE(ClipBlit(10, 10, 4, 4, x, y, r));
    EXPECT_EQ(r, Rect(0, 0, 3, 2));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    // Here the destination does the cutting: 3 columns fall off the left side, leaving 1, and only
    // rows 8 and 9 remain below y = 8.
    x = -3;
    y = 8;
    r = Rect(0, 0, 4, 4);
    ASSERT_TRUE(ClipBlit(10, 10, 4, 4, x, y, r));
    EXPECT_EQ(r, Rect(3, 0, 1, 2));
    x = 0;
    r = Rect(4, 0, 4, 4);
    EXPECT_FALSE(ClipBlit(10, 10, 4, 4, x, y, r));
    // The landing point plus the size exceeds a 32-bit int, and the clip must still report that
    // nothing is left.
    r = Rect(0, 0, 2147483647, 2147483647);
    x = y = 2147483600;
    EXPECT_FALSE(ClipBlit(10, 10, 4, 4, x, y, r));

    // Every entry point reads only inside the source, whatever it is given.
    for (int mode = 0; mode < 2; ++mode) {
        MemoryImage dest;
        dest.Create(6, 6);
        // Source pixel (0, 0) sits 3 pixels into the rectangle, so it lands on -1 + 3 = 2, and the
        // last one, (3, 3), lands on 5.
        dest.Blit(&src, -1, -1, Rect(-3, -3, 100, 100), Color::White, mode);
        // A new image composes (its analysis is unknown), so 1 and 16 come out as 0 and 15.
        EXPECT_EQ(dest.GetPixel(2, 2), mode == 0 ? 0xFF000000u : 0x00000001u);
        EXPECT_EQ(dest.GetPixel(5, 5), mode == 0 ? 0xFF00000Fu : 0x00000010u);
        EXPECT_EQ(dest.GetPixel(1, 1), 0u);
    }
    Buffer b(6, 6, 0xFF000000);
    FastNormalBlit(b.desc, 4, 4, &src, Rect(2, 2, 50, 50), Color::White);
    EXPECT_EQ(b.at(4, 4), 0xFF00000Bu);
    EXPECT_EQ(b.at(5, 5), 0xFF000010u);
    // Source pixel (0, 0) does land on (0, 0), but its value of 1 premultiplies to 0, so the
    // additive blit leaves black there.
    FastAdditiveBlit(b.desc, PixelFormat::Screen32(), -100, -100, &src, Rect(-100, -100, 300, 300), Color::White);
    EXPECT_EQ(b.at(0, 0), 0xFF000000u);
}

TEST(Blit, SoftwareValues)
{
    MemoryImage img;
    img.Create(2, 1);
    img.GetBits();
    img.FillRect(Rect(0, 0, 1, 1), Color(255, 0, 0, 128), 0);
    EXPECT_EQ(img.GetPixel(0, 0), 0x80FE0000u);
    // A fill that draws nothing must not count as a change to the image.
    const int changes = img.GetChangeCount();
    img.FillRect(Rect(0, 0, 2, 1), Color(255, 0, 0, 0), 0);  // alpha 0: returns at once
    EXPECT_EQ(img.GetPixel(1, 0), 0u);
    EXPECT_EQ(img.GetChangeCount(), changes);

    // 50% over 50% composes to 191.
    const uint32_t half[1] = {0x80FFFFFF};
    MemoryImage src;
    src.SetBits(half, 1, 1);
    MemoryImage dest;
    dest.SetBits(half, 1, 1);
    dest.Blit(&src, 0, 0, Rect(0, 0, 1, 1), Color::White, 0);
    EXPECT_EQ(dest.GetPixel(0, 0) >> 24, 191u);

    // The rectangle hangs over every side of the one-pixel image, and clearing sets the alpha byte
    // to 0 along with the colour.
    dest.ClearRect(Rect(-5, -5, 10, 10));
    EXPECT_EQ(dest.GetPixel(0, 0), 0u);

    // An opaque destination takes the run path: opaque alpha kept.
    const uint32_t black[1] = {0xFF000000};
    dest.SetBits(black, 1, 1);
    dest.Blit(&src, 0, 0, Rect(0, 0, 1, 1), Color::White, 0);
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFF7F7F7Fu);
    dest.Blit(&src, 0, 0, Rect(0, 0, 1, 1), Color::White, 1);
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFFFEFEFEu);
    // Colours outside 0..255 cannot index past the saturation table.
    dest.Blit(&src, 0, 0, Rect(0, 0, 1, 1), Color(100000, -5, 300, 9999), 1);
    // The colour is read as (255, 0, 255, 255). Red and blue add 127 to 0xFE and stop at 0xFF,
    // while green is multiplied by 0 and stays 0xFE.
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFFFFFEFFu);
    dest.Blit(&src, 0, 0, Rect(0, 0, 1, 1), Color::White, 2);  // unknown mode
    EXPECT_EQ(dest.GetPixel(0, 0), 0xFFFFFEFFu);
}

TEST(Blit, FastLinesDrawBothEnds)
{
    Buffer b(8, 8, 0xFF000000);
    FastNormalDrawLine(b.desc, 4, 2, 0, 0, Color::White);
    // Scanning row by row makes the list independent of the direction in which the line was drawn.
    // At x = 1 and x = 3 the exact y is 0.5 and 1.5, and the lower row is the one expected.
    std::vector<std::pair<int, int>> lit;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (b.at(x, y) != 0xFF000000u)
                lit.push_back({x, y});
    EXPECT_EQ(lit, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}));
    EXPECT_EQ(b.at(4, 2), 0xFFFEFEFEu);

    Buffer a(8, 8, 0xFF101010);
    // This line rises 6 rows over 2 columns, so its ends are also checked where y is the longer
    // axis. Red 0x10 + 0xF8 passes 255 and stops there.
    FastAdditiveDrawLine(a.desc, PixelFormat::Screen32(), 1, 7, 3, 1, Color(0xF8, 0x20, 0, 10));
    EXPECT_EQ(a.at(1, 7), 0xFFFF3010u);  // no alpha scaling on the additive line
    EXPECT_EQ(a.at(3, 1), 0xFFFF3010u);
    // Off the buffer: nothing written outside it.
    FastNormalDrawLine(a.desc, -20, -3, 30, 40, Color::White);
}

TEST(Blit, OptimisedBlendsMatchPerChannelFormulas)
{
    // The fixed seed repeats the same numbers from run to run, so the round and pixel printed by a
    // failure can be found again.
    std::mt19937 rng(1234);
    const int w = 61, h = 23;
    for (int round = 0; round < 24; ++round) {
        // The cycles of 3 for alpha and 2 for colour combine, so 24 rounds pair sprites with and
        // without alpha with both white and a random tint.
        const bool withAlpha = round % 3 != 0;
        const std::vector<uint32_t> sprite = RandomSprite(rng, w * h, withAlpha);
        MemoryImage src;
        src.SetBits(sprite.data(), w, h);
        std::vector<uint32_t> dest(static_cast<size_t>(w) * h);
        for (uint32_t& d : dest)
            d = rng() | 0xFF000000u;
        const Color colors[2] = {Color::White, RandomColor(rng)};
        const Color c = colors[round % 2];

        // Fast normal and additive blits.
        for (int kind = 0; kind < 3; ++kind) {
            Buffer b(w, h);
            b.px = dest;
            b.desc.mBits = b.px.data();
            src.SetOpaqueCopy(kind == 2);
            if (kind == 1)
                FastAdditiveBlit(b.desc, PixelFormat::Screen32(), 0, 0, &src, Rect(0, 0, w, h), c);
            else
                FastNormalBlit(b.desc, 0, 0, &src, Rect(0, 0, w, h), c);
            src.CommitBits();
            for (int i = 0; i < w * h; ++i) {
                uint32_t expect;
                // The order of these cases matters. The opaque-copy flag selects the per-pixel
                // formula only for white, a source without alpha is copied exactly where it isn't
                // clear, and everything else uses the premultiplied formula.
                if (kind == 1)
                    expect = RefFastAdditive(dest[i], sprite[i], c);
                else if (kind == 2 && c == Color::White)
                    expect = RefFastNormal(dest[i], sprite[i], c, true);
                else if (!src.HasAlpha() && c == Color::White)
                    expect = (sprite[i] >> 24) == 0 ? dest[i] : sprite[i] | 0xFF000000u;
                else
                    expect = RefFastNormal(dest[i], sprite[i], c, false);
                ASSERT_EQ(b.px[i], expect) << "round " << round << " kind " << kind << " pixel " << i << std::hex
                                           << " src " << sprite[i] << " dest " << dest[i];
            }
        }
        // The loop ends on kind 2 with the flag set, so it is put back before the source is used
        // for the software blits.
        src.SetOpaqueCopy(false);

        // Software blits onto a destination with alpha, an opaque one, and additive.
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint32_t> start = dest;
            // Only kind 0 gets random destination alpha. The other two start from the opaque
            // pixels.
            if (kind == 0)
                for (uint32_t& d : start)
                    d = (d & 0xFFFFFF) | ((rng() % 256) << 24);
            MemoryImage target;
            target.SetBits(start.data(), w, h);
            target.Blit(&src, 0, 0, Rect(0, 0, w, h), c, kind == 2 ? 1 : 0);
            const bool composes = target.HasAlpha() || target.HasTransparency();
            for (int i = 0; i < w * h; ++i) {
                uint32_t expect;
                // A tinted blit uses the composing formula even on an opaque destination, where
                // outA is 255 and w is simply the source alpha.
                if (kind == 2)
                    expect = RefSoftAdditive(start[i], sprite[i], c, src.HasAlpha());
                else if (composes || c != Color::White)
                    expect = RefSoftCompose(start[i], sprite[i], c);
                else
                    expect = RefSoftOpaqueDest(start[i], sprite[i]);
                ASSERT_EQ(target.GetPixel(i % w, i / w), expect) << "round " << round << " software kind " << kind
                                                                 << " pixel " << i;
            }
        }

        // Fills, opaque and translucent, fast and software.
        const Color fill = RandomColor(rng);
        Buffer f(w, h);
        f.px = dest;
        f.desc.mBits = f.px.data();
        FastNormalFillRect(f.desc, Rect(0, 0, w, h), fill);
        Buffer s(w, h);
        // The software fill starts from the sprite rather than from dest, so it also meets clear
        // pixels, where the alpha has to be composed from 0.
        s.px = sprite;
        s.desc.mBits = s.px.data();
        SoftwareFillRect(s.desc, Rect(0, 0, w, h), fill);
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(f.px[i], RefFastFill(dest[i], fill)) << "fill pixel " << i;
            ASSERT_EQ(s.px[i], RefSoftFill(sprite[i], fill)) << "software fill pixel " << i;
        }
    }
}

TEST(Blit, PalettizedSourcesReadThroughThePalette)
{
    std::mt19937 rng(99);
    const int w = 40, h = 10;
    // The sprite is built from at most 200 different values, few enough for Palettize to succeed,
    // as asserted below.
    std::vector<uint32_t> colours(200);
    for (uint32_t& c : colours)
        c = rng();
    // The other entries have random alpha, so one clear and one opaque colour are put in by hand.
    colours[0] = 0;
    colours[1] = 0xFF000000u | (rng() & 0xFFFFFF);
    std::vector<uint32_t> sprite(static_cast<size_t>(w) * h);
    for (uint32_t& p : sprite)
        p = colours[rng() % colours.size()];
    MemoryImage plain, indexed;
    plain.SetBits(sprite.data(), w, h);
    indexed.SetBits(sprite.data(), w, h);
    ASSERT_TRUE(indexed.Palettize());
    for (const Color& c : {Color::White, Color(40, 80, 120, 160)}) {
        for (int mode = 0; mode < 2; ++mode) {
            Buffer a(w, h, 0xFF336699), b(w, h, 0xFF336699);
            if (mode == 0) {
                // The rectangle starts at column 3 and row 2, so the palette indices are read from
                // inside a row and not just from its beginning.
                FastNormalBlit(a.desc, 0, 0, &plain, Rect(3, 2, 30, 7), c);
                FastNormalBlit(b.desc, 0, 0, &indexed, Rect(3, 2, 30, 7), c);
            } else {
                FastAdditiveBlit(a.desc, PixelFormat::Screen32(), 0, 0, &plain, Rect(3, 2, 30, 7), c, true);
                FastAdditiveBlit(b.desc, PixelFormat::Screen32(), 0, 0, &indexed, Rect(3, 2, 30, 7), c, true);
            }
            EXPECT_EQ(a.px, b.px);
            // Both targets start from the same pixels, so any difference afterwards comes from the
            // source being indexed.
            MemoryImage ta, tb;
            ta.SetBits(a.px.data(), w, h);
            tb.SetBits(a.px.data(), w, h);
            // Drawing the full sprite at (1, 1) cuts off its last column and row, which covers
            // clipping as well.
            ta.Blit(&plain, 1, 1, Rect(0, 0, w, h), c, mode);
            tb.Blit(&indexed, 1, 1, Rect(0, 0, w, h), c, mode);
            EXPECT_EQ(std::vector<uint32_t>(ta.GetBits(), ta.GetBits() + w * h),
                      std::vector<uint32_t>(tb.GetBits(), tb.GetBits() + w * h));
        }
    }
    EXPECT_TRUE(indexed.IsPalettized());  // blitting never expands the source
}

TEST(Blit, AdditiveBlitFollowsThePixelFormat)
{
    // A format with red and blue exchanged reads each channel from its own mask: a source with red and
    // blue exchanged, drawn in the screen format with the colour's red and blue exchanged, matches it.
    auto swap = [](uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16); };
    // Only masks and shifts are exchanged, always as a pair. The channel widths stay at 8 bits, so
    // the saturation tables, which depend on the width, still fit.
    PixelFormat swapped;
    swapped.mRedMask = 0xFF;
    swapped.mRedShift = 0;
    swapped.mBlueMask = 0xFF0000;
    swapped.mBlueShift = 16;
    std::mt19937 rng(5);
    const int w = 33, h = 9;
    const std::vector<uint32_t> sprite = RandomSprite(rng, w * h, true);
    std::vector<uint32_t> swappedSprite;
    for (uint32_t v : sprite)
        swappedSprite.push_back(swap(v));
    for (const Color& c : {Color::White, Color(200, 100, 50, 180)}) {
        Buffer plain(w, h), other(w, h);
        // The destinations are identical and not exchanged, since both calls are expected to write
        // the same bytes.
        for (int i = 0; i < w * h; ++i) {
            other.px[i] = rng() | 0xFF000000u;
            plain.px[i] = other.px[i];
        }
        MemoryImage a, b;
        a.SetBits(swappedSprite.data(), w, h);
        b.SetBits(sprite.data(), w, h);
        FastAdditiveBlit(plain.desc, PixelFormat::Screen32(), 0, 0, &a, Rect(0, 0, w, h),
                         Color(c.mBlue, c.mGreen, c.mRed, c.mAlpha));
        // For the tinted case the low byte is scaled by 180 * 200 / 255 = 141 in both calls: as
        // red under the swapped format and as blue under the screen format.
        FastAdditiveBlit(other.desc, swapped, 0, 0, &b, Rect(0, 0, w, h), c);
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(other.px[i], plain.px[i]) << i;
    }
}

// The vector kernels against the scalar loops they replace, on random pixels, widths that leave
// every remainder and rows that start anywhere.
TEST(Blit, VectorPathsMatchTheScalarLoops)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + static_cast<int>(rng() % 67), h = 1 + static_cast<int>(rng() % 9);
        std::vector<uint32_t> srcPx(static_cast<size_t>(w) * h);
        for (uint32_t& p : srcPx) {
            // Mostly translucent, with opaque and clear pixels mixed in so runs of every kind occur.
            const uint32_t kind = rng() % 8;
            const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + rng() % 254;
            p = (a << 24) | (rng() & 0xFFFFFF);
        }
        MemoryImage src;
        src.SetBits(srcPx.data(), w, h);
        // With x at most 4 and y at most 2, the sprite always fits and leaves at least one spare
        // column on the right and one spare row below.
        const int dw = w + 5, dh = h + 3;
        std::vector<uint32_t> background(static_cast<size_t>(dw) * dh);
        for (uint32_t& p : background)
            p = rng();
        const int x = static_cast<int>(rng() % 5), y = static_cast<int>(rng() % 3);
        // Alpha stays within 1..254, so this fill is always translucent. The opaque fill is
        // covered by the full top row drawn below.
        const Color fill(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                         1 + static_cast<int>(rng() % 254));
        const Rect box(x, y, 1 + static_cast<int>(rng() % w), 1 + static_cast<int>(rng() % h));

        std::vector<uint32_t> results[2];
        for (int vector = 0; vector < 2; ++vector) {
            // Pass 0 runs the scalar loops and pass 1 the vector ones, each starting from the same
            // source and background.
            SetVectorBlitPaths(vector == 1);
            Buffer b(dw, dh);
            b.px = background;
            b.desc.mBits = b.px.data();
            FastNormalBlit(b.desc, x, y, &src, Rect(0, 0, w, h), Color::White);
            FastNormalFillRect(b.desc, box, fill);
            FastNormalFillRect(b.desc, Rect(0, 0, dw, 1), Color(fill.mRed, fill.mGreen, fill.mBlue));
            // The whole buffer is kept, spare border included, so a vector write past the end of a
            // row shows up as a difference.
            results[vector] = b.px;
        }
        // The switch belongs to no object and outlives the test, so it is on before the assertion,
        // which returns at once on a mismatch.
        SetVectorBlitPaths(true);
        ASSERT_EQ(results[0], results[1]) << "round " << round << ", " << w << "x" << h;
    }
}
