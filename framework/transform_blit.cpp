/*
 * Stretches, rotates and fills triangles in software, writing straight into the 32-bit rows of a
 * SurfaceDesc. Each drawing entry point rejects what it cannot handle, gets its source image, if
 * there is one, as Pixels, cuts the destination to the clip, then runs a per-pixel writer over
 * what is left. The Fast functions read premultiplied pixels laid out for the given PixelFormat;
 * the Software ones and the triangles read straight pixels and weigh alpha themselves. Where there
 * is a draw mode, 0 blends over the destination and 1 adds to it. A return of false covers both
 * unsupported input and nothing left to draw.
 */
#include "framework/transform_blit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/memory_image.h"

namespace Zest {

namespace {

MemoryImage* AsMemoryImage(Image* image)
{
    return dynamic_cast<MemoryImage*>(image);
}

inline uint32_t Ch(uint32_t p, int shift)
{
    return (p >> shift) & 0xFF;
}

inline uint32_t Min255(uint32_t v)
{
    return v > 255 ? 255 : v;
}

// Does not mask its arguments: a value above 255 would spill into the next channel, hence the
// Min255 and table lookups at the calls whose sums can exceed it.
inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Source pixels, straight or premultiplied, read through the palette when the image has one.
struct Pixels {
    // The palette when indices is set, otherwise the pixels themselves, row after row with no
    // padding. Both pointers are borrowed from the image.
    const uint32_t* words = nullptr;
    const uint8_t* indices = nullptr;
    int width = 0;
    int height = 0;

    uint32_t At(int x, int y) const
    {
        const size_t i = static_cast<size_t>(y) * width + x;
        return indices != nullptr ? words[indices[i]] : words[i];
    }
};

// Describes the image's unpremultiplied pixels. CommitBits comes before sizes and pointers are
// read, and an empty image or one without data gives false, so later code can count on at least
// one pixel.
bool StraightPixels(MemoryImage* src, Pixels& p)
{
    src->CommitBits();
    p.width = src->GetWidth();
    p.height = src->GetHeight();
    if (p.width <= 0 || p.height <= 0)
        return false;
    if (src->IsPalettized()) {
        p.words = src->GetPalette();
        p.indices = src->GetIndices();
    } else {
        p.words = src->GetBits();
    }
    return p.words != nullptr;
}

// As StraightPixels, but words come from GetNativeAlphaData, which is given f's bit count and
// masks. For a palettized image they are taken as converted palette entries, still looked up
// through the indices.
bool PremultipliedPixels(MemoryImage* src, const PixelFormat& f, Pixels& p)
{
    src->CommitBits();
    p.width = src->GetWidth();
    p.height = src->GetHeight();
    if (p.width <= 0 || p.height <= 0)
        return false;
    p.words = src->GetNativeAlphaData(f.mBitCount, f.mRedMask, f.mGreenMask, f.mBlueMask);
    p.indices = src->IsPalettized() ? src->GetIndices() : nullptr;
    return p.words != nullptr;
}

Rect DestBounds(const SurfaceDesc& dest)
{
    return Rect(0, 0, dest.mWidth, dest.mHeight);
}

// floor((start + k * step) / 65536) in doubles (exact while the values stay below 2^53, as 16.16
// fixed point would give them), cut to 0..n-1.
int FixedIndex(double start, double step, int k, int n)
{
    // Computed from k each time, so no error builds up along the row: with start 0 and step 32768,
    // k = 3 gives 1.5 and so pixel 1. The test is written as !(v >= 0) so that a NaN ends at 0
    // too, and the upper bound is compared as a double before the cast, where a huge value would
    // not fit an int.
    const double v = std::floor((start + step * k) / 65536.0);
    if (!(v >= 0))
        return 0;
    return v >= n - 1 ? n - 1 : static_cast<int>(v);
}

int DoubleIndex(double pos, int n)
{
    const double v = std::floor(pos);
    if (!(v >= 0))
        return 0;
    return v >= n - 1 ? n - 1 : static_cast<int>(v);
}

}  // namespace

// ---- Stretch clipping.

bool ClipStretch(const Rect& D, const Rect& S, const Rect& clipRect, int destW, int destH, int srcW, int srcH,
                 bool mirrored, StretchArea& area)
{
    // The destination sizes and the scales made from them are divisors below, so empty rectangles
    // stop at this point.
    if (D.mWidth <= 0 || D.mHeight <= 0 || S.mWidth <= 0 || S.mHeight <= 0 || srcW <= 0 || srcH <= 0 ||
        destW <= 0 || destH <= 0)
        return false;
    Rect C = D.Intersection(clipRect).Intersection(Rect(0, 0, destW, destH));
    if (C.IsEmpty())
        return false;
    const double kx = double(S.mWidth) / D.mWidth, ky = double(S.mHeight) / D.mHeight;
    double x0 = C.mX, x1 = double(C.mX) + C.mWidth, y0 = C.mY, y1 = double(C.mY) + C.mHeight;
    // A source rectangle reaching past the image: the pixels whose samples would lie outside it
    // are not drawn (the rest keep the mapping of the whole rectangle).
    if (S.mX < 0 || int64_t(S.mX) + S.mWidth > srcW) {
        if (!mirrored) {
            // Column X samples S.mX + (X - D.mX) * kx, so x0 is the first X where that reaches 0
            // and x1 the first where it reaches srcW. With D.mX = 10, S.mX = -4 and kx = 0.5, x0 =
            // ceil(10 + 8) = 18, which samples 0.
            x0 = std::max(x0, std::ceil(D.mX - S.mX / kx));
            x1 = std::min(x1, std::ceil(D.mX + (srcW - double(S.mX)) / kx));
        } else {
            // Mirrored, the last column e samples S.mX and the position grows leftwards, so the
            // image's left limit bounds x1 and its right limit x0. Adding 1 to the floor keeps x0
            // inclusive and x1 exclusive.
            const double e = double(D.mX) + D.mWidth - 1;
            x1 = std::min(x1, std::floor(e + S.mX / kx) + 1);
            x0 = std::max(x0, std::floor(e - (srcW - double(S.mX)) / kx) + 1);
        }
    }
    if (S.mY < 0 || int64_t(S.mY) + S.mHeight > srcH) {
        y0 = std::max(y0, std::ceil(D.mY - S.mY / ky));
        y1 = std::min(y1, std::ceil(D.mY + (srcH - double(S.mY)) / ky));
    }
    if (!(x1 > x0) || !(y1 > y0))
        return false;
    C = Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    area.mClip = C;
    // Source position of the first column drawn, which is the right-hand one when mirrored: the
    // offset then counts the destination pixels cut off on the right. With S.mX = 0, kx = 1, a 10
    // wide D at 0 and C covering columns 0 to 5, that is 10 - 6 = 4.
    area.mSrcX = mirrored ? S.mX + kx * (double(D.mX) + D.mWidth - C.mX - C.mWidth) : S.mX + kx * (double(C.mX) - D.mX);
    area.mSrcY = S.mY + ky * (double(C.mY) - D.mY);
    // Equals kx * C.mWidth, so the scale stays that of the whole rectangle: S 10 wide on D 20
    // wide, cut to 8, leaves 10 - 0.5 * 12 = 4.
    area.mSrcW = S.mWidth + kx * (double(C.mWidth) - D.mWidth);
    area.mSrcH = S.mHeight + ky * (double(C.mHeight) - D.mHeight);
    return area.mSrcW > 0 && area.mSrcH > 0;
}

// ---- Nearest-neighbour stretches.

namespace {

// Calls write(destPixel, sample) for every pixel of the area; columns from the right edge leftwards
// when mirrored. The column table keeps the inner loop free of arithmetic and bounds tests.
template <typename Write>
void ForEachNearest(const SurfaceDesc& dest, const Pixels& px, const Rect& C, const std::vector<int>& cols,
                    const std::vector<int>& rows, bool mirrored, Write write)
{
    for (int r = 0; r < C.mHeight; ++r) {
        uint32_t* d = dest.Row(C.mY + r) + C.mX;
        const size_t rowStart = static_cast<size_t>(rows[r]) * px.width;
        if (px.indices == nullptr) {
            const uint32_t* s = px.words + rowStart;
            if (!mirrored)
                for (int k = 0; k < C.mWidth; ++k)
                    write(d[k], s[cols[k]]);
            else
                for (int k = 0; k < C.mWidth; ++k)
                    write(d[C.mWidth - 1 - k], s[cols[k]]);
        } else {
            const uint8_t* s = px.indices + rowStart;
            for (int k = 0; k < C.mWidth; ++k)
                write(d[mirrored ? C.mWidth - 1 - k : k], px.words[s[cols[k]]]);
        }
    }
}

inline uint32_t OverPremultiplied(uint32_t d, uint32_t p)
{
    // 256 - alpha rather than 255 - alpha, so that a shift can divide: alpha 128 over a channel of
    // 200 keeps 200 * 128 >> 8 = 100. Red and blue share one multiplication, the empty byte
    // between them taking the overflow of the blue product. As long as p's channels do not exceed
    // its alpha, the sums stay within 255 and do not carry into a neighbour.
    const uint32_t inv = 256 - (p >> 24);
    return ((p & 0xFFFFFF) + ((((d & 0xFF00FF) * inv) >> 8) & 0xFF00FF) + ((((d & 0xFF00) * inv) >> 8) & 0xFF00)) |
           0xFF000000u;
}

// The plain OVER stretch. A row whose samples were all opaque does not depend on what was under it,
// so the next row that samples the same source row is a copy of it (most rows of an enlargement).
void StretchNearestOver(const SurfaceDesc& dest, const Pixels& px, const Rect& C, const std::vector<int>& cols,
                        const std::vector<int>& rows, bool opaqueImage)
{
    const int* col = cols.data();
    // False before the first row, so rows[r - 1] is not read at r = 0. A copied row leaves the
    // flag set, so with opaque samples and rows 3, 3, 3 the first is sampled and the other two are
    // copied.
    bool previousOpaque = false;
    for (int r = 0; r < C.mHeight; ++r) {
        uint32_t* d = dest.Row(C.mY + r) + C.mX;
        if (previousOpaque && rows[r] == rows[r - 1]) {
            std::memcpy(d, dest.Row(C.mY + r - 1) + C.mX, static_cast<size_t>(C.mWidth) * 4);
            continue;
        }
        // Reads words as pixels, so a palettized image must not come here; the caller checks that.
        const uint32_t* s = px.words + static_cast<size_t>(rows[r]) * px.width;
        if (opaqueImage) {
            int k = 0;
            for (; k + 4 <= C.mWidth; k += 4) {
                d[k] = s[col[k]];
                d[k + 1] = s[col[k + 1]];
                d[k + 2] = s[col[k + 2]];
                d[k + 3] = s[col[k + 3]];
            }
            for (; k < C.mWidth; ++k)
                d[k] = s[col[k]];
            previousOpaque = true;
            continue;
        }
        // Counts the samples that let the old pixel show through, alpha 0 included; one is enough
        // to make the row depend on what lies beneath it and so bar it from being copied.
        uint32_t translucent = 0;
        for (int k = 0; k < C.mWidth; ++k) {
            const uint32_t p = s[col[k]];
            if (p >= 0xFF000000u) {
                d[k] = p;
                continue;
            }
            ++translucent;
            if (p >> 24)
                d[k] = OverPremultiplied(d[k], p);
        }
        previousOpaque = translucent == 0;
    }
}

}  // namespace

// Nearest-neighbour stretch for a destination in the pixel format f, optionally mirrored and
// tinted. The columns and rows to sample are worked out once into tables; then one of five loops
// is chosen by draw mode, tint, mirroring and palette. The OVER loops take the channels at bits
// 16, 8 and 0, the additive ones through f's masks and shifts.
bool FastStretchNearest(const SurfaceDesc& dest, const PixelFormat& f, Image* srcImage, const Rect& destRect,
                        const Rect& srcRect, const Rect& clipRect, const Color& colorIn, int drawMode, bool mirrored)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return false;
    StretchArea a;
    if (!ClipStretch(destRect, srcRect, clipRect, dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(),
                     mirrored, a))
        return false;
    Pixels px;
    if (!PremultipliedPixels(src, f, px))
        return false;
    const Rect& C = a.mClip;
    // 16.16 with truncation, as the stepping of the screen blitters.
    const double x0 = std::trunc(a.mSrcX * 65536), stepX = std::trunc(a.mSrcW * 65536 / C.mWidth);
    // Cutting the step shows on enlargements: 100 source pixels on 300 rows give a step of 21845,
    // so row 3 lies at 65535 and still samples pixel 0, where an exact third would give 1.
    const double y0 = std::trunc(a.mSrcY * 65536), stepY = std::trunc(a.mSrcH * 65536 / C.mHeight);
    std::vector<int> cols(static_cast<size_t>(C.mWidth)), rows(static_cast<size_t>(C.mHeight));
    for (int k = 0; k < C.mWidth; ++k)
        cols[k] = FixedIndex(x0, stepX, k, px.width);
    for (int r = 0; r < C.mHeight; ++r)
        rows[r] = FixedIndex(y0, stepY, r, px.height);

