// The abstract image: a size, a few attributes and the drawing operations a drawing context calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/graphics.h"

namespace Zest {

// Frame timing carried with an image and copied with its attributes; the framework never reads it.
struct AnimInfo {
    int mKind = 0;
    int mFrameDelay = 0;
    int mFrameCount = 0;
    std::vector<int> mFrameDelays;
    std::vector<int> mFrameMap;
    int mTotalTime = 0;
};

// One horizontal span of FillScanLines.
struct Span {
    int mY;
    int mX;
    int mWidth;
};

// Vertex of the matrix and textured-triangle paths; u and v are 0..1 of the texture's size.
struct TriVertex {
    float x;
    float y;
    float u;
    float v;
    uint32_t color;
};

// Rows of a 3 by 3 transform; (x, y) maps as the column (x, y, 1).
struct Matrix3 {
    float m[3][3];
};

class Image {
public:
    Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();

    virtual void FillRect(const Rect& rect, const Color& color, int drawMode);
    virtual void DrawRect(const Rect& rect, const Color& color, int drawMode);
    virtual void ClearRect(const Rect& rect);
    virtual void DrawLine(double startX, double startY, double endX, double endY, const Color& color, int drawMode);
    virtual void FillScanLines(const Span* spans, int count, const Color& color, int drawMode);
    virtual void Blit(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode);
    virtual void BlitF(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect, const Color& color,
                       int drawMode);
    virtual void BlitRotated(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect,
                             const Color& color, int drawMode, double angle, float centerX, float centerY);
    virtual void BlitStretched(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                               const Color& color, int drawMode, bool nearest);
    virtual void BlitMatrix(Image* image, float x, float y, const Matrix3& matrix, const Rect& clipRect,
                            const Color& color, int drawMode, const Rect& srcRect, bool blend);
    virtual void BlitTexturedTriangles(Image* image, const TriVertex (*triangles)[3], int count, const Rect& clipRect,
                                       const Color& color, int drawMode, float x, float y, bool blend);
    virtual void BlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode);
    virtual void BlitStretchedMirrored(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                                       const Color& color, int drawMode, bool nearest);

    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    int GetCelWidth() const { return mNumCols > 0 ? mWidth / mNumCols : mWidth; }
    int GetCelHeight() const { return mNumRows > 0 ? mHeight / mNumRows : mHeight; }
    Rect GetBounds() const { return Rect(0, 0, mWidth, mHeight); }

    // Cell layout and animation record (deep copy); the size is not copied.
    void CopyAttributes(const Image* from);

    int mWidth = 0;
    int mHeight = 0;
    int mNumRows = 1;
    int mNumCols = 1;
    std::unique_ptr<AnimInfo> mAnimInfo;
};

}  // namespace Zest
