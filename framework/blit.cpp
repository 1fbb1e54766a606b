/*
 * Draws filled rectangles, lines and images into rows of 32-bit pixels on the CPU. The fast
 * routines treat the destination as opaque, while the software ones can also compose into its
 * alpha. A drawing call clips first, clamps the colour, and then works row by row. Image blits
 * commit the source's bits before asking for pixels, resolve palette indices through SourceRows,
 * and on many paths follow a run-length table so that one pixel decides how a whole stretch is
 * drawn. A single global switch chooses between SSE2 kernels and scalar loops meant to give
 * identical pixels.
 */
#include "framework/blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "framework/memory_image.h"

namespace Zest {

namespace {
// Read again at each UseSse2 call, so a change takes effect with the next fill or blit. It is a
// plain bool without synchronisation.
bool gVectorPaths = true;
}

// Passing true merely permits the SSE2 kernels; UseSse2 still requires a processor that has them.
void SetVectorBlitPaths(bool enabled) { gVectorPaths = enabled; }

// Fills the saturation tables for 8-bit channels. Two channels sum to at most 255 + 255 = 510,
// hence 511 entries: index 200 gives 200, and index 300 gives 255.
PixelFormat::PixelFormat()
{
    for (int i = 0; i < 511; ++i) {
        const uint32_t v = i < 255 ? static_cast<uint32_t>(i) : 255u;
        mRedTable[i] = mGreenTable[i] = mBlueTable[i] = v;
    }
}

const PixelFormat& PixelFormat::Screen32()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const PixelFormat format;
    return format;
}

// Maps a sum of two 8-bit values to its value capped at 255. Valid indices are 0..511;
// SoftwareAddPixel reaches 510 at most.
const uint8_t* SaturationTable()
{
    struct Table {
        uint8_t v[512];
        Table()
        {
            for (int i = 0; i < 512; ++i)
                v[i] = static_cast<uint8_t>(i < 255 ? i : 255);
        }
    };
    static const Table table;
    return table.v;
}

// Cuts the rectangle first to the source, then to the destination, moving x and y to match.
// Mirroring reverses the columns, so the source's right edge lands at x. Returns false when
// nothing is left, and x, y and r then keep their old values. Unmirrored, a rectangle starting at
// -2 with width 10 and x = 3 becomes start 0, width 8, x = 5.
bool ClipBlit(int destW, int destH, int srcW, int srcH, int& x, int& y, Rect& r, bool mirrored)
{
    if (r.mWidth <= 0 || r.mHeight <= 0 || destW <= 0 || destH <= 0 || srcW <= 0 || srcH <= 0)
        return false;
    // 64-bit arithmetic keeps sums such as position plus width from overflowing int.
    int64_t sx0 = r.mX, sx1 = int64_t(r.mX) + r.mWidth, sy0 = r.mY, sy1 = int64_t(r.mY) + r.mHeight;
    int64_t dx = x, dy = y;
    // To the source: cut columns move the destination only where they would have landed first.
    if (sx0 < 0) {
        if (!mirrored)
            dx -= sx0;
        sx0 = 0;
    }
    if (sx1 > srcW) {
        // In a mirrored blit the columns beyond the right edge would be drawn first. With a source
        // 10 wide and columns 4..11 asked for, two are cut and the destination starts two further
        // right.
        if (mirrored)
            dx += sx1 - srcW;
        sx1 = srcW;
    }
    // Rows are not mirrored, so cutting rows at the top moves the destination down in both cases.
    if (sy0 < 0) {
        dy -= sy0;
        sy0 = 0;
    }
    if (sy1 > srcH)
        sy1 = srcH;
    if (sx1 <= sx0 || sy1 <= sy0)
        return false;
    // To the destination.
    if (dx < 0) {
        // At dx = -3 the three leftmost destination columns are lost. Mirrored, these show the
        // last source columns, so the right end shrinks; otherwise the left end moves in.
        if (mirrored)
            sx1 += dx;
        else
            sx0 -= dx;
        dx = 0;
    }
    if (dx + (sx1 - sx0) > destW) {
        // With dx = 95, ten columns and a destination 100 wide, cut is 5. Mirrored, those five
        // come off the source's left end.
        const int64_t cut = dx + (sx1 - sx0) - destW;
        if (mirrored)
            sx0 += cut;
        else
            sx1 -= cut;
    }
    if (dy < 0) {
        sy0 -= dy;
        dy = 0;
    }
    if (dy + (sy1 - sy0) > destH)
        sy1 -= dy + (sy1 - sy0) - destH;
    // A second test is needed because a blit wholly outside the destination has been cut to zero
    // or negative size by now.
    if (sx1 <= sx0 || sy1 <= sy0)
        return false;
    x = int(dx);
    y = int(dy);
    r = Rect(int(sx0), int(sy0), int(sx1 - sx0), int(sy1 - sy0));
    return true;
}