    const Color c = ClampedColor(colorIn);
    const bool white = c == Color::White;
    const uint32_t ca = uint32_t(c.mAlpha);
    // Tint and opacity in one factor: alpha 128 with red 128 gives 128 * 128 / 255 = 64.
    const uint32_t kr = ca * uint32_t(c.mRed) / 255, kg = ca * uint32_t(c.mGreen) / 255,
                   kb = ca * uint32_t(c.mBlue) / 255;
    const uint32_t rgb = f.mRedMask | f.mGreenMask | f.mBlueMask;
    const uint32_t alpha = 0xFF000000u & ~rgb;

    if (drawMode == 0 && white && !mirrored && px.indices == nullptr) {
        // Analysed pixels without alpha or transparency are all opaque.
        const bool opaque = !src->IsForcedMode() && !src->HasAlpha() && !src->HasTransparency();
        StretchNearestOver(dest, px, C, cols, rows, opaque);
    } else if (drawMode == 0 && white) {
        ForEachNearest(dest, px, C, cols, rows, mirrored, [](uint32_t& d, uint32_t p) {
            if (p >> 24)
                d = OverPremultiplied(d, p);
        });
    } else if (drawMode == 0) {
        ForEachNearest(dest, px, C, cols, rows, mirrored, [&](uint32_t& d, uint32_t p) {
            // The sample's channels already carry its own alpha, so they take just the tint
            // factor, while the destination's share falls with the combined alpha.
            const uint32_t a8 = (p >> 24) * ca / 255;
            if (a8 == 0)
                return;
            const uint32_t inv = 256 - a8;
            auto ch = [&](int shift, uint32_t k) { return ((Ch(d, shift) * inv + Ch(p, shift) * k) >> 8) & 0xFF; };
            d = Pack(255, ch(16, kr), ch(8, kg), ch(0, kb));
        });
    } else if (white) {
        ForEachNearest(dest, px, C, cols, rows, mirrored, [&](uint32_t& d, uint32_t p) {
            if ((p >> 24) == 0)
                return;
            // Each table is indexed by the sum of two channel values, so it has to cover up to
            // twice the channel's maximum.
            d = (f.mRedTable[((d & f.mRedMask) + (p & f.mRedMask)) >> f.mRedShift] << f.mRedShift) |
                (f.mGreenTable[((d & f.mGreenMask) + (p & f.mGreenMask)) >> f.mGreenShift] << f.mGreenShift) |
                (f.mBlueTable[((d & f.mBlueMask) + (p & f.mBlueMask)) >> f.mBlueShift] << f.mBlueShift) | alpha;
        });
    } else {
        ForEachNearest(dest, px, C, cols, rows, mirrored, [&](uint32_t& d, uint32_t p) {
            if ((p & rgb) == 0)
                return;
            d = (f.mRedTable[((d & f.mRedMask) >> f.mRedShift) + ((p & f.mRedMask) >> f.mRedShift) * kr / 256]
                 << f.mRedShift) |
                (f.mGreenTable[((d & f.mGreenMask) >> f.mGreenShift) + ((p & f.mGreenMask) >> f.mGreenShift) * kg / 256]
                 << f.mGreenShift) |
                (f.mBlueTable[((d & f.mBlueMask) >> f.mBlueShift) + ((p & f.mBlueMask) >> f.mBlueShift) * kb / 256]
                 << f.mBlueShift) |
                alpha;
        });
    }
    return true;
}

