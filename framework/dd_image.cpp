/*
 * Draws into a 32-bit image whose pixels sit either in an ordinary buffer or in a GDI DIB section
 * selected into a memory DC. Fills, plain and rotated blits and smooth stretches go to the base
 * class when the destination has alpha or no section can be made; otherwise they build the section
 * on demand and use the fast routines. Nearest, mirrored, matrix and triangle drawing skips that
 * choice and writes to whichever buffer GetBits returns. Paths that changed pixels report it
 * through BitsChanged. Additive drawing also reads the shared pixel format, and presenting copies
 * from the section's DC when there is one.
 */
#include "framework/dd_image.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "framework/dib.h"
#include "framework/transform_blit.h"
#include "framework/zest_app.h"

namespace Zest {

DDInterface* gDDInterface = nullptr;

namespace {

// Counts the zero bits below the lowest set bit, so 0xFF00 gives 8. The test for zero ends the
// loop on an empty mask, which gives 0.
int LowestBit(uint32_t mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Drops the low zeros, then counts shifts until nothing is left: 0xFF0000 becomes 0xFF and gives
// 8. This equals the number of set bits only when they are contiguous.
int BitWidth(uint32_t mask)
{
    if (mask == 0)
        return 0;
    mask >>= LowestBit(mask);
    int width = 0;
    while (mask != 0) {
        mask >>= 1;
        ++width;
    }
    return width;
}

// Entry i holds the smaller of i and top, so the sum of two channel values can be clamped by one
// lookup. For width 8, top is 255 and the loop fills entries 0 to 510, 510 being the largest sum,
// 255 + 255. The table must have room for all 511.
void FillSaturation(uint32_t* table, int width)
{
    uint32_t top = (1u << width) - 1;
    for (uint32_t i = 0; i < 2 * (top + 1) - 1; ++i)
        table[i] = i < top ? i : top;
}

}  // namespace

DDInterface::DDInterface()
{
    mBitCount = 32;
    mRedMask = 0xFF0000;
    mGreenMask = 0xFF00;
    mBlueMask = 0xFF;
    // Shifts, widths and tables are derived from the masks, so the masks must be set first. These
    // masks give shifts of 16, 8 and 0 and a width of 8 for each channel.
    mRedShift = LowestBit(mRedMask);
    mGreenShift = LowestBit(mGreenMask);
    mBlueShift = LowestBit(mBlueMask);
    mRedBits = BitWidth(mRedMask);
    mGreenBits = BitWidth(mGreenMask);
    mBlueBits = BitWidth(mBlueMask);
    FillSaturation(mRedTable, mRedBits);
    FillSaturation(mGreenTable, mGreenBits);
    FillSaturation(mBlueTable, mBlueBits);
}

void CreatePixelFormatSingleton()
{
    if (gDDInterface == nullptr)
        gDDInterface = new DDInterface();
}

void DestroyPixelFormatSingleton()
{
    delete gDDInterface;
    // Clearing the pointer sends CurrentPixelFormat back to the built-in format and lets a later
    // create call build a new object.
    gDDInterface = nullptr;
}

// The reference may point into the heap object, so it must not be kept across
// DestroyPixelFormatSingleton.
const PixelFormat& CurrentPixelFormat()
{
    if (gDDInterface != nullptr)
        return *gDDInterface;
    return PixelFormat::Screen32();
}

// ---------------------------------------------------------------------------

DDImage::DDImage(ZestAppBase* app) : MemoryImage(app) {}

// The section has to go here: once the base destructor runs, a virtual FreeBits call no longer
// reaches this class's override.
DDImage::~DDImage() { DeleteSurface(); }

bool DDImage::CreateSurface()
{
    // Safe to call before each fast operation: an existing section is kept, and an image with no
    // area is refused before any GDI object is made.
    if (mSurface != nullptr)
        return true;
    if (mWidth <= 0 || mHeight <= 0)
        return false;
    // Without an app the window is null, and GetDC then returns the screen's DC. It serves only as
    // the model for the memory DC, so it is released at once.
    HWND window = mApp != nullptr ? mApp->mHWnd : nullptr;
    HDC windowDC = GetDC(window);
    HDC dc = CreateCompatibleDC(windowDC);
    ReleaseDC(window, windowDC);
    if (dc == nullptr)
        return false;

    BITMAPINFO info = TopDownBitmapInfo(mWidth, mHeight);
    void* sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    if (section == nullptr || sectionBits == nullptr) {
        // Keep the ordinary buffer; drawing goes through the software paths.
        if (section != nullptr)
            DeleteObject(section);
        DeleteDC(dc);
        return false;
    }

    // A palettized image comes back to 32-bit pixels before they move.
    uint32_t* old = mColorTable != nullptr ? GetBits() : mBits;
    // Unless the mode is forced, both flags are raised here. DrawLine reads them without calling
    // CommitBits, so it draws nothing while they stay raised.
    if (!mForcedMode) {
        mHasTrans = true;
        mHasAlpha = true;
    }
    // Widening before the multiplication keeps the pixel count from overflowing int.
    size_t count = static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight);
    if (old != nullptr)
        std::memcpy(sectionBits, old, count * sizeof(uint32_t));
    else
        std::memset(sectionBits, 0, count * sizeof(uint32_t));
    // The old buffer can go only now that its pixels are copied, and it must go before mBits
    // points at the section, whose memory is not the base class's to free.
    MemoryImage::FreeBits();
    mSurface = section;
    mSurfaceDC = dc;
    // The DC's previous bitmap is kept because DeleteSurface has to select it back.
    mOldBitmap = SelectObject(dc, section);
    mBits = static_cast<uint32_t*>(sectionBits);
    BitsChanged();
    return true;
}

// Discards the pixels without copying them back, so a caller that still needs them must take them
// first. With no section it leaves mBits alone.
void DDImage::DeleteSurface()
{
    if (mSurface == nullptr)
        return;
    // GDI will not delete a bitmap while it is selected into a DC, so the old one goes back in
    // before the section is deleted.
    SelectObject(mSurfaceDC, mOldBitmap);
    DeleteDC(mSurfaceDC);
    DeleteObject(mSurface);
    mSurface = nullptr;
    mSurfaceDC = nullptr;
    mOldBitmap = nullptr;
    // The section owned the pixels.
    mBits = nullptr;
}

// Releases mBits in the way that matches its owner: section memory goes with its bitmap, other
// memory through the base class.
void DDImage::FreeBits()
{
    if (mSurface != nullptr)
        DeleteSurface();
    else
        MemoryImage::FreeBits();
}

void DDImage::Create(int width, int height)
{
    // With the section gone first, the base class starts from a null mBits. The next fast drawing
    // call builds a section of the new size.
    DeleteSurface();
    MemoryImage::Create(width, height);
}

bool DDImage::IsAlphaDestination()
{
    // CommitBits comes before the flags are read; either flag alone is enough to choose the
    // software path.
    CommitBits();
    return mHasAlpha || mHasTrans;
}

// Borrows the current pixel pointer, so a description must be built again after the buffer is
// replaced. The pitch is in bytes: a width of 5 gives 20.
SurfaceDesc DDImage::Desc()
{
    SurfaceDesc d;
    d.mBits = GetBits();
    d.mWidth = mWidth;
    d.mHeight = mHeight;
    d.mPitch = mWidth * 4;
    return d;
}

// Takes no GDI lock and needs no section; it records the current buffer in mLocked and succeeds.
// UnlockSurface has nothing to release and leaves those values in place.
bool DDImage::LockSurface()
{
    mLocked.mBits = GetBits();
    mLocked.mPitch = mWidth * 4;
    mLocked.mBitCount = 32;
    mLocked.mRedMask = 0xFF0000;
    mLocked.mGreenMask = 0xFF00;
    mLocked.mBlueMask = 0xFF;
    return true;
}

bool DDImage::UnlockSurface() { return true; }

// --- routing ---------------------------------------------------------------

void DDImage::FillRect(const Rect& rect, const Color& color, int drawMode)
{
    // The order matters: an alpha destination is caught first, so no section is made for it. A
    // failed creation also ends in the software path.
    if (IsAlphaDestination() || !CreateSurface()) {
        MemoryImage::FillRect(rect, color, drawMode);
        return;
    }
    if (drawMode == 0)
        NormalFillRect(rect, color);
    else if (drawMode == 1)
        AdditiveFillRect(rect, color);
    else
        return;
    BitsChanged();
}

void DDImage::DrawLine(double startX, double startY, double endX, double endY, const Color& color, int drawMode)
{
    // The flags as they stand: a picture with alpha gets no lines.
    if (mHasAlpha || mHasTrans)
        return;
    if (drawMode != 0 && drawMode != 1)
        return;
    if (!CreateSurface())
        return;
    // A horizontal or vertical line becomes a fill one pixel thick with both ends included. From
    // (2, 5) to (2, 1), the ordered ends give Rect(2, 1, 1, 5). FillRect chooses its own path and
    // calls BitsChanged itself.
    if (startX == endX || startY == endY) {
        int x0 = static_cast<int>(std::min(startX, endX));
        int x1 = static_cast<int>(std::max(startX, endX));
        int y0 = static_cast<int>(std::min(startY, endY));
        int y1 = static_cast<int>(std::max(startY, endY));
        FillRect(Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1), color, drawMode);
        return;
    }
    if (drawMode == 0)
        NormalDrawLine(startX, startY, endX, endY, color);
    else
        AdditiveDrawLine(startX, startY, endX, endY, color);
    BitsChanged();
}

