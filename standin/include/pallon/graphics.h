#pragma once
// The drawing model the layout library draws through and the launcher implements: device,
// render targets, textures, sprite batches, fonts and the two loaders.
// Rules for this header: see ../README.md. The slot order below is fixed; never reorder, insert
// or remove a method.
//
// Pixels and colours are 32-bit ARGB words: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
// Alpha is taken as it stands: a colour with alpha byte 0 is fully transparent.
// Every object starts at a reference count of 0; whatever an operation returns as "new" carries
// one reference for the caller; "no reference added" results are borrowed.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace Layout {
namespace Graphics {

// {4744A6CD-23A0-4A77-9C55-E292D0EA81FA}
static const IID IID_IDevice = {0x4744a6cd, 0x23a0, 0x4a77, {0x9c, 0x55, 0xe2, 0x92, 0xd0, 0xea, 0x81, 0xfa}};
// {9F47FFB2-AF13-41CC-A772-ED9776A66C2C}
static const IID IID_IRenderTarget = {0x9f47ffb2, 0xaf13, 0x41cc, {0xa7, 0x72, 0xed, 0x97, 0x76, 0xa6, 0x6c, 0x2c}};
// {F6457D35-A044-4E53-A7A6-CBBD1B403136}
static const IID IID_ISpriteBatch = {0xf6457d35, 0xa044, 0x4e53, {0xa7, 0xa6, 0xcb, 0xbd, 0x1b, 0x40, 0x31, 0x36}};
// {D86EBD4F-2476-4C1E-B243-D3AD49B60D61}
static const IID IID_ITexture = {0xd86ebd4f, 0x2476, 0x4c1e, {0xb2, 0x43, 0xd3, 0xad, 0x49, 0xb6, 0x0d, 0x61}};
// {AF2E6B17-1611-4E0E-AB25-A04D86C60BEB}
static const IID IID_IFont = {0xaf2e6b17, 0x1611, 0x4e0e, {0xab, 0x25, 0xa0, 0x4d, 0x86, 0xc6, 0x0b, 0xeb}};
// {7E5550E3-5AA9-434A-B99A-AFD8D3A2C5EE}
static const IID IID_IImageLoader = {0x7e5550e3, 0x5aa9, 0x434a, {0xb9, 0x9a, 0xaf, 0xd8, 0xd3, 0xa2, 0xc5, 0xee}};
// {DA5595BA-7C76-46BE-BC86-EB5DA6A2BDE6}, our own. The launcher hands its font loader over as a
// plain pointer and does not answer this identifier.
static const IID IID_IFontLoader = {0xda5595ba, 0x7c76, 0x46be, {0xbc, 0x86, 0xeb, 0x5d, 0xa6, 0xa2, 0xbd, 0xe6}};

// Results of the device interfaces; 0 (S_OK) is success.
static const HRESULT E_RENDER_TARGET_INDEX = static_cast<HRESULT>(0x80080001L);  // index other than 0
static const HRESULT E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x80080002L);
// Drawing without Begin, End without Begin, RestoreState without SaveState, Lock of a locked
// texture, Unlock of an unlocked one.
static const HRESULT E_WRONG_STATE = static_cast<HRESULT>(0x80080003L);
// A required pointer missing, an object of another device or not made by this client, an invalid
// mode or inconsistent counts.
static const HRESULT E_BAD_ARGUMENT = static_cast<HRESULT>(0x80080004L);
static const HRESULT E_OUT_OF_MEMORY = static_cast<HRESULT>(0x80080005L);

// The one pixel format: 32-bit ARGB.
enum { PIXEL_FORMAT_ARGB32 = 2 };
// IDevice::Clear flag: clear the render target (the only bit the launcher acts on).
enum { CLEAR_TARGET = 2 };
// ISpriteBatch draw modes.
enum { DRAW_MODE_NORMAL = 0, DRAW_MODE_ADDITIVE = 1 };

// Rectangles cross as edges; the width is right - left and the height bottom - top.
struct Rect {
    int left;
    int top;
    int right;
    int bottom;
};

// ITexture::Lock result: `bits` is the first row, rows are `pitch` bytes apart, top to bottom.
struct LockedRect {
    int pitch;
    void* bits;
};

struct IDevice;
struct IFont;