// Works on straight pixels and leaves the blending to SoftwareBlitPixel and SoftwareAddPixel,
// which take the clamped tint. Positions are kept as doubles, not cut to 16.16 as in
// FastStretchNearest, so the two can pick different neighbours at exact pixel boundaries.
bool SoftwareStretchNearest(const SurfaceDesc& dest, Image* srcImage, const Rect& destRect, const Rect& srcRect,
                            const Rect& clipRect, const Color& colorIn, int drawMode)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return false;
    StretchArea a;
    if (!ClipStretch(destRect, srcRect, clipRect, dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(), false,
                     a))
        return false;
    Pixels px;
    if (!StraightPixels(src, px))
        return false;
    const Rect& C = a.mClip;
    const double stepX = a.mSrcW / C.mWidth, stepY = a.mSrcH / C.mHeight;
    std::vector<int> cols(static_cast<size_t>(C.mWidth)), rows(static_cast<size_t>(C.mHeight));
    for (int k = 0; k < C.mWidth; ++k)
        cols[k] = DoubleIndex(a.mSrcX + stepX * k, px.width);
    for (int r = 0; r < C.mHeight; ++r)
        rows[r] = DoubleIndex(a.mSrcY + stepY * r, px.height);
    const Color c = ClampedColor(colorIn);
    if (drawMode == 1) {
        const bool srcAlpha = src->HasAlpha();
        ForEachNearest(dest, px, C, cols, rows, false,
                       [&](uint32_t& d, uint32_t s) { d = SoftwareAddPixel(d, s, c, srcAlpha); });
    } else {
        ForEachNearest(dest, px, C, cols, rows, false, [&](uint32_t& d, uint32_t s) { d = SoftwareBlitPixel(d, s, c); });
    }
    return true;
}

// ---- Smooth stretch.

namespace {

// One source pixel's share of one destination pixel along an axis.
struct Tap {
    int src;
    int dst;
    uint32_t weight;
};

// Taps of one axis. Shrinking, each source pixel spreads over the destination pixels its extent
// covers; the weights come from rounded cumulative edges, so a fully covered destination pixel gets
// exactly `unit` in total. Enlarging, the first and last destination pixels of the whole rectangle
// sit on the first and last source pixels, each pixel mixing the two around its position.
// dOff: the clipped area's offset in the destination rectangle; sPos, sLen: the area's source span.
std::vector<Tap> AxisTaps(int dLen, int sStart, int sLen, int64_t dOff, int cLen, double sPos, double sSpan,
                          int imageLen, uint32_t unit)
{
    std::vector<Tap> taps;
    if (dLen <= sLen) {
        // Destination pixels per source pixel, at most 1, so a source pixel touches at most two
        // destination pixels.
        const double h = double(dLen) / sLen;
        auto edge = [&](int64_t s) { return double(s - sStart) * h - double(dOff); };
        // Rounding the running total instead of each share keeps the sum exact: three source
        // pixels on one destination pixel with unit 256 have edges 0, 85, 171, 256 and so weights
        // 85, 86, 85.
        auto cum = [&](double t) { return static_cast<int64_t>(std::floor(t * unit + 0.5)); };
        // Source pixels outside the image get no tap, so a destination pixel partly beyond it
        // collects less than unit.
        const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(sPos)));
        const int64_t last = std::min<int64_t>(imageLen, static_cast<int64_t>(std::ceil(sPos + sSpan)));
        for (int64_t s = first; s < last; ++s) {
            const double l = edge(s), r = edge(s + 1);
            const int64_t k0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(l)));
            const int64_t k1 = std::min<int64_t>(cLen - 1, static_cast<int64_t>(std::ceil(r)) - 1);
            for (int64_t k = k0; k <= k1; ++k) {
                const double lo = std::max(l, double(k)), hi = std::min(r, double(k + 1));
                const int64_t w = cum(hi) - cum(lo);
                if (w > 0)
                    taps.push_back(Tap{int(s), int(k), uint32_t(w)});
            }
        }
        return taps;
    }
    // dLen > sLen >= 1, so dLen >= 2.
    const double g = double(sLen - 1) / (dLen - 1);
    for (int k = 0; k < cLen; ++k) {
        // For 2 source pixels on 5 destination pixels g is 0.25, so with unit 256 pixel 1 takes
        // 192 from the first and 64 from the second. A single source pixel gives g = 0 and is
        // spread unchanged.
        const double t = sStart + g * double(dOff + k);
        const double i = std::floor(t);
        const uint32_t w0 = static_cast<uint32_t>((1.0 - (t - i)) * unit);
        const int i0 = DoubleIndex(i, imageLen), i1 = DoubleIndex(i + 1, imageLen);
        if (w0 > 0)
            taps.push_back(Tap{i0, k, w0});
        if (unit - w0 > 0)
            taps.push_back(Tap{i1, k, unit - w0});
    }
    return taps;
}

