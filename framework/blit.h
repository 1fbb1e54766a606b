// Pixel arithmetic of fills, blits and lines: the software versions that compose any destination's
// alpha, and the fast ones for an opaque 32-bit screen-format buffer that read the source's
// premultiplied data and its runs.
#pragma once

#include <cstdint>

#include "framework/graphics.h"

namespace Zest {

class Image;
class MemoryImage;

// The screen pixel format: masks, shifts, widths and one saturation table per channel
// (2 x 2^width - 1 entries: i below 2^width - 1, then 2^width - 1).
struct PixelFormat {
    int mBitCount = 32;
    uint32_t mRedMask = 0xFF0000;
    uint32_t mGreenMask = 0xFF00;
    uint32_t mBlueMask = 0xFF;
    int mRedShift = 16;
    int mGreenShift = 8;
    int mBlueShift = 0;
    int mRedBits = 8;
    int mGreenBits = 8;
    int mBlueBits = 8;
    uint32_t mRedTable[511];
    uint32_t mGreenTable[511];
    uint32_t mBlueTable[511];

    PixelFormat();
    // The 32-bit, 8 bits per channel format every fast path is written for.
    static const PixelFormat& Screen32();
};

// A locked 32-bit buffer; the pitch is in bytes.
struct SurfaceDesc {
    uint32_t* mBits = nullptr;
    int mWidth = 0;
    int mHeight = 0;
    int mPitch = 0;

    uint32_t* Row(int y) const
    {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(mBits) + static_cast<intptr_t>(y) * mPitch);
    }
};

// Saturating add of two channel values: entry i is i up to 255 and 255 above (512 entries).
const uint8_t* SaturationTable();

// Cuts a blit of srcRect (of an image srcW by srcH) at (x, y) to both images; false when nothing is
// left. Mirrored blits land source column i on x + width - 1 - i.
bool ClipBlit(int destW, int destH, int srcW, int srcH, int& x, int& y, Rect& srcRect, bool mirrored = false);

// Off: every path takes its scalar loop (tests compare the two).
void SetVectorBlitPaths(bool enabled);

// ---- Fast paths: opaque destination in the 32-bit screen format, opaque alpha byte written.
void FastNormalFillRect(const SurfaceDesc& dest, const Rect& rect, const Color& color);
void FastAdditiveFillRect(const SurfaceDesc& dest, const PixelFormat& format, const Rect& rect, const Color& color);
void FastNormalBlit(const SurfaceDesc& dest, int x, int y, Image* src, const Rect& srcRect, const Color& color,
                    bool mirrored = false);
void FastAdditiveBlit(const SurfaceDesc& dest, const PixelFormat& format, int x, int y, Image* src,
                      const Rect& srcRect, const Color& color, bool mirrored = false);
void FastNormalDrawLine(const SurfaceDesc& dest, double startX, double startY, double endX, double endY,
                        const Color& color);
void FastAdditiveDrawLine(const SurfaceDesc& dest, const PixelFormat& format, double startX, double startY,
                          double endX, double endY, const Color& color);

// ---- Software paths: any destination, its alpha composed. The caller never passes alpha 0 to a
// fill (it returns at once if it does).
void SoftwareFillRect(const SurfaceDesc& dest, const Rect& rect, const Color& color);
void SoftwareClearRect(const SurfaceDesc& dest, const Rect& rect);
// destComposes: the destination has alpha or transparency (its own flags as they stand).
void SoftwareBlit(const SurfaceDesc& dest, bool destComposes, int x, int y, Image* src, const Rect& srcRect,
                  const Color& color, int drawMode);

// The single-pixel formulas, as the loops apply them (exposed for tests and the rotation code).
uint32_t FastFillPixel(uint32_t d, const Color& color);
uint32_t SoftwareFillPixel(uint32_t d, const Color& color);
// Colour channels and alpha cut to 0..255, as every path reads them.
Color ClampedColor(const Color& color);
// One pixel of the software normal blit: straight source s composed onto d (alpha composed);
// d unchanged when the (coloured) source alpha is 0. The colour must be clamped.
uint32_t SoftwareBlitPixel(uint32_t d, uint32_t s, const Color& color);
// One pixel of the software additive blit; srcHasAlpha as the source's has-alpha flag.
uint32_t SoftwareAddPixel(uint32_t d, uint32_t s, const Color& color, bool srcHasAlpha);

}  // namespace Zest
