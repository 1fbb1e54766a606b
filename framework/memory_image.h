// The software image: 32-bit ARGB pixels (or 8-bit indices into a palette), the alpha analysis
// and the derived data the blitters cache until the pixels change.
#pragma once

#include <cstdint>

#include "framework/image.h"

// GDI's device-context handle, without pulling <windows.h> into pixel code.
struct HDC__;

namespace Zest {

class ZestAppBase;

class MemoryImage : public Image {
public:
    explicit MemoryImage(ZestAppBase* app = nullptr);
    ~MemoryImage() override;

    void FillRect(const Rect& rect, const Color& color, int drawMode) override;
    void ClearRect(const Rect& rect) override;
    void DrawLine(double startX, double startY, double endX, double endY, const Color& color,
                  int drawMode) override;
    void Blit(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode) override;
    void BlitF(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect, const Color& color,
               int drawMode) override;
    void BlitRotated(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect, const Color& color,
                     int drawMode, double angle, float centerX, float centerY) override;
    void BlitStretched(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                       const Color& color, int drawMode, bool nearest) override;
    void BlitMatrix(Image* image, float x, float y, const Matrix3& matrix, const Rect& clipRect, const Color& color,
                    int drawMode, const Rect& srcRect, bool blend) override;
    void BlitTexturedTriangles(Image* image, const TriVertex (*triangles)[3], int count, const Rect& clipRect,
                               const Color& color, int drawMode, float x, float y, bool blend) override;

    // Premultiplied copy in the given screen format (256 words for a palettized image).
    virtual uint32_t* GetNativeAlphaData(int bitCount, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    // One byte per pixel: pixels left in the run of equal alpha class (transparent, opaque, translucent).
    virtual uint8_t* GetRunLengthAlphaData();
    // One byte per pixel: pixels left in the run of black / not black premultiplied pixels.
    virtual uint8_t* GetRunLengthAdditiveData(int bitCount, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    virtual void DeleteDerivedData();
    virtual void BitsChanged();
    virtual void CommitBits();
    virtual void DeleteNativeData();
    virtual void Clear();
    virtual void SetBits(const uint32_t* bits, int width, int height, bool commit = true);
    virtual void Create(int width, int height);
    virtual uint32_t* GetBits();
    virtual void SetImageMode(bool hasTransparency, bool hasAlpha);
    virtual void SetOpaqueCopy(bool perPixelBlend);
    virtual bool Palettize();
    // Copies the pixel buffer to the device context (top-down 32-bit DIB); the GDI result.
    virtual int DrawToDC(HDC__* hdc, int x, int y);

    // Takes a 256-entry palette and width × height index bytes as the image's storage.
    void SetPaletteAndIndices(const uint32_t* palette, const uint8_t* indices, int width, int height);
    // Swaps the 256 entries of a palettized image's palette (the derived data is rebuilt from it);
    // false when the image is not palettized.
    bool ReplacePalette(const uint32_t* palette);

    ZestAppBase* GetApp() const { return mApp; }
    bool HasAlpha() const { return mHasAlpha; }
    bool HasTransparency() const { return mHasTrans; }
    bool IsForcedMode() const { return mForcedMode; }
    bool GetOpaqueCopy() const { return mPerPixelBlend; }
    bool IsPalettized() const { return mColorTable != nullptr; }
    bool HasBits() const { return mBits != nullptr; }
    // Pixel buffer as it stands (null when not made yet or palettized).
    uint32_t* PeekBits() const { return mBits; }
    const uint32_t* GetPalette() const { return mColorTable; }
    const uint8_t* GetIndices() const { return mColorIndices; }
    int GetChangeCount() const { return mBitsChangedCount; }
    // Source pixel (x, y) in straight ARGB, through the palette when palettized.
    uint32_t GetPixel(int x, int y);

protected:
    // The pixel buffer may belong to a GDI surface in a derived image.
    virtual void FreeBits();
    void FreePalette();

    uint32_t* mBits = nullptr;
    int mBitsChangedCount = 0;
    uint32_t* mColorTable = nullptr;
    uint8_t* mColorIndices = nullptr;
    bool mForcedMode = false;
    bool mHasTrans = false;
    bool mHasAlpha = false;
    bool mPerPixelBlend = false;
    uint32_t* mNativeAlphaData = nullptr;
    uint8_t* mRLAlphaData = nullptr;
    uint8_t* mRLAdditiveData = nullptr;
    bool mBitsChanged = false;
    ZestAppBase* mApp;
};

}  // namespace Zest