// Writes the smooth stretch of the area into out, destination pixel (X, Y) landing at
// (X - outX, Y - outY).
bool SmoothStretch(const SurfaceDesc& out, int outX, int outY, MemoryImage* src, const StretchArea& a,
                   const Rect& D, const Rect& S)
{
    Pixels px;
    if (!StraightPixels(src, px))
        return false;
    const Rect& C = a.mClip;
    // The units are 257 across and 256 down: a solid 255 gives 255 * 257 * 256 = 16776960, which
    // fits in 32 bits and is 255 again after the shift by 16.
    const std::vector<Tap> xTaps = AxisTaps(D.mWidth, S.mX, S.mWidth, int64_t(C.mX) - D.mX, C.mWidth, a.mSrcX,
                                            a.mSrcW, px.width, 257);
    std::vector<Tap> yTaps = AxisTaps(D.mHeight, S.mY, S.mHeight, int64_t(C.mY) - D.mY, C.mHeight, a.mSrcY,
                                      a.mSrcH, px.height, 256);
    // The loop below takes a run of taps with the same dst as one row, and ascending src within it
    // lets the two cached rows be found again.
    std::stable_sort(yTaps.begin(), yTaps.end(),
                     [](const Tap& l, const Tap& r) { return l.dst != r.dst ? l.dst < r.dst : l.src < r.src; });

    const size_t rowLen = static_cast<size_t>(C.mWidth) * 4;
    // Horizontal results of the two source rows in use, and the vertical sum of one destination row.
    std::vector<uint32_t> cache[2] = {std::vector<uint32_t>(rowLen), std::vector<uint32_t>(rowLen)};
    int cached[2] = {-1, -1};
    int nextSlot = 0;
    std::vector<uint32_t> acc(rowLen);
    // Returns the horizontally weighted source row, computing it on a miss in the slot filled
    // longest ago. Neighbouring rows of an enlargement often mix the same two source rows and then
    // need no new horizontal pass. The reference holds until its slot is reused, and is finished
    // with before the next call.
    auto horizontal = [&](int sy) -> const std::vector<uint32_t>& {
        for (int i = 0; i < 2; ++i)
            if (cached[i] == sy)
                return cache[i];
        std::vector<uint32_t>& row = cache[nextSlot];
        cached[nextSlot] = sy;
        nextSlot ^= 1;
        std::fill(row.begin(), row.end(), 0u);
        for (const Tap& t : xTaps) {
            const uint32_t s = px.At(t.src, sy);
            uint32_t* o = &row[static_cast<size_t>(t.dst) * 4];
            o[0] += Ch(s, 0) * t.weight;
            o[1] += Ch(s, 8) * t.weight;
            o[2] += Ch(s, 16) * t.weight;
            o[3] += Ch(s, 24) * t.weight;
        }
        return row;
    };

    size_t i = 0;
    while (i < yTaps.size()) {
        const int dy = yTaps[i].dst;
        std::fill(acc.begin(), acc.end(), 0u);
        for (; i < yTaps.size() && yTaps[i].dst == dy; ++i) {
            const std::vector<uint32_t>& row = horizontal(yTaps[i].src);
            const uint32_t w = yTaps[i].weight;
            for (size_t k = 0; k < rowLen; ++k)
                acc[k] += row[k] * w;
        }
        uint32_t* d = out.Row(C.mY + dy - outY) + (C.mX - outX);
        for (int k = 0; k < C.mWidth; ++k) {
            const uint32_t* v = &acc[static_cast<size_t>(k) * 4];
            const uint32_t A = Min255(v[3] >> 16);
            if (A == 0)
                continue;
            d[k] = SoftwareBlitPixel(d[k], Pack(A, Min255(v[2] >> 16), Min255(v[1] >> 16), Min255(v[0] >> 16)),
                                     Color::White);
        }
    }
    return true;
}

}  // namespace

// Enlarges by interpolation and shrinks by averaging, straight onto dest; there is no tint, draw
// mode or mirroring.
bool SoftwareStretchSmooth(const SurfaceDesc& dest, Image* srcImage, const Rect& destRect, const Rect& srcRect,
                           const Rect& clipRect)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr)
        return false;
    StretchArea a;
    if (!ClipStretch(destRect, srcRect, clipRect, dest.mWidth, dest.mHeight, src->GetWidth(), src->GetHeight(), false,
                     a))
        return false;
    return SmoothStretch(dest, 0, 0, src, a, destRect, srcRect);
}

// Renders the same stretch into temp instead, sized to the clipped area, and reports in placedAt
// where it belongs on a surface of destW by destH. placedAt is set on success alone. The stretch
// blends over whatever Create leaves in temp.
bool SoftwareStretchSmoothToImage(MemoryImage& temp, Image* srcImage, const Rect& destRect, const Rect& srcRect,
                                  const Rect& clipRect, int destW, int destH, Rect& placedAt)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr)
        return false;
    StretchArea a;
    if (!ClipStretch(destRect, srcRect, clipRect, destW, destH, src->GetWidth(), src->GetHeight(), false, a))
        return false;
    temp.Create(a.mClip.mWidth, a.mClip.mHeight);
    SurfaceDesc out;
    out.mBits = temp.GetBits();
    if (out.mBits == nullptr)
        return false;
    out.mWidth = a.mClip.mWidth;
    out.mHeight = a.mClip.mHeight;
    out.mPitch = out.mWidth * 4;
    if (!SmoothStretch(out, a.mClip.mX, a.mClip.mY, src, a, destRect, srcRect))
        return false;
    // The pixels were written through the raw pointer, so the image is told of the change here.
    temp.BitsChanged();
    placedAt = a.mClip;
    return true;
}

// ---- Rotation.