namespace {

int Clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Colour channels outside 0..255 would index past the saturation tables.
Color Clamped(const Color& c)
{
    return Color(Clamp255(c.mRed), Clamp255(c.mGreen), Clamp255(c.mBlue), Clamp255(c.mAlpha));
}

inline uint32_t Ch(uint32_t p, int shift)
{
    return (p >> shift) & 0xFF;
}

// conv(M, v) for the 8-bit masks: ((M * v + M / 2) >> 8) AND M, per channel.
inline uint32_t Conv8(uint32_t v)
{
    // The result rounds slightly downwards at the top: 100 stays 100, 128 gives 127 and 255 gives
    // 254, so a fast opaque white fill writes 254 in its channels.
    return (v * 255 + 127) >> 8;
}

// Rows of a source, through the palette when it is palettized; the rows are valid until the next call.
class SourceRows {
public:
    // Borrows both arrays, which must outlive the object. x is the first source column and count
    // the number of pixels per row; the row buffer is needed just for palettized sources.
    SourceRows(const uint32_t* words, const uint8_t* indices, int width, int x, int count)
        : mWords(words), mIndices(indices), mWidth(width), mX(x)
    {
        if (indices != nullptr)
            mRow.resize(static_cast<size_t>(count));
    }
    const uint32_t* Row(int y)
    {
        const size_t start = static_cast<size_t>(y) * mWidth + mX;
        // Without indices the result points straight into the source and nothing is copied.
        if (mIndices == nullptr)
            return mWords + start;
        // With indices mWords is the palette, and the translated pixels overwrite those of the
        // previous call.
        for (size_t i = 0; i < mRow.size(); ++i)
            mRow[i] = mWords[mIndices[start + i]];
        return mRow.data();
    }

private:
    const uint32_t* mWords;
    const uint8_t* mIndices;
    int mWidth;
    int mX;
    std::vector<uint32_t> mRow;
};

MemoryImage* AsMemoryImage(Image* image)
{
    // Gives null for a null image or another image type, and the blits then return without
    // drawing.
    return dynamic_cast<MemoryImage*>(image);
}

// Straight pixels of a source (palette or buffer); false when it has none.
bool StraightRows(MemoryImage* src, const Rect& r, const uint32_t*& words, const uint8_t*& indices)
{
    // For a palettized source words holds the palette rather than pixels, so it must go to
    // SourceRows together with the indices.
    if (src->IsPalettized()) {
        words = src->GetPalette();
        indices = src->GetIndices();
    } else {
        words = src->GetBits();
        indices = nullptr;
    }
    (void)r;
    return words != nullptr;
}

// Native alpha data of a palettized image is read as a converted palette, so the image's own
// indices still apply to it.
const uint8_t* IndicesIfPalettized(MemoryImage* src)
{
    return src->IsPalettized() ? src->GetIndices() : nullptr;
}

// ---- Fast normal blit kernels. d advances by step (1, or -1 for a mirrored row).

inline uint32_t BlendPremultiplied(uint32_t d, uint32_t p)
{
    // p must be premultiplied. Using 256 rather than 255 makes alpha 0 keep d exactly, and alpha
    // 255 leaves nothing of it. Since a channel of p is at most its alpha, the sum fits: with
    // alpha 128, 128 + (255 * 128 >> 8) = 255.
    const uint32_t inv = 256 - (p >> 24);
    // Red and blue are scaled in one multiplication; each product is at most 255 * 256 = 65280,
    // which fits the 16 bits between them.
    const uint32_t rb = (((d & 0xFF00FF) * inv) >> 8) & 0xFF00FF;
    const uint32_t g = (((d & 0xFF00) * inv) >> 8) & 0xFF00;
    return ((p & 0xFFFFFF) + rb + g) | 0xFF000000u;
}

// BlendPremultiplied on four pixels at a time; the 32-bit add keeps the scalar carries exactly.
__attribute__((target("sse2"))) void BlendPremultipliedRowSse2(uint32_t* d, const uint32_t* p, int n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i k256 = _mm_set1_epi32(256);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // One weight per pixel, 1..256, sits in the low half of its 32-bit lane. Copying it to the
        // high half and unpacking it with itself gives all four channels the same 16-bit weight.
        __m128i inv = _mm_sub_epi32(k256, _mm_srli_epi32(pv, 24));
        inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
        // Products reach 65280, so the shift must be the logical one; an arithmetic shift would
        // take large products as negative.
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi32(inv, inv)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi32(inv, inv)), 8);
        // Drops the scaled destination alpha so that it cannot disturb the add; the alpha byte is
        // set afterwards.
        const __m128i scaled = _mm_and_si128(_mm_packus_epi16(lo, hi), rgb);
        const __m128i out = _mm_or_si128(_mm_add_epi32(scaled, _mm_and_si128(pv, rgb)), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
    }
    // The last one to three pixels, or a whole row shorter than four, take the scalar formula.
    for (; i < n; ++i)
        d[i] = BlendPremultiplied(d[i], p[i]);
}

// The processor is asked once, the switch every time. Kernels marked with the sse2 target may run
// only after this returns true, since the rest of the program can be built without SSE2.
bool UseSse2()
{
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2 && gVectorPaths;
}

