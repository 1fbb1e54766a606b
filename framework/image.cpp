/*
 * Gives the image base class drawing operations that mostly do nothing, so a derived image
 * overrides the ones it supports. Outlines and span lists are the exception: they are broken into
 * rectangles and passed to the virtual FillRect, so overriding that one alone makes both work.
 */
#include "framework/image.h"

namespace Zest {

Image::Image() = default;

Image::~Image() = default;

void Image::CopyAttributes(const Image* from)
{
    if (from == nullptr || from == this)
        return;
    mNumRows = from->mNumRows;
    mNumCols = from->mNumCols;
    // A source without a record clears this image's own, so no old timing is left behind.
    mAnimInfo.reset(from->mAnimInfo ? new AnimInfo(*from->mAnimInfo) : nullptr);
}

void Image::FillRect(const Rect&, const Color&, int) {}

void Image::DrawRect(const Rect& rect, const Color& color, int drawMode)
{
    const int x = rect.mX, y = rect.mY, w = rect.mWidth, h = rect.mHeight;
    // The outline covers w + 1 by h + 1 pixels. With w = 3 and h = 2, rows y and y + 2 are filled
    // four wide, then each side gets one pixel at y + 1. The sides skip the corners, so a blending
    // draw mode doesn't hit them twice.
    FillRect(Rect(x, y, w + 1, 1), color, drawMode);
    FillRect(Rect(x, y + h, w + 1, 1), color, drawMode);
    FillRect(Rect(x, y + 1, 1, h - 1), color, drawMode);
    FillRect(Rect(x + w, y + 1, 1, h - 1), color, drawMode);
}

void Image::ClearRect(const Rect&) {}

void Image::DrawLine(double, double, double, double, const Color&, int) {}

void Image::FillScanLines(const Span* spans, int count, const Color& color, int drawMode)
{
    if (spans == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        FillRect(Rect(spans[i].mX, spans[i].mY, spans[i].mWidth, 1), color, drawMode);
}

void Image::Blit(Image*, int, int, const Rect&, const Color&, int) {}

void Image::BlitF(Image*, float, float, const Rect&, const Rect&, const Color&, int) {}

void Image::BlitRotated(Image*, float, float, const Rect&, const Rect&, const Color&, int, double, float, float) {}

void Image::BlitStretched(Image*, const Rect&, const Rect&, const Rect&, const Color&, int, bool) {}

void Image::BlitMatrix(Image*, float, float, const Matrix3&, const Rect&, const Color&, int, const Rect&, bool) {}

void Image::BlitTexturedTriangles(Image*, const TriVertex (*)[3], int, const Rect&, const Color&, int, float, float,
                                  bool)
{
}

void Image::BlitMirrored(Image*, int, int, const Rect&, const Color&, int) {}

void Image::BlitStretchedMirrored(Image*, const Rect&, const Rect&, const Rect&, const Color&, int, bool) {}

}  // namespace Zest