namespace {

int64_t FloorDiv(int64_t a, int64_t b)
{
    // Division truncates towards zero, so a negative quotient with a remainder is one too high: -7
    // / 2 is -3, and becomes -4. b must not be 0.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b)
{
    return -FloorDiv(-a, b);
}

// Narrows [n0, n1] to the steps n where 0 <= start + n * step <= limit.
void NarrowSpan(int64_t start, int64_t step, int64_t limit, int64_t& n0, int64_t& n1)
{
    // With start -100, step 30 and limit 200, n0 becomes 4 (value 20) and n1 becomes 10 (value
    // 200). The calls for u and v narrow the same span one after the other.
    if (step > 0) {
        n0 = std::max(n0, CeilDiv(-start, step));
        n1 = std::min(n1, FloorDiv(limit - start, step));
    } else if (step < 0) {
        n1 = std::min(n1, FloorDiv(start, -step));
        n0 = std::max(n0, CeilDiv(start - limit, -step));
    } else if (start < 0 || start > limit) {
        n1 = n0 - 1;
    }
}

// Nearest 1/65536: a position a rounding error below a whole pixel samples that pixel.
int64_t ToFixed(double v)
{
    // 2.99999999 becomes 196608, exactly 3 pixels, where truncation would sample pixel 2. The cap
    // comes before the cast, which is undefined for a double outside the 64-bit range.
    const double f = std::floor(v * 65536.0 + 0.5);
    const double cap = 4503599627370496.0;  // 2^52: far outside any image, and exact
    return static_cast<int64_t>(std::max(-cap, std::min(cap, f)));
}

// Four neighbours and their 16-bit geometric weights for one bilinear sample.
struct Sample {
    // Both arrays go top left, top right, bottom left, bottom right.
    uint32_t px[4];
    uint32_t geo[4];
};

// Walks the destination pixels of a rotation whose sample has all four neighbours inside the source
// rectangle, calling write(destPixel, sample).
template <typename Write>
bool Rotate(const SurfaceDesc& dest, const Pixels& px, float xIn, float yIn, const Rect& srcRect,
            const Rect& clipRect, double angle, float centerX, float centerY, Write write)
{
    double x = xIn, y = yIn, cx = centerX, cy = centerY;
    if (!std::isfinite(angle) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(cx) || !std::isfinite(cy))
        return false;
    // Only the part of the source rectangle inside the image is read; moving its corner moves the
    // pivot back by as much, so what is drawn keeps its place.
    const Rect S = srcRect.Intersection(Rect(0, 0, px.width, px.height));
    // Positions are carried in 16.16 within a span: sides up to 32767 pixels.
    if (S.mWidth < 2 || S.mHeight < 2 || S.mWidth > 32767 || S.mHeight > 32767)
        return false;
    // A source rectangle starting at -5 is cut at 0, which gives a shift of 5: x grows by 5 and cx
    // falls by 5, so x + cx, the pivot's place on the destination, is unchanged.
    const double shiftX = double(S.mX) - srcRect.mX, shiftY = double(S.mY) - srcRect.mY;
    x += shiftX;
    cx -= shiftX;
    y += shiftY;
    cy -= shiftY;
    const double cosA = std::cos(angle), sinA = std::sin(angle);
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    const double corners[4][2] = {{0, 0}, {double(S.mWidth), 0}, {double(S.mWidth), double(S.mHeight)},
                                  {0, double(S.mHeight)}};
    for (const auto& p : corners) {
        // Forward mapping of the source corners, needed just for the bounding box. With y pointing
        // down, a positive angle turns the picture anticlockwise.
        const double X = x + cx + (p[0] - cx) * cosA + (p[1] - cy) * sinA;
        const double Y = y + cy - (p[0] - cx) * sinA + (p[1] - cy) * cosA;
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    }
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY))
        return false;
    const Rect clip = clipRect.Intersection(DestBounds(dest));
    if (clip.IsEmpty())
        return false;
    if (!(std::min(maxX, double(clip.mX) + clip.mWidth) - std::max(minX, double(clip.mX)) > 0) ||
        !(std::min(maxY, double(clip.mY) + clip.mHeight) - std::max(minY, double(clip.mY)) > 0))
        return false;
    // The box's pixels, both edges included (samples sit on pixel corners); the spans below keep
    // only the pixels with a full sample.
    const int64_t bx0 = std::max<int64_t>(clip.mX, static_cast<int64_t>(std::floor(std::max(minX, -1e15))));
    const int64_t bx1 = std::min<int64_t>(int64_t(clip.mX) + clip.mWidth - 1,
                                          static_cast<int64_t>(std::ceil(std::min(maxX, 1e15))));
    const int64_t by0 = std::max<int64_t>(clip.mY, static_cast<int64_t>(std::floor(std::max(minY, -1e15))));
    const int64_t by1 = std::min<int64_t>(int64_t(clip.mY) + clip.mHeight - 1,
                                          static_cast<int64_t>(std::ceil(std::min(maxY, 1e15))));
    if (bx1 < bx0 || by1 < by0)
        return false;
    const int64_t du = static_cast<int64_t>(cosA * 65536), dv = static_cast<int64_t>(sinA * 65536);
    // One unit short of the last whole pixel: for a width of 10 the limit is 9 * 65536 - 1, so u
    // >> 16 is at most 8 and its right neighbour 9 is still inside.
    const int64_t uLimit = int64_t(S.mWidth - 1) * 65536 - 1, vLimit = int64_t(S.mHeight - 1) * 65536 - 1;
    bool drew = false;
    for (int64_t Y = by0; Y <= by1; ++Y) {
        // The inverse rotation takes the row's first pixel back to the source. Starting each row
        // from doubles keeps the error of the truncated steps du and dv from growing down the
        // image.
        const double dy = double(Y) - y - cy, dx = double(bx0) - x - cx;
        const int64_t uStart = ToFixed(cx + dx * cosA - dy * sinA);
        const int64_t vStart = ToFixed(cy + dx * sinA + dy * cosA);
        int64_t n0 = 0, n1 = bx1 - bx0;
        NarrowSpan(uStart, du, uLimit, n0, n1);
        NarrowSpan(vStart, dv, vLimit, n0, n1);
        if (n0 > n1)
            continue;
        drew = true;
        uint32_t* d = dest.Row(int(Y)) + bx0;
        // Inside the span u and v stay within the source rectangle: 32 bits carry them.
        uint32_t u = uint32_t(uStart + n0 * du), v = uint32_t(vStart + n0 * dv);
        // Negative steps wrap to large unsigned values, and adding them modulo 2^32 still steps
        // backwards.
        const uint32_t du32 = uint32_t(du), dv32 = uint32_t(dv);
        const int width = px.width;
        Sample s;
        for (int64_t n = n0; n <= n1; ++n, u += du32, v += dv32) {
            const int i = S.mX + int(u >> 16), j = S.mY + int(v >> 16);
            // Makes the fraction odd, from 1 to 65535, so that neither it nor its complement is
            // 0x10000 and their products fit in 32 bits. A sample on a whole pixel thus weighs
            // that pixel 65534 of 65536.
            const uint32_t fx = (u & 0xFFFE) + 1, fy = (v & 0xFFFE) + 1;
            s.geo[0] = ((0x10000 - fx) * (0x10000 - fy)) >> 16;
            s.geo[1] = (fx * (0x10000 - fy)) >> 16;
            s.geo[2] = ((0x10000 - fx) * fy) >> 16;
            s.geo[3] = (fx * fy) >> 16;
            const size_t at = static_cast<size_t>(j) * width + i;
            if (px.indices == nullptr) {
                s.px[0] = px.words[at];
                s.px[1] = px.words[at + 1];
                s.px[2] = px.words[at + width];
                s.px[3] = px.words[at + width + 1];
            } else {
                s.px[0] = px.words[px.indices[at]];
                s.px[1] = px.words[px.indices[at + 1]];
                s.px[2] = px.words[px.indices[at + width]];
                s.px[3] = px.words[px.indices[at + width + 1]];
            }
            write(d[n], s);
        }
    }
    return drew;
}

// Per-channel weighted sums of the four neighbours.
struct Sums {
    uint32_t r = 0, g = 0, b = 0;
    void Add(uint32_t p, uint32_t w)
    {
        r += Ch(p, 16) * w;
        g += Ch(p, 8) * w;
        b += Ch(p, 0) * w;
    }
};

}  // namespace

bool FastRotate(const SurfaceDesc& dest, const PixelFormat& f, Image* srcImage, float x, float y, const Rect& srcRect,
                const Rect& clipRect, const Color& colorIn, int drawMode, double angle, float centerX, float centerY)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return false;
    Pixels px;
    if (!PremultipliedPixels(src, f, px))
        return false;
    const Color c = ClampedColor(colorIn);
    const bool white = c == Color::White;
    const uint32_t ca = uint32_t(c.mAlpha);
    // One more than the tint, so that 255 becomes 256 and the shift by 8 leaves a channel
    // unchanged, while 127 halves it.
    const uint32_t cr = uint32_t(c.mRed) + 1, cg = uint32_t(c.mGreen) + 1, cb = uint32_t(c.mBlue) + 1;
    // The neighbours are premultiplied already: their channels take the geometric weights, and only
    // the share left to the destination takes their alpha.
    if (drawMode == 0 && white) {
        return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [](uint32_t& d, const Sample& s) {
            uint32_t W = 0, r = 0, g = 0, b = 0;
            for (int n = 0; n < 4; ++n) {
                // k weighs the colours and W adds up the alphas; W stays at or below 255, so inv
                // is at least 1, and a sample with no alpha leaves the pixel alone.
                const uint32_t p = s.px[n], k = (s.geo[n] * 255) >> 16;
                W += (s.geo[n] * (p >> 24)) >> 16;
                r += Ch(p, 16) * k;
                g += Ch(p, 8) * k;
                b += Ch(p, 0) * k;
            }
            if (W == 0)
                return;
            const uint32_t inv = 256 - W;
            d = Pack(255, Min255((r >> 8) + ((Ch(d, 16) * inv) >> 8)), Min255((g >> 8) + ((Ch(d, 8) * inv) >> 8)),
                     Min255((b >> 8) + ((Ch(d, 0) * inv) >> 8)));
        });
    }
    if (drawMode == 0) {
        return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [&](uint32_t& d, const Sample& s) {
            Sums sum;
            uint32_t W = 0;
            for (int n = 0; n < 4; ++n) {
                // The tint's alpha goes into the weights; its colour is applied to the sums
                // afterwards.
                const uint32_t k = (((s.geo[n] * 255) >> 16) * ca) >> 8;
                W += (((s.geo[n] * (s.px[n] >> 24)) >> 16) * ca) >> 8;
                sum.Add(s.px[n], k);
            }
            if (W == 0)
                return;
            const uint32_t inv = 256 - W;
            d = Pack(255, Min255((((sum.r >> 8) * cr) >> 8) + ((Ch(d, 16) * inv) >> 8)),
                     Min255((((sum.g >> 8) * cg) >> 8) + ((Ch(d, 8) * inv) >> 8)),
                     Min255((((sum.b >> 8) * cb) >> 8) + ((Ch(d, 0) * inv) >> 8)));
        });
    }
    const uint32_t rgb = f.mRedMask | f.mGreenMask | f.mBlueMask;
    const uint32_t alpha = 0xFF000000u & ~rgb;
    return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [&](uint32_t& d, const Sample& s) {
        Sums sum;
        for (int n = 0; n < 4; ++n) {
            uint32_t k = (s.geo[n] * 255) >> 16;
            // Skipped at full alpha, since multiplying by 255 and shifting by 8 would take off one
            // more step: 254 would become 253.
            if (!white && ca < 255)
                k = (k * ca) >> 8;
            sum.Add(s.px[n], k);
        }
        uint32_t vr = sum.r >> 8, vg = sum.g >> 8, vb = sum.b >> 8;
        if (!white) {
            vr = (vr * cr) >> 8;
            vg = (vg * cg) >> 8;
            vb = (vb * cb) >> 8;
        }
        if ((vr | vg | vb) == 0)
            return;
        d = (f.mRedTable[((d & f.mRedMask) >> f.mRedShift) + vr] << f.mRedShift) |
            (f.mGreenTable[((d & f.mGreenMask) >> f.mGreenShift) + vg] << f.mGreenShift) |
            (f.mBlueTable[((d & f.mBlueMask) >> f.mBlueShift) + vb] << f.mBlueShift) | alpha;
    });
}