void DDImage::Blit(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode)
{
    if (IsAlphaDestination() || !CreateSurface()) {
        MemoryImage::Blit(image, x, y, srcRect, color, drawMode);
        return;
    }
    if (drawMode == 0)
        NormalBlit(image, x, y, srcRect, color);
    else if (drawMode == 1)
        AdditiveBlit(image, x, y, srcRect, color);
    else
        return;
    BitsChanged();
}

void DDImage::BlitF(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect, const Color& color,
                    int drawMode)
{
    // A rotation by zero degrees keeps the fractional position and shares the snapshot handling
    // and routing of BlitRotated.
    BlitRotated(image, x, y, srcRect, clipRect, color, drawMode, 0.0, 0.0f, 0.0f);
}

void DDImage::BlitRotated(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect,
                          const Color& color, int drawMode, double angle, float centerX, float centerY)
{
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    // Drawing an image onto itself would read pixels already overwritten, so the call is repeated
    // with a copy as its source. A true result means that call has done the work.
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitRotated(copy, x, y, srcRect, clipRect, color, drawMode, angle, centerX, centerY);
        }))
        return;
    if (IsAlphaDestination() || !CreateSurface()) {
        MemoryImage::BlitRotated(image, x, y, srcRect, clipRect, color, drawMode, angle, centerX, centerY);
        return;
    }
    if (FastRotate(Desc(), CurrentPixelFormat(), image, x, y, srcRect, clipRect, color, drawMode, angle, centerX,
                   centerY))
        BitsChanged();
}