void BlendPremultipliedRow(uint32_t* d, const uint32_t* p, int n)
{
    if (UseSse2()) {
        BlendPremultipliedRowSse2(d, p, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        d[i] = BlendPremultiplied(d[i], p[i]);
}

// Multipliers worked out once per blit from a clamped colour. Alpha is already folded into the
// channels: alpha 128 and red 200 give r = 128 * 200 / 255 = 100.
struct Tint {
    uint32_t r, g, b, a;  // c' = c.a x c.ch / 255, and c.a
    explicit Tint(const Color& c)
        : r(uint32_t(c.mAlpha * c.mRed / 255)), g(uint32_t(c.mAlpha * c.mGreen / 255)),
          b(uint32_t(c.mAlpha * c.mBlue / 255)), a(uint32_t(c.mAlpha))
    {
    }
};

// Ignores the destination, so it fits only where both the pixel and the tint have alpha 255.
inline uint32_t TintOpaque(uint32_t p, const Tint& t)
{
    return (((t.r * Ch(p, 16)) >> 8) << 16) | (((t.g * Ch(p, 8)) >> 8) << 8) | ((t.b * Ch(p, 0)) >> 8) |
           0xFF000000u;
}

inline uint32_t TintBlend(uint32_t d, uint32_t p, const Tint& t)
{
    // The weight left for the destination. Tint alpha 128 on pixel alpha 128 gives 128 * 128 / 255
    // = 64, so m is 192.
    const uint32_t m = 256 - t.a * (p >> 24) / 255;
    // p is premultiplied and t already holds the tint alpha, so their product needs no further
    // scaling. Both terms are added before the one shift, so the fractions are dropped once for
    // the sum.
    const uint32_t rb = (d & 0xFF00FF) * m + ((t.r * Ch(p, 16)) << 16) + t.b * Ch(p, 0);
    const uint32_t g = (d & 0xFF00) * m + ((t.g * Ch(p, 8)) << 8);
    return ((rb >> 8) & 0xFF00FF) | ((g >> 8) & 0xFF00) | 0xFF000000u;
}

// min(d.ch + v.ch, 255) in each 8-bit channel at once, alpha byte set: the saturation tables of the
// 32-bit screen format applied to a whole word.
inline uint32_t SaturatingAdd(uint32_t d, uint32_t v)
{
    uint32_t rb = (d & 0xFF00FF) + (v & 0xFF00FF);
    uint32_t g = (d & 0xFF00) + (v & 0xFF00);
    // Picks out the bit just above each channel, which is set when the sum passed 255.
    const uint32_t rbCarry = rb & 0x1000100, gCarry = g & 0x10000;
    // Turns a carry into eight set bits: blue 0xF0 + 0x20 = 0x110 has carry 0x100, and 0x100 - 0x1
    // = 0xFF fills the channel. Without a carry the term is zero and the sum stands.
    rb = (rb | (rbCarry - (rbCarry >> 8))) & 0xFF00FF;
    g = (g | (gCarry - (gCarry >> 8))) & 0xFF00;
    return rb | g | 0xFF000000u;
}

// Compares the colour masks alone; callers use it to replace table lookups with SaturatingAdd.
bool IsScreen32(const PixelFormat& f)
{
    return f.mRedMask == 0xFF0000 && f.mGreenMask == 0xFF00 && f.mBlueMask == 0xFF;
}

__attribute__((target("sse2"))) void FillRowSse2(uint32_t* d, int n, uint32_t v)
{
    // The aligned stores below fault on an address that is not a multiple of 16, so up to three
    // pixels are written singly first. The test on n ends this early for short or empty rows.
    while (n > 0 && (reinterpret_cast<uintptr_t>(d) & 15) != 0) {
        *d++ = v;
        --n;
    }
    const __m128i value = _mm_set1_epi32(static_cast<int>(v));
    // Two cache lines a step keep the store queue full.
    for (; n >= 32; n -= 32, d += 32) {
        // This v is a pointer that hides the colour parameter inside the loop; the tail at the end
        // uses the colour again.
        __m128i* v = reinterpret_cast<__m128i*>(d);
        _mm_store_si128(v, value);
        _mm_store_si128(v + 1, value);
        _mm_store_si128(v + 2, value);
        _mm_store_si128(v + 3, value);
        _mm_store_si128(v + 4, value);
        _mm_store_si128(v + 5, value);
        _mm_store_si128(v + 6, value);
        _mm_store_si128(v + 7, value);
    }
    // At most 31 pixels remain, and d is still aligned because the big loop moves in steps of 128
    // bytes.
    for (; n >= 4; n -= 4, d += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), value);
    while (n-- > 0)
        *d++ = v;
}

void FillRow(uint32_t* d, int n, uint32_t v)
{
    if (UseSse2())
        FillRowSse2(d, n, v);
    else
        std::fill_n(d, n, v);
}

// Expects k as the colour already scaled by its alpha, with the top byte clear, and inv as 256
// minus that alpha.
void FillBlendRow(uint32_t* d, int n, uint32_t k, uint32_t inv)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t px = d[i];
        // Adds 127 to each channel before the shift. The largest value, 255 * 256 + 127 = 65407,
        // still fits 16 bits, so blue does not spill into red.
        const uint32_t rb = (((px & 0xFF00FF) * inv + 0x7F007F) >> 8) & 0xFF00FF;
        const uint32_t g = (((px & 0xFF00) * inv + 0x7F00) >> 8) & 0xFF00;
        d[i] = (k + rb + g) | 0xFF000000u;
    }
}

// The translucent fill on four pixels at a time, rounding as the scalar loop does.
__attribute__((target("sse2"))) void FillBlendRowSse2(uint32_t* d, int n, uint32_t k, uint32_t inv)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i kv = _mm_set1_epi32(static_cast<int>(k));
    // inv is at most 256, so it fits a signed 16-bit lane, and the low half of the product is the
    // whole product.
    const __m128i invv = _mm_set1_epi16(static_cast<short>(inv));
    const __m128i round = _mm_set1_epi16(0x7F);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), invv), round), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), invv), round), 8);
        const __m128i scaled = _mm_and_si128(_mm_packus_epi16(lo, hi), rgb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_add_epi32(scaled, kv), opaque));
    }
    // Finishes the last zero to three pixels with the scalar loop.
    FillBlendRow(d + i, n - i, k, inv);
}

// Takes a straight source pixel and multiplies by its alpha here, unlike BlendPremultiplied. Alpha
// 0 gives (d * 256 + 127) >> 8, which is d again, though the alpha byte becomes 255.
inline uint32_t PerPixelBlend(uint32_t d, uint32_t s)
{
    const uint32_t a = s >> 24, inv = 256 - a;
    auto ch = [&](int shift) { return ((Ch(d, shift) * inv + 127 + 255 * ((Ch(s, shift) * a) >> 8)) >> 8) & 0xFF; };
    return (ch(16) << 16) | (ch(8) << 8) | ch(0) | 0xFF000000u;
}

}  // namespace