// Bilinear rotation from straight pixels. Colours are therefore weighted by geometry times alpha,
// which keeps transparent neighbours from bleeding their colour into the edges, and blending takes
// the destination's own alpha into account.
bool SoftwareRotate(const SurfaceDesc& dest, Image* srcImage, float x, float y, const Rect& srcRect,
                    const Rect& clipRect, const Color& colorIn, int drawMode, double angle, float centerX,
                    float centerY)
{
    MemoryImage* src = AsMemoryImage(srcImage);
    if (src == nullptr || dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return false;
    Pixels px;
    if (!StraightPixels(src, px))
        return false;
    const Color c = ClampedColor(colorIn);
    const bool white = c == Color::White;
    const uint32_t ca = uint32_t(c.mAlpha);
    if (drawMode == 1) {
        const uint8_t* A = SaturationTable();
        const uint32_t cr = uint32_t(c.mRed) + 1, cg = uint32_t(c.mGreen) + 1, cb = uint32_t(c.mBlue) + 1;
        return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [&](uint32_t& d, const Sample& s) {
            Sums sum;
            for (int n = 0; n < 4; ++n) {
                uint32_t w = (s.geo[n] * (s.px[n] >> 24)) >> 16;
                if (!white && ca < 255)
                    w = (w * ca) >> 8;
                sum.Add(s.px[n], w);
            }
            uint32_t vr = sum.r >> 8, vg = sum.g >> 8, vb = sum.b >> 8;
            if (!white) {
                vr = (vr * cr) >> 8;
                vg = (vg * cg) >> 8;
                vb = (vb * cb) >> 8;
            }
            d = (d & 0xFF000000u) | Pack(0, A[Ch(d, 16) + vr], A[Ch(d, 8) + vg], A[Ch(d, 0) + vb]);
        });
    }
    if (white) {
        return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [&](uint32_t& d, const Sample& s) {
            Sums sum;
            uint32_t W = 0;
            for (int n = 0; n < 4; ++n) {
                const uint32_t w = (s.geo[n] * (s.px[n] >> 24)) >> 16;
                W += w;
                sum.Add(s.px[n], w);
            }
            if (W == 0)
                return;
            // The truncations lose up to 4 steps, so a sample with four opaque neighbours still
            // gives at least 251; such sums are written as fully opaque instead of letting the
            // destination show through.
            if (W > 250) {
                d = Pack(255, Min255(sum.r >> 8), Min255(sum.g >> 8), Min255(sum.b >> 8));
                return;
            }
            const uint32_t da = d >> 24;
            // Alpha of one layer over another: W = 100 gives 100 on an empty pixel and 255 on an
            // opaque one.
            const uint32_t outA = da + (255 - da) * W / 255;
            // The source's share is scaled up as the destination's shrinks, so a translucent
            // destination does not darken the source (on an opaque one ws is W).
            const uint32_t ws = W * 255 / outA;
            const uint32_t k = 256 - ws;
            // sumCh already carries the factor W, so it is divided out and replaced by ws. On an
            // empty pixel ws is 255 and the sample's colour is kept almost whole.
            auto ch = [&](uint32_t sumCh, int shift) { return Min255((sumCh * ws / W + Ch(d, shift) * k) >> 8); };
            d = Pack(outA, ch(sum.r, 16), ch(sum.g, 8), ch(sum.b, 0));
        });
    }
    return Rotate(dest, px, x, y, srcRect, clipRect, angle, centerX, centerY, [&](uint32_t& d, const Sample& s) {
        Sums sum;
        uint32_t W = 0;
        for (int n = 0; n < 4; ++n) {
            const uint32_t w = (((s.geo[n] * (s.px[n] >> 24)) >> 16) * ca) >> 8;
            W += w;
            sum.Add(s.px[n], w);
        }
        if (W == 0)
            return;
        const uint32_t pr = ((sum.r >> 8) * uint32_t(c.mRed)) >> 8, pg = ((sum.g >> 8) * uint32_t(c.mGreen)) >> 8,
                       pb = ((sum.b >> 8) * uint32_t(c.mBlue)) >> 8;
        if (W > 250) {
            d = Pack(255, Min255(pr), Min255(pg), Min255(pb));
            return;
        }
        const uint32_t da = d >> 24;
        // The combined coverage on a scale of 256, stored as V - 1. W = 128 gives 128 on an empty
        // pixel and 256, stored as 255, on an opaque one.
        const uint32_t V = 256 - (256 - da) * (256 - W) / 256;
        // p carries its weight already, so it is scaled by 256, the destination takes what W
        // leaves, and dividing by V brings the result back to a straight colour.
        auto ch = [&](uint32_t p, int shift) { return Min255((p * 256 + (Ch(d, shift) * da / 256) * (256 - W)) / V); };
        d = Pack(V - 1, ch(pr, 16), ch(pg, 8), ch(pb, 0));
    });
}

// ---- Triangles.

namespace {

// A vertex while it is being clipped: positions in pixels, u and v as fractions of the texture's
// size, colours as separate channels so that a cut can interpolate them.
struct ClipVertex {
    double x, y, u, v;
    int a, r, g, b;
};

ClipVertex ToClipVertex(const TriVertex& t, float dx, float dy)
{
    ClipVertex c;
    c.x = double(t.x) + dx;
    c.y = double(t.y) + dy;
    c.u = t.u;
    c.v = t.v;
    c.a = int(t.color >> 24);
    c.r = int((t.color >> 16) & 0xFF);
    c.g = int((t.color >> 8) & 0xFF);
    c.b = int(t.color & 0xFF);
    return c;
}

bool Finite(const ClipVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v);
}

