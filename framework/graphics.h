// Drawing values (Color, Rect) and the drawing context that every widget and font draws through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zest {

class Image;
class Font;

class Color {
public:
    int mRed;
    int mGreen;
    int mBlue;
    int mAlpha;

    static const Color White;
    static const Color Black;

    Color() : mRed(0), mGreen(0), mBlue(0), mAlpha(255) {}
    Color(int r, int g, int b) : mRed(r), mGreen(g), mBlue(b), mAlpha(255) {}
    Color(int r, int g, int b, int a) : mRed(r), mGreen(g), mBlue(b), mAlpha(a) {}
    // An ARGB word; a word with alpha byte 0 (written as 0xRRGGBB) is opaque.
    explicit Color(uint32_t argb);

    int GetRed() const { return mRed; }
    int GetGreen() const { return mGreen; }
    int GetBlue() const { return mBlue; }
    int GetAlpha() const { return mAlpha; }
    uint32_t ToInt() const;

    bool operator==(const Color& o) const
    {
        return mRed == o.mRed && mGreen == o.mGreen && mBlue == o.mBlue && mAlpha == o.mAlpha;
    }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

class Rect {
public:
    int mX;
    int mY;
    int mWidth;
    int mHeight;

    Rect() : mX(0), mY(0), mWidth(0), mHeight(0) {}
    Rect(int x, int y, int w, int h) : mX(x), mY(y), mWidth(w), mHeight(h) {}

    // Overlap of two rectangles; (0, 0, 0, 0) when they do not meet, a zero width or height
    // (touching rectangles) keeps its position.
    Rect Intersection(const Rect& other) const;
    static Rect Intersection(const Rect& a, const Rect& b) { return a.Intersection(b); }
    bool Contains(int x, int y) const { return x >= mX && x < mX + mWidth && y >= mY && y < mY + mHeight; }
    bool IsEmpty() const { return mWidth <= 0 || mHeight <= 0; }

    bool operator==(const Rect& o) const
    {
        return mX == o.mX && mY == o.mY && mWidth == o.mWidth && mHeight == o.mHeight;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

class GraphicsState {
public:
    Image* mDestImage = nullptr;
    float mTransX = 0;
    float mTransY = 0;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
    float mScaleOrigX = 0;
    float mScaleOrigY = 0;
    Rect mClipRect;
    Color mColor;
    Font* mFont = nullptr;
    int mDrawMode = 0;
    bool mColorizeImages = false;
    bool mFastStretch = false;
    bool mWriteColoredString = true;
    bool mLinearBlend = false;
};

class Graphics {
public:
    enum DrawMode { DRAWMODE_NORMAL = 0, DRAWMODE_ADDITIVE = 1 };

    // A null image draws into the process-wide null image (text can still be measured).
    explicit Graphics(Image* destImage = nullptr);
    Graphics(const Graphics& other);
    Graphics& operator=(const Graphics& other);
    virtual ~Graphics();

    // The image that draws nothing, size 0 by 0.
    static Image* GetNullImage();

    void SaveState();
    void RestoreState();
    Graphics* Clone() const;

    Image* GetDestImage() const { return mState.mDestImage; }
    const GraphicsState& GetState() const { return mState; }

    void SetFont(Font* font) { mState.mFont = font; }
    Font* GetFont() const { return mState.mFont; }
    void SetColor(const Color& color) { mState.mColor = color; }
    const Color& GetColor() const { return mState.mColor; }
    void SetDrawMode(int mode) { mState.mDrawMode = mode; }
    int GetDrawMode() const { return mState.mDrawMode; }
    void SetTintImages(bool on) { mState.mColorizeImages = on; }
    bool GetTintImages() const { return mState.mColorizeImages; }
    void SetNearestStretch(bool on) { mState.mFastStretch = on; }
    bool GetNearestStretch() const { return mState.mFastStretch; }
    void SetBilinear(bool on) { mState.mLinearBlend = on; }
    bool GetBilinear() const { return mState.mLinearBlend; }
    void SetWriteColoredString(bool on) { mState.mWriteColoredString = on; }
    bool GetWriteColoredString() const { return mState.mWriteColoredString; }
    void SetScale(float sx, float sy, float originX, float originY);

    void Translate(int dx, int dy);
    void TranslateF(float dx, float dy);
    float GetTransX() const { return mState.mTransX; }
    float GetTransY() const { return mState.mTransY; }

    const Rect& GetClipRect() const { return mState.mClipRect; }
    void ResetClipRect();
    void IntersectClipRect(int x, int y, int w, int h);
    void ClipToRect(const Rect& rect) { IntersectClipRect(rect.mX, rect.mY, rect.mWidth, rect.mHeight); }

    void ClearRect(int x, int y, int w, int h);
    void ClearRect(const Rect& r) { ClearRect(r.mX, r.mY, r.mWidth, r.mHeight); }
    void FillRect(int x, int y, int w, int h);
    void FillRect(const Rect& r) { FillRect(r.mX, r.mY, r.mWidth, r.mHeight); }
    // Outline covering w + 1 by h + 1 pixels, as the image's DrawRect.
    void DrawRect(int x, int y, int w, int h);
    void DrawRect(const Rect& r) { DrawRect(r.mX, r.mY, r.mWidth, r.mHeight); }
    void DrawLine(int startX, int startY, int endX, int endY);

    void DrawString(const std::wstring& text, int x, int y);

    void DrawImage(Image* image, int x, int y);
    void DrawImage(Image* image, int x, int y, const Rect& srcRect) { DrawImageRegion(image, x, y, srcRect); }
    void DrawImage(Image* image, const Rect& destRect, const Rect& srcRect)
    {
        DrawImageStretched(image, destRect, srcRect);
    }
    void DrawImageRegion(Image* image, int x, int y, const Rect& srcRect);
    void DrawImageStretched(Image* image, const Rect& destRect, const Rect& srcRect);
    // Angle in radians, counter-clockwise on the screen; the pivot is relative to the source's corner.
    void DrawImageRotated(Image* image, float x, float y, double angle, float centerX, float centerY,
                          const Rect* srcRect = nullptr);
    void DrawImageF(Image* image, float x, float y);
    void DrawImageTiledBox(const Rect& srcRect, const Rect& destRect, Image* image, int left, int right, int top,
                           int bottom);

    // Colour-coded text; returns the width in pixels. length < 0 means to the end of the text;
    // oldColor -1 means the current colour.
    int WriteString(const std::wstring& text, int x, int y, int width = -1, int justification = -1,
                    bool draw = true, int offset = 0, int length = -1, int oldColor = -1);
    // Returns the height of the wrapped text; the rectangle's height is not used for layout.
    int WriteWordWrapped(const std::wstring& text, const Rect& rect, int lineSpacing = -1, int justification = -1);
    static int GetWordWrappedHeight(const Graphics* g, int width, const std::wstring& text, int lineSpacing = -1);

private:
    int TransX(int x) const { return static_cast<int>(static_cast<float>(x) + mState.mTransX); }
    int TransY(int y) const { return static_cast<int>(static_cast<float>(y) + mState.mTransY); }
    const Color& ImageColor() const { return mState.mColorizeImages ? mState.mColor : Color::White; }
    void BlitClipped(Image* image, int destX, int destY, const Rect& srcRect);

    GraphicsState mState;
    std::vector<GraphicsState> mStateStack;
};

}  // namespace Zest