// ---- Fast fills.

uint32_t FastFillPixel(uint32_t d, const Color& color)
{
    // The colour must be within 0..255; the fills and lines here clamp it beforehand.
    const uint32_t a = uint32_t(color.mAlpha);
    if (a >= 255)
        return (Conv8(uint32_t(color.mRed)) << 16) | (Conv8(uint32_t(color.mGreen)) << 8) |
               Conv8(uint32_t(color.mBlue)) | 0xFF000000u;
    // The colour is scaled by alpha and then converted. Red 200 at alpha 128 gives (25600 + 128)
    // >> 8 = 100, and Conv8 keeps 100. Over a destination red of 100 the other half adds 50, so
    // the pixel gets 150.
    const uint32_t k = (Conv8((uint32_t(color.mRed) * a + 128) >> 8) << 16) |
                       (Conv8((uint32_t(color.mGreen) * a + 128) >> 8) << 8) |
                       Conv8((uint32_t(color.mBlue) * a + 128) >> 8);
    const uint32_t inv = 256 - a;
    const uint32_t rb = (((d & 0xFF00FF) * inv + 0x7F007F) >> 8) & 0xFF00FF;
    const uint32_t g = (((d & 0xFF00) * inv + 0x7F00) >> 8) & 0xFF00;
    // The two parts of a channel sum to 255 at most for every alpha, so the plain add cannot carry
    // into the next channel.
    return (k + rb + g) | 0xFF000000u;
}

void FastNormalFillRect(const SurfaceDesc& dest, const Rect& rect, const Color& colorIn)
{
    const Rect r = rect.Intersection(Rect(0, 0, dest.mWidth, dest.mHeight));
    if (r.IsEmpty() || dest.mBits == nullptr)
        return;
    const Color color = Clamped(colorIn);
    const uint32_t a = uint32_t(color.mAlpha);
    if (a >= 255) {
        // An opaque fill does not depend on the old pixel, so one word computed over 0 serves the
        // whole rectangle.
        const uint32_t v = FastFillPixel(0, color);
        const bool sse2 = UseSse2();
        for (int y = r.mY; y < r.mY + r.mHeight; ++y) {
            if (sse2)
                FillRowSse2(dest.Row(y) + r.mX, r.mWidth, v);
            else
                std::fill_n(dest.Row(y) + r.mX, r.mWidth, v);
        }
        return;
    }
    // Over a zero destination the rounding terms are masked away, so this yields just the scaled
    // colour. The alpha byte is stripped because the row functions add k and set alpha themselves.
    const uint32_t k = FastFillPixel(0, color) & 0xFFFFFF;
    const uint32_t inv = 256 - a;
    const bool sse2 = UseSse2();
    for (int y = r.mY; y < r.mY + r.mHeight; ++y) {
        uint32_t* d = dest.Row(y) + r.mX;
        if (sse2)
            FillBlendRowSse2(d, r.mWidth, k, inv);
        else
            FillBlendRow(d, r.mWidth, k, inv);
    }
}

void FastAdditiveFillRect(const SurfaceDesc& dest, const PixelFormat& f, const Rect& rect, const Color& colorIn)
{
    const Rect r = rect.Intersection(Rect(0, 0, dest.mWidth, dest.mHeight));
    if (r.IsEmpty() || dest.mBits == nullptr)
        return;
    const Color color = Clamped(colorIn);
    // Reduces the 8-bit channel to the width the format has: 200 becomes 25 in a 5-bit channel.
    uint32_t cr = uint32_t(color.mRed) >> (8 - f.mRedBits);
    uint32_t cg = uint32_t(color.mGreen) >> (8 - f.mGreenBits);
    uint32_t cb = uint32_t(color.mBlue) >> (8 - f.mBlueBits);
    // Dims after the reduction, so the addend stays in table units: 25 at alpha 128 gives 25 * 128
    // / 255 = 12.
    if (color.mAlpha < 255) {
        cr = cr * uint32_t(color.mAlpha) / 255;
        cg = cg * uint32_t(color.mAlpha) / 255;
        cb = cb * uint32_t(color.mAlpha) / 255;
    }
    // Sets the top byte in the result except for bits that belong to a colour channel.
    const uint32_t alpha = 0xFF000000u & ~(f.mRedMask | f.mGreenMask | f.mBlueMask);
    for (int y = r.mY; y < r.mY + r.mHeight; ++y) {
        uint32_t* d = dest.Row(y) + r.mX;
        for (int i = 0; i < r.mWidth; ++i) {
            const uint32_t px = d[i];
            // Each old channel is shifted down, added to the fill and looked up, and the table
            // caps the sum before it is shifted back into place.
            d[i] = (f.mRedTable[cr + ((px & f.mRedMask) >> f.mRedShift)] << f.mRedShift) |
                   (f.mGreenTable[cg + ((px & f.mGreenMask) >> f.mGreenShift)] << f.mGreenShift) |
                   (f.mBlueTable[cb + ((px & f.mBlueMask) >> f.mBlueShift)] << f.mBlueShift) | alpha;
        }
    }
}

// ---- Fast blits.