void DDImage::BlitStretched(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                            const Color& color, int drawMode, bool nearest)
{
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitStretched(copy, destRect, srcRect, clipRect, color, drawMode, nearest);
        }))
        return;
    if (nearest) {
        LockedStretch(image, destRect, srcRect, clipRect, color, drawMode, false);
        return;
    }
    if (IsAlphaDestination() || !CreateSurface()) {
        MemoryImage::BlitStretched(image, destRect, srcRect, clipRect, color, drawMode, false);
        return;
    }
    // The stretch is rendered into a temporary image first. Colour and draw mode are applied once,
    // by the Blit that places it at the returned position, and that Blit also reports the change.
    MemoryImage temp(mApp);
    Rect at;
    if (SoftwareStretchSmoothToImage(temp, image, destRect, srcRect, clipRect, mWidth, mHeight, at))
        Blit(&temp, at.mX, at.mY, temp.GetBounds(), color, drawMode);
}

void DDImage::LockedStretch(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                            const Color& color, int drawMode, bool mirrored)
{
    // Both callers have already turned away null images and modes other than 0 and 1, and have
    // dealt with drawing from this same image.
    if (!LockSurface())
        return;
    const bool drew = FastStretchNearest(Desc(), CurrentPixelFormat(), image, destRect, srcRect, clipRect, color,
                                         drawMode, mirrored);
    UnlockSurface();
    if (drew)
        BitsChanged();
}

void DDImage::BlitMatrix(Image* image, float x, float y, const Matrix3& matrix, const Rect& clipRect,
                         const Color& color, int drawMode, const Rect& srcRect, bool blend)
{
    if (image == nullptr)
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitMatrix(copy, x, y, matrix, clipRect, color, drawMode, srcRect, blend);
        }))
        return;
    // No section is created here: the quad goes into the buffer that exists, even when the
    // destination has alpha.
    if (!LockSurface())
        return;
    const bool drew = DrawMatrixQuad(Desc(), TriangleTarget::Screen, image, x, y, matrix, srcRect, clipRect, color,
                                     drawMode, blend);
    UnlockSurface();
    if (drew)
        BitsChanged();
}

