// Pixel arithmetic of the drawing that changes geometry: nearest and smooth stretching, bilinear
// rotation (which also draws at fractional positions) and textured triangles. As with the plain
// blits, the software versions compose any destination's alpha and the fast ones write opaque
// pixels into a 32-bit screen-format buffer. Nothing here reads outside the source image or writes
// outside the destination, whatever the rectangles, angles or matrices.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/blit.h"
#include "framework/image.h"

namespace Zest {

class MemoryImage;

// What a stretch draws: the destination pixels mClip and the part of the source they show, in
// source pixels (x', y', width', height'), cut in proportion to the clip.
struct StretchArea {
    Rect mClip;
    double mSrcX = 0;
    double mSrcY = 0;
    double mSrcW = 0;
    double mSrcH = 0;
};

// The drawing functions return true when they may have written pixels.

// Intersects the destination rectangle with the clip and the destination's bounds, and narrows it
// further to the pixels whose samples lie inside the source image. False when nothing is left.
bool ClipStretch(const Rect& destRect, const Rect& srcRect, const Rect& clipRect, int destW, int destH, int srcW,
                 int srcH, bool mirrored, StretchArea& area);

// Fast nearest-neighbour stretch (16.16 sampling of the premultiplied source), normal or additive.
bool FastStretchNearest(const SurfaceDesc& dest, const PixelFormat& format, Image* src, const Rect& destRect,
                        const Rect& srcRect, const Rect& clipRect, const Color& color, int drawMode, bool mirrored);
// Software nearest-neighbour stretch; every sample drawn as the software blit draws a pixel.
bool SoftwareStretchNearest(const SurfaceDesc& dest, Image* src, const Rect& destRect, const Rect& srcRect,
                            const Rect& clipRect, const Color& color, int drawMode);
// Smooth stretch (area average when shrinking, linear when enlarging, each axis on its own), composed
// onto the destination with the software blit's alpha rule; no colour, normal mode.
bool SoftwareStretchSmooth(const SurfaceDesc& dest, Image* src, const Rect& destRect, const Rect& srcRect,
                           const Rect& clipRect);

// Bilinear rotation by angle (radians) about (centerX, centerY), relative to the source rectangle's
// corner, placed at (x, y). Fast: opaque screen-format writes; software: destination alpha composed.
bool FastRotate(const SurfaceDesc& dest, const PixelFormat& format, Image* src, float x, float y, const Rect& srcRect,
                const Rect& clipRect, const Color& color, int drawMode, double angle, float centerX, float centerY);
bool SoftwareRotate(const SurfaceDesc& dest, Image* src, float x, float y, const Rect& srcRect, const Rect& clipRect,
                    const Color& color, int drawMode, double angle, float centerX, float centerY);

// The smooth stretch into a new image of the clipped destination's size (made in temp), to be
// blitted at placedAt's corner with the colour and draw mode; false when nothing is to be drawn.
bool SoftwareStretchSmoothToImage(MemoryImage& temp, Image* src, const Rect& destRect, const Rect& srcRect,
                                  const Rect& clipRect, int destW, int destH, Rect& placedAt);

// A copy of an image's pixels and flags, read in place of the image when it draws into itself.
std::unique_ptr<MemoryImage> SnapshotImage(MemoryImage* image);

// An image drawn into itself reads a copy of its old pixels: `draw` runs with that copy and the
// answer is true. False (nothing run) when the source is another image.
template <class Self, class Draw>
bool DrawFromOwnSnapshot(Self* self, const Image* source, Draw draw)
{
    if (source != self)
        return false;
    std::unique_ptr<MemoryImage> copy = SnapshotImage(self);
    draw(copy.get());
    return true;
}

// How the triangle fillers write: opaque 32-bit screen format, or straight ARGB with alpha composed.
enum class TriangleTarget { Screen, Alpha };

// Draws vertices as a triangle strip, each triangle clipped to the clip rectangle (and the
// destination). vertexColors: modulate the texture by the interpolated vertex colours.
bool DrawTriangleStrip(const SurfaceDesc& dest, TriangleTarget target, Image* texture, const TriVertex* vertices,
                       int count, const Rect& clipRect, const Color& color, int drawMode, bool blend,
                       bool vertexColors);
// The source rectangle as a quad centred on the origin, transformed by the matrix and moved to (x, y).
bool DrawMatrixQuad(const SurfaceDesc& dest, TriangleTarget target, Image* texture, float x, float y,
                    const Matrix3& matrix, const Rect& srcRect, const Rect& clipRect, const Color& color,
                    int drawMode, bool blend);
// Independent triangles moved by (x, y); vertex colours are used for a triangle when any is not 0.
bool DrawTriangles(const SurfaceDesc& dest, TriangleTarget target, Image* texture, const TriVertex (*triangles)[3],
                   int count, float x, float y, const Rect& clipRect, const Color& color, int drawMode, bool blend);

}  // namespace Zest