void FastNormalBlit(const SurfaceDesc& dest, int x, int y, Image* srcImage, const Rect& srcRect,
                    const Color& colorIn, bool mirrored)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr)
        return;
    Rect r = srcRect;
    // Moves x and y and shrinks r, so the row addresses below need no further bounds checks.
    if (!ClipBlit(dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(), x, y, r, mirrored))
        return;
    // Comes before the alpha flags, pixels and run tables are queried, so that they reflect the
    // committed bits.
    src->CommitBits();
    const Color color = Clamped(colorIn);
    const bool white = color == Color::White;
    const int w = r.mWidth;
    const int step = mirrored ? -1 : 1;
    // A mirrored row is written from its right end backwards: the first source column lands at x +
    // w - 1.
    const int startX = mirrored ? x + w - 1 : x;

    // This mode applies just to plain blits; a mirrored or tinted one falls through to the
    // run-based path even when the flag is set.
    if (!mirrored && white && src->GetOpaqueCopy()) {
        const uint32_t* words;
        const uint8_t* indices;
        if (!StraightRows(src, r, words, indices))
            return;
        SourceRows rows(words, indices, src->GetWidth(), r.mX, w);
        for (int j = 0; j < r.mHeight; ++j) {
            const uint32_t* s = rows.Row(r.mY + j);
            uint32_t* d = dest.Row(y + j) + x;
            for (int i = 0; i < w; ++i)
                d[i] = PerPixelBlend(d[i], s[i]);
        }
        return;
    }

    // Mirrored opaque images come here too, because the copy path further down can write forwards
    // only.
    if (mirrored || src->HasAlpha() || !white) {
        const uint32_t* native = src->GetNativeAlphaData(32, 0xFF0000, 0xFF00, 0xFF);
        const uint8_t* runs = src->GetRunLengthAlphaData();
        if (native == nullptr || runs == nullptr)
            return;
        SourceRows rows(native, IndicesIfPalettized(src), src->GetWidth(), r.mX, w);
        const Tint tint(color);
        for (int j = 0; j < r.mHeight; ++j) {
            const uint32_t* p = rows.Row(r.mY + j);
            // One table byte per source pixel tells how far the run reaches from that pixel.
            // Clipping may start inside a run, so entries must count from their own position, and
            // a zero would stop the loop from advancing.
            const uint8_t* run = runs + static_cast<size_t>(r.mY + j) * src->GetWidth() + r.mX;
            uint32_t* d = dest.Row(y + j) + startX;
            int i = 0;
            while (i < w) {
                // A run may reach beyond the clipped width: with i = 95, w = 100 and a run of 10,
                // five pixels are drawn.
                const int n = std::min<int>(run[i], w - i);
                // The first pixel decides for the run, so transparent, translucent and opaque
                // pixels must lie in separate runs. Alpha may vary within a translucent run, as it
                // is read again for each pixel.
                const uint32_t a = p[i] >> 24;
                if (a == 0) {
                    // Transparent run: nothing to write.
                } else if (white) {
                    if (a == 255) {
                        if (step == 1)
                            std::memcpy(d + i, p + i, static_cast<size_t>(n) * 4);
                        else
                            for (int k = i; k < i + n; ++k)
                                d[-k] = p[k];
                    } else if (step == 1) {
                        BlendPremultipliedRow(d + i, p + i, n);
                    } else {
                        // The row kernel walks both pointers forwards, so mirrored pixels are
                        // blended singly.
                        for (int k = i; k < i + n; ++k)
                            d[-k] = BlendPremultiplied(d[-k], p[k]);
                    }
                } else if (a == 255 && tint.a == 255) {
                    // With both alphas at 255 the old pixel has no share and is not read.
                    for (int k = i; k < i + n; ++k)
                        d[k * step] = TintOpaque(p[k], tint);
                } else {
                    for (int k = i; k < i + n; ++k)
                        d[k * step] = TintBlend(d[k * step], p[k], tint);
                }
                i += n;
            }
        }
        return;
    }

    // Opaque source, white: a straight copy with the alpha byte forced.
    const uint32_t* words;
    const uint8_t* indices;
    if (!StraightRows(src, r, words, indices))
        return;
    SourceRows rows(words, indices, src->GetWidth(), r.mX, w);
    const bool skipTransparent = src->HasTransparency();
    if (!src->IsForcedMode()) {
        // Analysed pixels without alpha are all opaque (or, with transparency, alpha 0): forcing the
        // alpha byte changes nothing, so opaque stretches are plain copies.
        const uint8_t* runs = skipTransparent ? src->GetRunLengthAlphaData() : nullptr;
        for (int j = 0; j < r.mHeight; ++j) {
            const uint32_t* s = rows.Row(r.mY + j);
            uint32_t* d = dest.Row(y + j) + x;
            // Without a run table the whole row is copied at once.
            if (runs == nullptr) {
                std::memcpy(d, s, static_cast<size_t>(w) * 4);
                continue;
            }
            const uint8_t* run = runs + static_cast<size_t>(r.mY + j) * src->GetWidth() + r.mX;
            for (int i = 0; i < w;) {
                const int n = std::min<int>(run[i], w - i);
                // Alpha 0 at the start means the whole run is transparent, and the destination
                // keeps its pixels.
                if (s[i] >> 24)
                    std::memcpy(d + i, s + i, static_cast<size_t>(n) * 4);
                i += n;
            }
        }
        return;
    }
    // In forced mode the stored alpha may be something other than 0 or 255, so pixels are tested
    // singly and the alpha byte is set by hand.
    for (int j = 0; j < r.mHeight; ++j) {
        const uint32_t* s = rows.Row(r.mY + j);
        uint32_t* d = dest.Row(y + j) + x;
        if (skipTransparent) {
            for (int i = 0; i < w; ++i)
                if (s[i] >> 24)
                    d[i] = s[i] | 0xFF000000u;
        } else {
            for (int i = 0; i < w; ++i)
                d[i] = s[i] | 0xFF000000u;
        }
    }
}