void DDImage::BlitTexturedTriangles(Image* image, const TriVertex (*triangles)[3], int count, const Rect& clipRect,
                                    const Color& color, int drawMode, float x, float y, bool blend)
{
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitTexturedTriangles(copy, triangles, count, clipRect, color, drawMode, x, y, blend);
        }))
        return;
    if (!LockSurface())
        return;
    const bool drew =
        DrawTriangles(Desc(), TriangleTarget::Screen, image, triangles, count, x, y, clipRect, color, drawMode, blend);
    UnlockSurface();
    if (drew)
        BitsChanged();
}

// Works on the existing buffer without checking alpha or creating a section. The helpers return no
// result, so both valid modes count as a change.
void DDImage::BlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode)
{
    if (drawMode == 0)
        NormalBlitMirrored(image, x, y, srcRect, color);
    else if (drawMode == 1)
        AdditiveBlitMirrored(image, x, y, srcRect, color);
    else
        return;
    BitsChanged();
}

void DDImage::BlitStretchedMirrored(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                                    const Color& color, int drawMode, bool)
{
    // Always nearest: there is no smooth mirrored stretch.
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            // The final true has no effect, since this override ignores that parameter.
            BlitStretchedMirrored(copy, destRect, srcRect, clipRect, color, drawMode, true);
        }))
        return;
    LockedStretch(image, destRect, srcRect, clipRect, color, drawMode, true);
}

// --- fast paths ------------------------------------------------------------

void DDImage::NormalFillRect(const Rect& rect, const Color& color) { FastNormalFillRect(Desc(), rect, color); }

void DDImage::AdditiveFillRect(const Rect& rect, const Color& color)
{
    FastAdditiveFillRect(Desc(), CurrentPixelFormat(), rect, color);
}

void DDImage::NormalBlit(Image* image, int x, int y, const Rect& srcRect, const Color& color)
{
    // The last argument is the mirror flag; the mirrored variants below pass true to the same
    // routine.
    FastNormalBlit(Desc(), x, y, image, srcRect, color, false);
}

void DDImage::AdditiveBlit(Image* image, int x, int y, const Rect& srcRect, const Color& color)
{
    FastAdditiveBlit(Desc(), CurrentPixelFormat(), x, y, image, srcRect, color, false);
}

void DDImage::NormalDrawLine(double startX, double startY, double endX, double endY, const Color& color)
{
    FastNormalDrawLine(Desc(), startX, startY, endX, endY, color);
}

void DDImage::AdditiveDrawLine(double startX, double startY, double endX, double endY, const Color& color)
{
    FastAdditiveDrawLine(Desc(), CurrentPixelFormat(), startX, startY, endX, endY, color);
}

void DDImage::NormalBlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color)
{
    LockSurface();
    FastNormalBlit(Desc(), x, y, image, srcRect, color, true);
    UnlockSurface();
}

void DDImage::AdditiveBlitMirrored(Image* image, int x, int y, const Rect& srcRect, const Color& color)
{
    LockSurface();
    FastAdditiveBlit(Desc(), CurrentPixelFormat(), x, y, image, srcRect, color, true);
    UnlockSurface();
}

// --- presenting --------------------------------------------------------------

int DDImage::DrawToDC(HDC__* hdc, int x, int y)
{
    // Without a section there is no DC to copy from, so the base class presents the ordinary
    // buffer.
    if (mSurface == nullptr)
        return MemoryImage::DrawToDC(hdc, x, y);
    return BitBlt(hdc, x, y, mWidth, mHeight, mSurfaceDC, 0, 0, SRCCOPY);
}

int DDImage::StretchToDC(HDC hdc, int x, int y, int width, int height)
{
    // Returns 0 and draws nothing when there is no section; unlike DrawToDC, it has no fallback.
    if (mSurface == nullptr)
        return 0;
    return StretchBlt(hdc, x, y, width, height, mSurfaceDC, 0, 0, mWidth, mHeight, SRCCOPY);
}

}  // namespace Zest
