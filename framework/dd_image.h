#pragma once
// The image the framework draws on screen with: a memory image whose pixels move into a GDI
// DIB section on the first fast drawing operation, and the screen pixel-format object.
#include <windows.h>

#include <cstdint>

#include "framework/blit.h"
#include "framework/memory_image.h"

namespace Zest {

class ZestAppBase;

// The screen pixel format (32-bit, 8 bits per channel) the fast additive paths read.
class DDInterface : public PixelFormat {
public:
    DDInterface();
};

extern DDInterface* gDDInterface;

// Creates the process-wide pixel format once; later calls do nothing.
void CreatePixelFormatSingleton();
void DestroyPixelFormatSingleton();
// The pixel format in use (the built-in screen format when none was created).
const PixelFormat& CurrentPixelFormat();

struct LockedSurface {
    uint32_t* mBits = nullptr;
    int mPitch = 0;
    int mBitCount = 32;
    uint32_t mRedMask = 0xFF0000;
    uint32_t mGreenMask = 0xFF00;
    uint32_t mBlueMask = 0xFF;
};

class DDImage : public MemoryImage {
public:
    explicit DDImage(ZestAppBase* app);
    ~DDImage() override;

    void FillRect(const Rect& rect, const Color& color, int drawMode) override;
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
    void BlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode) override;
    void BlitStretchedMirrored(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                               const Color& color, int drawMode, bool nearest) override;

    void Create(int width, int height) override;
    int DrawToDC(HDC__* hdc, int x, int y) override;

    virtual void NormalFillRect(const Rect& rect, const Color& color);
    virtual void AdditiveFillRect(const Rect& rect, const Color& color);
    virtual void NormalBlit(Image* image, int x, int y, const Rect& srcRect, const Color& color);
    virtual void AdditiveBlit(Image* image, int x, int y, const Rect& srcRect, const Color& color);
    virtual void NormalDrawLine(double startX, double startY, double endX, double endY, const Color& color);
    virtual void AdditiveDrawLine(double startX, double startY, double endX, double endY, const Color& color);
    virtual void NormalBlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color);
    virtual void AdditiveBlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color);
    virtual bool LockSurface();
    virtual bool UnlockSurface();
    virtual int StretchToDC(HDC hdc, int x, int y, int width, int height);

    bool HasSurface() const { return mSurface != nullptr; }
    HDC GetSurfaceDC() const { return mSurfaceDC; }
    const LockedSurface& GetLockedSurface() const { return mLocked; }

protected:
    // Moves the pixels into a DIB section; false (pixels left where they are) when GDI refuses.
    bool CreateSurface();
    void DeleteSurface();
    void FreeBits() override;

private:
    // True when this image composes alpha and so takes the software paths.
    bool IsAlphaDestination();
    SurfaceDesc Desc();
    // The nearest-neighbour stretches: on whichever buffer exists, whatever this image's flags.
    void LockedStretch(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                       const Color& color, int drawMode, bool mirrored);

    HBITMAP mSurface = nullptr;
    HGDIOBJ mOldBitmap = nullptr;
    HDC mSurfaceDC = nullptr;
    LockedSurface mLocked;
};

}  // namespace Zest