void FastAdditiveBlit(const SurfaceDesc& dest, const PixelFormat& f, int x, int y, Image* srcImage,
                      const Rect& srcRect, const Color& colorIn, bool mirrored)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr)
        return;
    Rect r = srcRect;
    if (!ClipBlit(dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(), x, y, r, mirrored))
        return;
    src->CommitBits();
    // Pixels and runs are requested for the destination's own masks, so that channels of both
    // sides line up when they are added.
    const uint32_t* native = src->GetNativeAlphaData(f.mBitCount, f.mRedMask, f.mGreenMask, f.mBlueMask);
    const uint8_t* runs = src->GetRunLengthAdditiveData(f.mBitCount, f.mRedMask, f.mGreenMask, f.mBlueMask);
    if (native == nullptr || runs == nullptr)
        return;
    const Color color = Clamped(colorIn);
    const bool white = color == Color::White;
    // Tint factors with alpha folded in; they are used just when the colour is not white.
    const uint32_t kr = uint32_t(color.mAlpha * color.mRed / 255), kg = uint32_t(color.mAlpha * color.mGreen / 255),
                   kb = uint32_t(color.mAlpha * color.mBlue / 255);
    const uint32_t rgb = f.mRedMask | f.mGreenMask | f.mBlueMask;
    const uint32_t alpha = 0xFF000000u & ~rgb;
    const int w = r.mWidth;
    const int step = mirrored ? -1 : 1;
    const bool screen = IsScreen32(f);
    SourceRows rows(native, IndicesIfPalettized(src), src->GetWidth(), r.mX, w);
    for (int j = 0; j < r.mHeight; ++j) {
        const uint32_t* p = rows.Row(r.mY + j);
        const uint8_t* run = runs + static_cast<size_t>(r.mY + j) * src->GetWidth() + r.mX;
        uint32_t* d = dest.Row(y + j) + (mirrored ? x + w - 1 : x);
        int i = 0;
        while (i < w) {
            const int n = std::min<int>(run[i], w - i);
            // Additive runs keep black apart from other colours, so a black first pixel lets the
            // whole run be skipped.
            if ((p[i] & rgb) == 0) {
                // Black run: adds nothing.
            } else if (screen && white) {
                for (int k = i; k < i + n; ++k)
                    d[k * step] = SaturatingAdd(d[k * step], p[k]);
            } else if (screen) {
                for (int k = i; k < i + n; ++k) {
                    const uint32_t s = p[k];
                    // Scales each source channel before adding: with kr = 128 a red of 200 adds
                    // 25600 >> 8 = 100.
                    const uint32_t v = (((kr * Ch(s, 16)) >> 8) << 16) | (((kg * Ch(s, 8)) >> 8) << 8) |
                                       ((kb * Ch(s, 0)) >> 8);
                    d[k * step] = SaturatingAdd(d[k * step], v);
                }
            } else {
                for (int k = i; k < i + n; ++k) {
                    uint32_t& px = d[k * step];
                    const uint32_t s = p[k];
                    if (white) {
                        // The channels are added in place and shifted down afterwards, which gives
                        // the same index as shifting both first. The table then caps the sum.
                        px = (f.mRedTable[((px & f.mRedMask) + (s & f.mRedMask)) >> f.mRedShift] << f.mRedShift) |
                             (f.mGreenTable[((px & f.mGreenMask) + (s & f.mGreenMask)) >> f.mGreenShift]
                              << f.mGreenShift) |
                             (f.mBlueTable[((px & f.mBlueMask) + (s & f.mBlueMask)) >> f.mBlueShift] << f.mBlueShift) |
                             alpha;
                    } else {
                        // A tinted source is shifted down before multiplying, so the factor of at
                        // most 255 scales a small channel value and the index stays within the
                        // table.
                        px = (f.mRedTable[((px & f.mRedMask) >> f.mRedShift) +
                                          kr * ((s & f.mRedMask) >> f.mRedShift) / 256]
                              << f.mRedShift) |
                             (f.mGreenTable[((px & f.mGreenMask) >> f.mGreenShift) +
                                            kg * ((s & f.mGreenMask) >> f.mGreenShift) / 256]
                              << f.mGreenShift) |
                             (f.mBlueTable[((px & f.mBlueMask) >> f.mBlueShift) +
                                           kb * ((s & f.mBlueMask) >> f.mBlueShift) / 256]
                              << f.mBlueShift) |
                             alpha;
                    }
                }
            }
            i += n;
        }
    }
}

// ---- Fast lines.

namespace {

// Walks the longer axis one pixel at a time and steps the other when the error turns positive.
// From (0,0) to (4,2) it plots (0,0), (1,0), (2,1), (3,1), (4,2). Bounds are left to plot, so
// points outside the surface are visited too.
template <typename Plot>
void Bresenham(double startX, double startY, double endX, double endY, bool fractionalStart, Plot plot)
{
    double fx0 = startX, fy0 = startY, fx1 = endX, fy1 = endY;
    // Conversion to int cuts the fraction off towards zero.
    int x0 = int(fx0), y0 = int(fy0), x1 = int(fx1), y1 = int(fy1);
    const bool xMajor = std::abs(x1 - x0) >= std::abs(y1 - y0);
    // Swaps the ends so the longer axis increases; the fractional ends go along because the start
    // fraction is read after the swap.
    if ((xMajor && x1 < x0) || (!xMajor && y1 < y0)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        std::swap(fx0, fx1);
        std::swap(fy0, fy1);
    }
    const int major = xMajor ? x1 - x0 : y1 - y0;
    const int minorDiff = xMajor ? y1 - y0 : x1 - x0;
    const int minor = std::abs(minorDiff);
    const int minorStep = minorDiff < 0 ? -1 : 1;
    double error = 2.0 * minor - major;
    if (fractionalStart) {
        const double startMinor = xMajor ? fy0 : fx0;
        // A start partway into a pixel brings the first side step forward: a fraction of 0.5 adds
        // minor to the error.
        error += (startMinor - static_cast<double>(static_cast<int>(startMinor))) * 2.0 * minor;
    }
    int a = xMajor ? x0 : y0;
    int b = xMajor ? y0 : x0;
    // Both ends are included, so a line whose ends share a pixel still plots one point.
    for (int i = 0; i <= major; ++i) {
        if (xMajor)
            plot(a, b);
        else
            plot(b, a);
        ++a;
        if (error > 0) {
            b += minorStep;
            error += 2.0 * (minor - major);
        } else {
            error += 2.0 * minor;
        }
    }
}

}  // namespace