// One Sutherland-Hodgman pass: keeps the side of the line coord = bound where keep() holds.
int ClipAgainst(const ClipVertex* in, int n, ClipVertex* out, bool onY, double bound, bool keepAbove)
{
    auto coord = [onY](const ClipVertex& v) { return onY ? v.y : v.x; };
    auto inside = [&](const ClipVertex& v) { return keepAbove ? coord(v) >= bound : coord(v) <= bound; };
    auto cut = [&](const ClipVertex& p, const ClipVertex& q) {
        // Reached just for an edge with one end on each side, so the two coordinates differ and
        // the divisor is not 0.
        const double t = (bound - coord(p)) / (coord(q) - coord(p));
        ClipVertex c;
        c.x = onY ? p.x + (q.x - p.x) * t : bound;
        c.y = onY ? bound : p.y + (q.y - p.y) * t;
        c.u = p.u + (q.u - p.u) * t;
        c.v = p.v + (q.v - p.v) * t;
        c.a = int(p.a + (q.a - p.a) * t);
        c.r = int(p.r + (q.r - p.r) * t);
        c.g = int(p.g + (q.g - p.g) * t);
        c.b = int(p.b + (q.b - p.b) * t);
        return c;
    };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& cur = in[i];
        // The vertex before the first is the last one, which closes the polygon. The cut is put
        // out before cur, so the order around the outline is kept: a triangle with one corner
        // outside becomes four vertices.
        const ClipVertex& prev = in[(i + n - 1) % n];
        const bool curIn = inside(cur), prevIn = inside(prev);
        if (curIn != prevIn)
            out[m++] = cut(prev, cur);
        if (curIn)
            out[m++] = cur;
    }
    return m;
}

// What the pixels of a call share. It keeps pointers to the surface and to the texture's pixels,
// so it must not outlive them. vertexColors is the field that may change from one triangle to the
// next.
struct TriangleJob {
    const SurfaceDesc* dest;
    TriangleTarget target;
    Pixels tex;
    bool textured;
    // Per-pixel alpha of the texture is honoured (else its pixels count as opaque).
    bool texAlpha;
    bool vertexColors;
    Color color;
    bool white;
    int drawMode;
    Rect clip;
};

inline void WritePixel(const TriangleJob& job, uint32_t& d, uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    if (job.drawMode == 1) {
        const uint8_t* A = SaturationTable();
        // Adding sets the alpha to 0xFF on a Screen target and leaves it as it was on another.
        const uint32_t keep = job.target == TriangleTarget::Screen ? 0xFF000000u : (d & 0xFF000000u);
        d = keep | Pack(0, A[Ch(d, 16) + r * a / 256], A[Ch(d, 8) + g * a / 256], A[Ch(d, 0) + b * a / 256]);
        return;
    }
    if (a == 0)
        return;
    // Full alpha is written directly, because the factor a / 256 below would darken it.
    if (a == 255) {
        d = Pack(255, r, g, b);
        return;
    }
    if (job.target == TriangleTarget::Alpha) {
        d = SoftwareBlitPixel(d, Pack(a, r, g, b), Color::White);
        return;
    }
    const uint32_t inv = 256 - a;
    // The two shares add up to 256, so the sums cannot pass 255 and need no clamp.
    d = Pack(255, ((r * a) >> 8) + ((Ch(d, 16) * inv) >> 8), ((g * a) >> 8) + ((Ch(d, 8) * inv) >> 8),
             ((b * a) >> 8) + ((Ch(d, 0) * inv) >> 8));
}

// Fills one triangle of the clipped polygon: pixel centres on integer coordinates, edges shared by
// two triangles drawn once (top and left edges own their pixels).
void FillTriangle(const TriangleJob& job, ClipVertex A, ClipVertex B, ClipVertex C)
{
    // Corners go to 1/256 pixel, 10.5 to 2688, so the edge tests are exact integers and two
    // triangles that share an edge agree on it.
    auto fix = [](double v) { return static_cast<int64_t>(std::llround(v * 256.0)); };
    int64_t ax = fix(A.x), ay = fix(A.y), bx = fix(B.x), by = fix(B.y), cx = fix(C.x), cy = fix(C.y);
    // Twice the signed area. A triangle without area is dropped, and one with negative area has B
    // and C exchanged together with their fixed coordinates, so that the weights still belong to
    // the right corners.
    int64_t area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (area == 0)
        return;
    if (area < 0) {
        std::swap(B, C);
        std::swap(bx, cx);
        std::swap(by, cy);
        area = -area;
    }
    // Pixel X has its centre at X * 256, so the box starts at the first centre not left of the
    // triangle: a minimum of 2600, about 10.16, gives 11.
    const int64_t minX = std::max<int64_t>(job.clip.mX, CeilDiv(std::min({ax, bx, cx}), 256));
    const int64_t maxX =
        std::min<int64_t>(int64_t(job.clip.mX) + job.clip.mWidth - 1, FloorDiv(std::max({ax, bx, cx}), 256));
    const int64_t minY = std::max<int64_t>(job.clip.mY, CeilDiv(std::min({ay, by, cy}), 256));
    const int64_t maxY =
        std::min<int64_t>(int64_t(job.clip.mY) + job.clip.mHeight - 1, FloorDiv(std::max({ay, by, cy}), 256));
    if (maxX < minX || maxY < minY)
        return;
    struct Edge {
        int64_t px, py, dx, dy, bias;
        int64_t At(int64_t X, int64_t Y) const { return dx * (Y - py) - dy * (X - px); }
    };
    auto edge = [](int64_t px, int64_t py, int64_t qx, int64_t qy) {
        const int64_t dx = qx - px, dy = qy - py;
        // The sum is 0 on an edge; edges that are neither top nor left get -1, so a centre lying
        // exactly on a shared edge belongs to just one of the two triangles.
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        return Edge{px, py, dx, dy, topLeft ? 0 : -1};
    };
    // e0 weighs A, e1 weighs B, e2 weighs C.
    const Edge e0 = edge(bx, by, cx, cy), e1 = edge(cx, cy, ax, ay), e2 = edge(ax, ay, bx, by);
    const double inv = 1.0 / double(area);
    for (int64_t Y = minY; Y <= maxY; ++Y) {
        uint32_t* row = job.dest->Row(int(Y));
        const int64_t fy = Y * 256;
        int64_t w0 = e0.At(minX * 256, fy), w1 = e1.At(minX * 256, fy), w2 = e2.At(minX * 256, fy);
        // One pixel to the right changes a sum by -dy * 256, so the edge functions need evaluating
        // just once a row.
        for (int64_t X = minX; X <= maxX; ++X, w0 -= e0.dy * 256, w1 -= e1.dy * 256, w2 -= e2.dy * 256) {
            if (w0 + e0.bias < 0 || w1 + e1.bias < 0 || w2 + e2.bias < 0)
                continue;
            const double l0 = double(w0) * inv, l1 = double(w1) * inv, l2 = double(w2) * inv;
            uint32_t a = 255, r = 255, g = 255, b = 255;
            if (job.textured) {
                const double u = (A.u * l0 + B.u * l1 + C.u * l2) * job.tex.width;
                const double v = (A.v * l0 + B.v * l1 + C.v * l2) * job.tex.height;
                const uint32_t s = job.tex.At(DoubleIndex(u, job.tex.width), DoubleIndex(v, job.tex.height));
                a = job.texAlpha ? s >> 24 : 255;
                r = Ch(s, 16);
                g = Ch(s, 8);
                b = Ch(s, 0);
            }
            if (job.vertexColors) {
                auto lerp = [&](int p, int q, int o) {
                    const double t = p * l0 + q * l1 + o * l2;
                    return t <= 0 ? 0u : t >= 255 ? 255u : uint32_t(t + 0.5);
                };
                a = a * lerp(A.a, B.a, C.a) / 255;
                r = r * lerp(A.r, B.r, C.r) / 255;
                g = g * lerp(A.g, B.g, C.g) / 255;
                b = b * lerp(A.b, B.b, C.b) / 255;
            }
            if (!job.white) {
                a = a * uint32_t(job.color.mAlpha) / 255;
                r = r * uint32_t(job.color.mRed) / 255;
                g = g * uint32_t(job.color.mGreen) / 255;
                b = b * uint32_t(job.color.mBlue) / 255;
            }
            WritePixel(job, row[X], a, r, g, b);
        }
    }
}