struct ITexture : public IUnknown {
    virtual int STDMETHODCALLTYPE GetFormat() = 0;
    // 0 when the texture has no image.
    virtual int STDMETHODCALLTYPE GetWidth() = 0;
    virtual int STDMETHODCALLTYPE GetHeight() = 0;
    // No reference added.
    virtual IDevice* STDMETHODCALLTYPE GetDevice() = 0;
    // flags must be 0. Without an image bits is null and pitch 0. The pixels stay valid until Unlock.
    virtual HRESULT STDMETHODCALLTYPE Lock(DWORD flags, LockedRect* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual BOOL STDMETHODCALLTYPE HasAlpha() = 0;
};

struct IRenderTarget : public IUnknown {
    // A new texture holding a copy of what was drawn so far (a snapshot); the caller's reference.
    virtual ITexture* STDMETHODCALLTYPE GetTexture() = 0;
    virtual int STDMETHODCALLTYPE GetFormat() = 0;
    // Reserved; the launcher answers 0.
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    // No reference added.
    virtual IDevice* STDMETHODCALLTYPE GetDevice() = 0;
};

// Draws into the drawing area it was made for, else into the device's current render target.
// Every setter, SaveState and every draw needs Begin first (E_WRONG_STATE otherwise); the getters
// do not. Positions are translated by the batch's translation; GetClipRect answers untranslated
// target coordinates.
struct ISpriteBatch : public IUnknown {
    // Nests; the outermost Begin resets filtering to nearest and the draw mode to normal.
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
    virtual HRESULT STDMETHODCALLTYPE End() = 0;
    // Images drawn multiplied by the colour.
    virtual HRESULT STDMETHODCALLTYPE SetTintImages(BOOL tint) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColor(DWORD argb) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBilinear(BOOL bilinear) = 0;
    // DRAW_MODE_NORMAL or DRAW_MODE_ADDITIVE.
    virtual HRESULT STDMETHODCALLTYPE SetDrawMode(int mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Translate(float x, float y) = 0;
    // Narrows the clip to the rectangle (an empty one leaves nothing drawable); null resets it to
    // the whole drawing area.
    virtual HRESULT STDMETHODCALLTYPE SetClipRect(const Rect* rect) = 0;
    virtual BOOL STDMETHODCALLTYPE GetTintImages() = 0;
    virtual DWORD STDMETHODCALLTYPE GetColor() = 0;
    virtual BOOL STDMETHODCALLTYPE GetBilinear() = 0;
    virtual int STDMETHODCALLTYPE GetDrawMode() = 0;
    // Fills whichever of the two is given.
    virtual HRESULT STDMETHODCALLTYPE GetTranslation(float* x, float* y) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClipRect(Rect* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveState() = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreState() = 0;
    // src null: the whole image. A source of the destination's size is drawn unscaled, any
    // other is stretched to the destination.
    virtual HRESULT STDMETHODCALLTYPE DrawImage(ITexture* texture, const Rect* src, const Rect* dst) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawImageAt(ITexture* texture, int x, int y) = 0;
    // The angle in radians, counter-clockwise; (centerX, centerY) is the pivot relative to the
    // source's top-left corner, which lands on (x, y) at angle 0.
    virtual HRESULT STDMETHODCALLTYPE DrawImageRotated(ITexture* texture, const Rect* src, float x, float y,
                                                       float centerX, float centerY, float angle) = 0;
    // A nine-part box; insets give the left, top, right and bottom border widths (null: a third
    // of the source's width and height).
    virtual HRESULT STDMETHODCALLTYPE DrawImageBox(ITexture* texture, const Rect* src, const Rect* dst,
                                                   const Rect* insets) = 0;
    // `text` stays the caller's.
    virtual HRESULT STDMETHODCALLTYPE DrawString(BSTR text, IFont* font, int x, int y) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRect(const Rect* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE FillRectXYWH(int x, int y, int width, int height) = 0;
};

struct IDevice : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateSpriteBatch(ISpriteBatch** out) = 0;
    // S_OK also when no image of that size can be made: the target then draws nothing.
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(int width, int height, IRenderTarget** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(int format, int width, int height, ITexture** out) = 0;
    // index must be 0; null draws to the screen again. The device holds the target.
    virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(int index, IRenderTarget* target) = 0;
    // The current target or null; no reference added.
    virtual IRenderTarget* STDMETHODCALLTYPE GetRenderTarget(int index) = 0;
    // rects null with count 0: the whole target. flags must hold CLEAR_TARGET. The screen is never
    // cleared.
    virtual HRESULT STDMETHODCALLTYPE Clear(int count, const Rect* rects, DWORD flags, DWORD argb) = 0;
};

// Metrics in pixels; 0 from a font that has nothing loaded.
struct IFont : public IUnknown {
    // No reference added.
    virtual IDevice* STDMETHODCALLTYPE GetDevice() = 0;
    virtual int STDMETHODCALLTYPE GetAscent() = 0;
    virtual int STDMETHODCALLTYPE GetHeight() = 0;
    virtual int STDMETHODCALLTYPE GetLineSpacing() = 0;
    virtual int STDMETHODCALLTYPE GetLineSpacingOffset() = 0;
    // `text` stays the caller's.
    virtual int STDMETHODCALLTYPE StringWidth(BSTR text) = 0;
    virtual int STDMETHODCALLTYPE CharWidth(WCHAR c) = 0;
    virtual int STDMETHODCALLTYPE CharWidthKern(WCHAR c, WCHAR previous) = 0;
};

struct IImageLoader : public IUnknown {
    // A new texture (the caller's reference), or null when the image cannot be read. `fileName`
    // stays the caller's.
    virtual ITexture* STDMETHODCALLTYPE LoadTexture(BSTR fileName) = 0;
};

struct IFontLoader : public IUnknown {
    // The font `name` for the layout file in `folder`: a new reference for the caller, or null.
    // Both BSTRs stay the caller's.
    virtual IFont* STDMETHODCALLTYPE LoadFont(BSTR folder, BSTR name) = 0;
};

}  // namespace Graphics
}  // namespace Layout