void FastNormalDrawLine(const SurfaceDesc& dest, double startX, double startY, double endX, double endY,
                        const Color& colorIn)
{
    if (dest.mBits == nullptr)
        return;
    const Color color = Clamped(colorIn);
    // The fraction of the start is honoured here but not in the additive line, so the two may
    // light different pixels for fractional ends.
    Bresenham(startX, startY, endX, endY, true, [&](int px, int py) {
        if (px < 0 || py < 0 || px >= dest.mWidth || py >= dest.mHeight)
            return;
        uint32_t& d = dest.Row(py)[px];
        d = FastFillPixel(d, color);
    });
}

void FastAdditiveDrawLine(const SurfaceDesc& dest, const PixelFormat& f, double startX, double startY, double endX,
                          double endY, const Color& colorIn)
{
    if (dest.mBits == nullptr)
        return;
    const Color color = Clamped(colorIn);
    // The channels are reduced to the format's width; the colour's alpha takes no part in an
    // additive line.
    const uint32_t cr = uint32_t(color.mRed) >> (8 - f.mRedBits), cg = uint32_t(color.mGreen) >> (8 - f.mGreenBits),
                   cb = uint32_t(color.mBlue) >> (8 - f.mBlueBits);
    const uint32_t alpha = 0xFF000000u & ~(f.mRedMask | f.mGreenMask | f.mBlueMask);
    Bresenham(startX, startY, endX, endY, false, [&](int px, int py) {
        if (px < 0 || py < 0 || px >= dest.mWidth || py >= dest.mHeight)
            return;
        uint32_t& d = dest.Row(py)[px];
        d = (f.mRedTable[cr + ((d & f.mRedMask) >> f.mRedShift)] << f.mRedShift) |
            (f.mGreenTable[cg + ((d & f.mGreenMask) >> f.mGreenShift)] << f.mGreenShift) |
            (f.mBlueTable[cb + ((d & f.mBlueMask) >> f.mBlueShift)] << f.mBlueShift) | alpha;
    });
}

// ---- Software paths.

uint32_t SoftwareFillPixel(uint32_t d, const Color& c)
{
    // Expects a clamped colour whose alpha is not 0 when the destination's is 0, since outA is a
    // divisor.
    const uint32_t ca = uint32_t(c.mAlpha);
    if (ca >= 255)
        return c.ToInt() | 0xFF000000u;
    const uint32_t da = d >> 24;
    // Alpha 128 over alpha 128 gives 128 + 127 * 128 / 255 = 191, and the new colour's weight is
    // 32640 / 191 = 170 of 256. Over an opaque pixel outA is 255 and the weight equals ca.
    const uint32_t outA = da + (255 - da) * ca / 255;
    const uint32_t w = ca * 255 / outA;
    auto ch = [&](uint32_t cv, int shift) { return ((cv * w) >> 8) + ((Ch(d, shift) * (256 - w)) >> 8); };
    return (outA << 24) | (ch(uint32_t(c.mRed), 16) << 16) | (ch(uint32_t(c.mGreen), 8) << 8) |
           ch(uint32_t(c.mBlue), 0);
}

void SoftwareFillRect(const SurfaceDesc& dest, const Rect& rect, const Color& colorIn)
{
    const Rect r = rect.Intersection(Rect(0, 0, dest.mWidth, dest.mHeight));
    if (r.IsEmpty() || dest.mBits == nullptr)
        return;
    const Color color = Clamped(colorIn);
    // A combined alpha of 0 would divide by zero, and draws nothing anyway.
    if (color.mAlpha == 0)
        return;
    if (color.mAlpha == 255) {
        // The colour word goes in as it is, without the conversion the fast fill applies.
        const uint32_t v = color.ToInt();
        for (int y = r.mY; y < r.mY + r.mHeight; ++y)
            FillRow(dest.Row(y) + r.mX, r.mWidth, v);
        return;
    }
    for (int y = r.mY; y < r.mY + r.mHeight; ++y) {
        uint32_t* d = dest.Row(y) + r.mX;
        for (int i = 0; i < r.mWidth; ++i)
            d[i] = SoftwareFillPixel(d[i], color);
    }
}

void SoftwareClearRect(const SurfaceDesc& dest, const Rect& rect)
{
    const Rect r = rect.Intersection(Rect(0, 0, dest.mWidth, dest.mHeight));
    if (r.IsEmpty() || dest.mBits == nullptr)
        return;
    // Zero clears alpha as well as colour, leaving the pixels fully transparent.
    for (int y = r.mY; y < r.mY + r.mHeight; ++y)
        FillRow(dest.Row(y) + r.mX, r.mWidth, 0u);
}

namespace {

// Destination-alpha composition of a straight pixel with alpha a (1..255) and channels from ch().
template <typename Channel>
inline uint32_t Compose(uint32_t d, uint32_t a, Channel ch)
{
    // Alpha a must be at least 1, which keeps outA above zero for the division. Over an empty
    // destination w is 255, so the source supplies the whole colour.
    const uint32_t da = d >> 24;
    const uint32_t outA = da + (255 - da) * a / 255;
    const uint32_t w = a * 255 / outA;
    return (outA << 24) | (ch(16, w) << 16) | (ch(8, w) << 8) | ch(0, w);
}

}  // namespace