// Clips one triangle to the job's clip and fills the polygon left, as a fan from its first vertex.
bool DrawOneTriangle(const TriangleJob& job, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c)
{
    if (!Finite(a) || !Finite(b) || !Finite(c))
        return false;
    // Each pass adds at most one vertex to the three.
    ClipVertex bufA[8] = {a, b, c}, bufB[8];
    int n = 3;
    // The cuts lie half a pixel outside the clip's outer pixels, so those pixels stay inside the
    // polygon rather than on its edge.
    const Rect& r = job.clip;
    // The passes swap the two buffers, so the fourth result is back in bufA. Fewer than three
    // vertices means nothing is left.
    n = ClipAgainst(bufA, n, bufB, false, r.mX - 0.5, true);
    if (n < 3)
        return false;
    n = ClipAgainst(bufB, n, bufA, false, double(r.mX) + r.mWidth - 0.5, false);
    if (n < 3)
        return false;
    n = ClipAgainst(bufA, n, bufB, true, r.mY - 0.5, true);
    if (n < 3)
        return false;
    n = ClipAgainst(bufB, n, bufA, true, double(r.mY) + r.mHeight - 0.5, false);
    if (n < 3)
        return false;
    for (int k = 1; k + 1 < n; ++k)
        FillTriangle(job, bufA[0], bufA[k], bufA[k + 1]);
    // True means that a polygon was left, even if it covers no pixel centre.
    return true;
}

bool MakeJob(TriangleJob& job, const SurfaceDesc& dest, TriangleTarget target, Image* texture, const Rect& clipRect,
             const Color& color, int drawMode, bool blend)
{
    if (dest.mBits == nullptr || (drawMode != 0 && drawMode != 1))
        return false;
    job.dest = &dest;
    job.target = target;
    job.clip = clipRect.Intersection(DestBounds(dest));
    // Vertex positions go to 24.8 fixed point in 64-bit edge sums: bounded well inside that.
    if (job.clip.IsEmpty() || dest.mWidth > (1 << 22) || dest.mHeight > (1 << 22))
        return false;
    job.textured = texture != nullptr;
    job.texAlpha = true;
    if (texture != nullptr) {
        MemoryImage* tex = AsMemoryImage(texture);
        if (tex == nullptr || !StraightPixels(tex, job.tex))
            return false;
        // Without blend, the texture's alpha still counts if the image has alpha or transparency;
        // otherwise its pixels are taken as opaque.
        job.texAlpha = blend || tex->HasAlpha() || tex->HasTransparency();
    }
    job.color = ClampedColor(color);
    job.white = job.color == Color::White;
    job.drawMode = drawMode;
    job.vertexColors = false;
    return true;
}

}  // namespace

bool DrawTriangleStrip(const SurfaceDesc& dest, TriangleTarget target, Image* texture, const TriVertex* vertices,
                       int count, const Rect& clipRect, const Color& color, int drawMode, bool blend,
                       bool vertexColors)
{
    if (vertices == nullptr || count < 3)
        return false;
    TriangleJob job;
    if (!MakeJob(job, dest, target, texture, clipRect, color, drawMode, blend))
        return false;
    job.vertexColors = vertexColors;
    bool drew = false;
    for (int k = 2; k < count; ++k) {
        const ClipVertex a = ToClipVertex(vertices[k - 2], 0, 0);
        ClipVertex b = ToClipVertex(vertices[k - 1], 0, 0), c = ToClipVertex(vertices[k], 0, 0);
        // Every other triangle of a strip runs the opposite way round; vertices 0 to 3 give (0, 1,
        // 2) and (1, 3, 2).
        if ((k & 1) != 0)
            std::swap(b, c);
        drew |= DrawOneTriangle(job, a, b, c);
    }
    return drew;
}

bool DrawMatrixQuad(const SurfaceDesc& dest, TriangleTarget target, Image* texture, float x, float y,
                    const Matrix3& m, const Rect& srcRect, const Rect& clipRect, const Color& color, int drawMode,
                    bool blend)
{
    if (texture == nullptr || texture->GetWidth() <= 0 || texture->GetHeight() <= 0)
        return false;
    // Only the part of the source rectangle inside the texture is drawn, where it lies in the quad.
    const Rect s = srcRect.Intersection(texture->GetBounds());
    if (s.IsEmpty())
        return false;
    // Coordinates are taken from the centre of the whole source rectangle, which is therefore the
    // point the matrix turns about; a part cut off at the texture's border leaves the rest in
    // place. A rectangle of 100 from 0 runs from -50 to 50.
    const double left = (double(s.mX) - srcRect.mX) - srcRect.mWidth / 2.0;
    const double top = (double(s.mY) - srcRect.mY) - srcRect.mHeight / 2.0;
    const double right = left + s.mWidth, bottom = top + s.mHeight;
    const double tw = texture->GetWidth(), th = texture->GetHeight();
    // Strip order: top left, top right, bottom left, bottom right.
    const double corners[4][4] = {{left, top, s.mX / tw, s.mY / th},
                                  {right, top, (s.mX + s.mWidth) / tw, s.mY / th},
                                  {left, bottom, s.mX / tw, (s.mY + s.mHeight) / th},
                                  {right, bottom, (s.mX + s.mWidth) / tw, (s.mY + s.mHeight) / th}};
    TriVertex quad[4];
    for (int i = 0; i < 4; ++i) {
        const double px = corners[i][0], py = corners[i][1];
        // Pixel centres lie on whole coordinates, so the half pixel puts the edges between pixels:
        // 100 wide at x = 50 without scaling spans -0.5 to 99.5 and covers pixels 0 to 99.
        quad[i].x = float(m.m[0][0] * px + m.m[0][1] * py + m.m[0][2] + (double(x) - 0.5));
        quad[i].y = float(m.m[1][0] * px + m.m[1][1] * py + m.m[1][2] + (double(y) - 0.5));
        quad[i].u = float(corners[i][2]);
        quad[i].v = float(corners[i][3]);
        quad[i].color = 0;
    }
    return DrawTriangleStrip(dest, target, texture, quad, 4, clipRect, color, drawMode, blend, false);
}

bool DrawTriangles(const SurfaceDesc& dest, TriangleTarget target, Image* texture, const TriVertex (*triangles)[3],
                   int count, float x, float y, const Rect& clipRect, const Color& color, int drawMode, bool blend)
{
    if (triangles == nullptr || count <= 0)
        return false;
    TriangleJob job;
    if (!MakeJob(job, dest, target, texture, clipRect, color, drawMode, blend))
        return false;
    bool drew = false;
    for (int i = 0; i < count; ++i) {
        const TriVertex* t = triangles[i];
        // Three colours of 0 mean that the triangle has none of its own; one that is not 0 turns
        // interpolation on for all three corners.
        job.vertexColors = t[0].color != 0 || t[1].color != 0 || t[2].color != 0;
        drew |= DrawOneTriangle(job, ToClipVertex(t[0], x, y), ToClipVertex(t[1], x, y), ToClipVertex(t[2], x, y));
    }
    return drew;
}

// ---- Self-drawing.

std::unique_ptr<MemoryImage> SnapshotImage(MemoryImage* image)
{
    // An image drawn onto itself would be read while it is being changed; this copy gives such a
    // draw a source that stays still.
    auto copy = std::make_unique<MemoryImage>(image->GetApp());
    const int w = image->GetWidth(), h = image->GetHeight();
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = image->GetPixel(x, y);
    image->CommitBits();
    copy->SetBits(px.data(), w, h);
    if (image->IsForcedMode())
        copy->SetImageMode(image->HasTransparency(), image->HasAlpha());
    copy->SetOpaqueCopy(image->GetOpaqueCopy());
    return copy;
}

}  // namespace Zest