// Lets other code clamp a colour before calling the per-pixel functions, which use it unchecked.
Color ClampedColor(const Color& color)
{
    return Clamped(color);
}

uint32_t SoftwareBlitPixel(uint32_t dp, uint32_t sp, const Color& c)
{
    if (c == Color::White) {
        const uint32_t a = sp >> 24;
        if (a == 0)
            return dp;
        return Compose(dp, a, [&](int shift, uint32_t wt) {
            return ((Ch(sp, shift) * wt) >> 8) + ((Ch(dp, shift) * (256 - wt)) >> 8);
        });
    }
    // Joins both alphas: 128 with 128 gives 64. Small products round to 0, such as 1 * 200 / 255,
    // and then the pixel is returned unchanged before Compose could divide by zero.
    const uint32_t a = uint32_t(c.mAlpha) * (sp >> 24) / 255;
    if (a == 0)
        return dp;
    return Compose(dp, a, [&](int shift, uint32_t wt) {
        const uint32_t cc = shift == 16 ? uint32_t(c.mRed) : shift == 8 ? uint32_t(c.mGreen) : uint32_t(c.mBlue);
        // The source is scaled by weight and tint, two factors in 256ths, hence 65536; the
        // destination by one.
        return (wt * Ch(sp, shift) * cc) / 65536 + ((256 - wt) * Ch(dp, shift)) / 256;
    });
}

// Adds the source's colour to the destination and keeps the destination's alpha byte. With
// srcAlpha the addend is also scaled by the pixel's alpha: 200 at alpha 128 adds 100.
uint32_t SoftwareAddPixel(uint32_t dp, uint32_t sp, const Color& c, bool srcAlpha)
{
    const uint8_t* A = SaturationTable();
    const bool white = c == Color::White;
    const uint32_t sa = sp >> 24;
    auto add = [&](int shift, int cc) -> uint32_t {
        const uint32_t k = uint32_t(c.mAlpha * cc / 255);
        const uint32_t sc = Ch(sp, shift), dc = Ch(dp, shift);
        uint32_t v;
        if (white)
            v = srcAlpha ? sc * sa / 256 : sc;
        else
            v = srcAlpha ? (((sc * k) >> 8) * sa) >> 8 : (sc * k) / 256;
        return A[dc + v];
    };
    return (dp & 0xFF000000u) | (add(16, c.mRed) << 16) | (add(8, c.mGreen) << 8) | add(0, c.mBlue);
}

void SoftwareBlit(const SurfaceDesc& dest, bool destComposes, int x, int y, Image* srcImage, const Rect& srcRect,
                  const Color& colorIn, int drawMode)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    Rect r = srcRect;
    if (!ClipBlit(dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(), x, y, r))
        return;
    src->CommitBits();
    const Color c = Clamped(colorIn);
    const bool white = c == Color::White;
    const uint32_t* words;
    const uint8_t* indices;
    if (!StraightRows(src, r, words, indices))
        return;
    const int w = r.mWidth;
    SourceRows rows(words, indices, src->GetWidth(), r.mX, w);

    if (drawMode == 1) {
        // A source without alpha adds its full channels, whatever its top bytes hold.
        const bool srcAlpha = src->HasAlpha();
        for (int j = 0; j < r.mHeight; ++j) {
            const uint32_t* s = rows.Row(r.mY + j);
            uint32_t* d = dest.Row(y + j) + x;
            for (int i = 0; i < w; ++i)
                d[i] = SoftwareAddPixel(d[i], s[i], c, srcAlpha);
        }
        return;
    }

    // Tinted blits come here even for an opaque destination, because the run walk below does not
    // apply a colour.
    if (destComposes || !white) {
        for (int j = 0; j < r.mHeight; ++j) {
            const uint32_t* s = rows.Row(r.mY + j);
            uint32_t* d = dest.Row(y + j) + x;
            for (int i = 0; i < w; ++i)
                d[i] = SoftwareBlitPixel(d[i], s[i], c);
        }
        return;
    }

    // Opaque destination, white: walk the source's runs.
    const uint8_t* runs = src->GetRunLengthAlphaData();
    if (runs == nullptr)
        return;
    for (int j = 0; j < r.mHeight; ++j) {
        const uint32_t* s = rows.Row(r.mY + j);
        const uint8_t* run = runs + static_cast<size_t>(r.mY + j) * src->GetWidth() + r.mX;
        uint32_t* d = dest.Row(y + j) + x;
        int i = 0;
        while (i < w) {
            // Limited to the clipped width, as a run can reach past it.
            const int n = std::min<int>(run[i], w - i);
            const uint32_t a = s[i] >> 24;
            if (a == 255) {
                std::memcpy(d + i, s + i, static_cast<size_t>(n) * 4);
            } else if (a != 0) {
                for (int k = i; k < i + n; ++k) {
                    // The source is straight, so its channels are scaled here: 200 at alpha 128
                    // over 100 gives 100 + 50 = 150. Alpha is read per pixel because it may vary
                    // inside a translucent run.
                    const uint32_t sa = s[k] >> 24, inv = 256 - sa, sp = s[k], dp = d[k];
                    auto ch = [&](int shift) { return ((Ch(sp, shift) * sa) >> 8) + ((Ch(dp, shift) * inv) >> 8); };
                    d[k] = 0xFF000000u | (ch(16) << 16) | (ch(8) << 8) | ch(0);
                }
            }
            i += n;
        }
    }
}

}  // namespace Zest
