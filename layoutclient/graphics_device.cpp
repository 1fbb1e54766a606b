/*
 * Implements the layout's drawing device, render targets, textures and sprite batch on top of the
 * framework's images and Graphics contexts. The device holds at most one current render target; a
 * batch draws into its own attached Graphics if it has one, otherwise into the target current at
 * the moment of each call. The batch's setters and draw calls need an open Begin, while its
 * getters answer at any time. Textures, targets and fonts must belong to the same device and are
 * then downcast to reach the framework object behind them. Rectangles arrive as edges and become
 * position and size through 64-bit arithmetic.
 */
#include "layoutclient/graphics_device.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>

#include "framework/dd_image.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"

using namespace Layout::Graphics;

namespace {

// The framework throws only when memory runs out; nothing may be thrown across the interface.
template <class Body>
HRESULT Guarded(Body body)
{
    try {
        // The body's own result code passes through, so a return inside a guarded lambda becomes
        // the result of the method around it.
        return body();
    } catch (const std::exception&) {
        return E_OUT_OF_MEMORY;
    }
}

// Callers do their sums in 64 bits first and narrow here, so an overflow ends at the nearest int
// limit instead of changing sign.
int ClampToInt(int64_t value)
{
    return static_cast<int>(value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : value));
}

// Edges to (x, y, width, height); a size beyond the int range is cut to it.
Zest::Rect ToZestRect(const Layout::Graphics::Rect& r)
{
    // Edges 10 and 30 give a width of 20. Edges -2000000000 and 2000000000 are 4000000000 apart
    // and are cut to INT_MAX. Reversed edges give a negative size, which HasArea turns away later.
    return Zest::Rect(r.left, r.top, ClampToInt(int64_t(r.right) - r.left), ClampToInt(int64_t(r.bottom) - r.top));
}

bool HasArea(const Zest::Rect& r) { return r.mWidth > 0 && r.mHeight > 0; }

// The interface's colours keep their alpha byte as it is (0 is transparent).
Zest::Color FromArgb(DWORD argb)
{
    // 0x80FF4000 becomes red 255, green 64, blue 0, alpha 128.
    return Zest::Color(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                       static_cast<int>(argb & 0xFF), static_cast<int>((argb >> 24) & 0xFF));
}

// A destination edge moved by the part of the source that was cut off, at the scale of the draw.
int ScaleEdge(int destStart, int destSize, int srcSize, int64_t srcOffset)
{
    // srcSize must not be 0; DrawImage checks the source's area before it gets here. Floor after
    // adding 0.5 rounds the same way for negative offsets too. With destStart 10, destSize 100,
    // srcSize 40 and srcOffset 10 the edge moves by 25, to 35.
    const double moved = std::floor(static_cast<double>(srcOffset) * destSize / srcSize + 0.5);
    return ClampToInt(int64_t(destStart) + static_cast<int64_t>(moved));
}

}  // namespace

// --- device ------------------------------------------------------------------------------------

GraphicsDeviceImpl::GraphicsDeviceImpl(Zest::ZestAppBase* app) : mApp(app) {}

GraphicsDeviceImpl::~GraphicsDeviceImpl() = default;

bool GraphicsDeviceImpl::IsThisDevice(IDevice* device)
{
    if (device == nullptr)
        return false;
    // Equal pointers settle the usual case. The COM comparison below covers a pointer to the same
    // object that has a different address.
    if (device == static_cast<IDevice*>(this))
        return true;
    return ZestCommon::IsSameComObject(device, static_cast<IDevice*>(this));
}

HRESULT STDMETHODCALLTYPE GraphicsDeviceImpl::CreateSpriteBatch(ISpriteBatch** out)
{
    if (out == nullptr)
        return E_BAD_ARGUMENT;
    *out = nullptr;
    SpriteBatchImpl* batch = new (std::nothrow) SpriteBatchImpl(this);
    if (batch == nullptr)
        return E_OUT_OF_MEMORY;
    // This reference is the caller's, to be given back with Release.
    batch->AddRef();
    *out = batch;
    return S_OK;
}

namespace {

// Sizes an image may be asked for: positive, and no more pixels than the framework's images
// hold (computed in 64 bits, so no product wraps into a small one).
HRESULT CheckImageSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return E_BAD_ARGUMENT;
    // The limit is 536870911 pixels, which at four bytes each stays just below 2^31 bytes. 32768 x
    // 16384 is exactly one pixel too many and is refused, while 32767 x 16384 passes.
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) > (int64_t{1} << 29) - 1)
        return E_OUT_OF_MEMORY;
    return S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE GraphicsDeviceImpl::CreateRenderTarget(int width, int height, IRenderTarget** out)
{
    if (out == nullptr)
        return E_BAD_ARGUMENT;
    *out = nullptr;
    // The out pointer is already null at this point, so each failure from here on leaves the
    // caller with null and not with a stale pointer.
    HRESULT size = CheckImageSize(width, height);
    if (size != S_OK)
        return size;
    RenderTargetImpl* target = new (std::nothrow) RenderTargetImpl(this, mApp);
    if (target == nullptr)
        return E_OUT_OF_MEMORY;
    // A size that cannot be had still gives a target; it draws nothing.
    target->Create(width, height);
    target->AddRef();
    *out = target;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GraphicsDeviceImpl::CreateTexture(int format, int width, int height, ITexture** out)
{
    if (out == nullptr)
        return E_BAD_ARGUMENT;
    *out = nullptr;
    // The format is tested before the size, so an unsupported format with a bad size reports the
    // format.
    if (format != PIXEL_FORMAT_ARGB32)
        return E_UNSUPPORTED_FORMAT;
    HRESULT size = CheckImageSize(width, height);
    if (size != S_OK)
        return size;
    // The smart pointer holds the texture until Detach hands it to the caller, so the error
    // returns in between need no cleanup of their own.
    ZestCommon::InterfacePtr<TextureImpl> texture;
    texture.Set(new (std::nothrow) TextureImpl(this, mApp));
    if (!texture)
        return E_OUT_OF_MEMORY;
    HRESULT result = Guarded([&]() -> HRESULT {
        // The image has an owner while Create and GetBits may throw; release gives it up only as
        // the texture takes it over.
        std::unique_ptr<Zest::MemoryImage> image(new Zest::MemoryImage(mApp));
        image->Create(width, height);
        // The pixels are made now, so that running out of memory is told here and not at Lock.
        image->GetBits();
        texture->OwnImage(image.release());
        return S_OK;
    });
    if (result != S_OK)
        return result;
    *out = texture.Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GraphicsDeviceImpl::SetRenderTarget(int index, IRenderTarget* target)
{
    // There is a single target slot, number 0.
    if (index != 0)
        return E_RENDER_TARGET_INDEX;
    if (target == nullptr) {
        mRenderTarget.Release();
        return S_OK;
    }
    // Belonging to this device is not enough: the cast below must also succeed, because drawing
    // needs the Graphics that RenderTargetImpl carries.
    if (!IsThisDevice(target->GetDevice()))
        return E_BAD_ARGUMENT;
    RenderTargetImpl* own = dynamic_cast<RenderTargetImpl*>(target);
    if (own == nullptr)
        return E_BAD_ARGUMENT;
    if (own != mRenderTarget.Get())
        mRenderTarget.Set(own);
    return S_OK;
}

// The index is ignored here, and the result is null when no target is set. No AddRef is done, so a
// caller who keeps the target past the next SetRenderTarget must take a reference.
IRenderTarget* STDMETHODCALLTYPE GraphicsDeviceImpl::GetRenderTarget(int)
{
    return mRenderTarget.Get();
}

HRESULT STDMETHODCALLTYPE GraphicsDeviceImpl::Clear(int count, const Layout::Graphics::Rect* rects, DWORD flags,
                                                   DWORD argb)
{
    // Count and array must agree: 0 with null means the whole target, a positive count needs an
    // array, and 0 with an array is refused.
    if (count < 0 || (count > 0 && rects == nullptr) || (count == 0 && rects != nullptr))
        return E_BAD_ARGUMENT;
    if ((flags & CLEAR_TARGET) == 0)
        return E_BAD_ARGUMENT;
    RenderTargetImpl* target = mRenderTarget.Get();
    // Having nothing to clear is a success, as it is for drawing.
    if (target == nullptr || target->GetGraphics() == nullptr)
        return S_OK;
    return Guarded([&]() -> HRESULT {
        Zest::Graphics* g = target->GetGraphics();
        // The colour stays set on the target's Graphics after the clear. Begin does not reset it,
        // so a batch on this target starts with it until SetColor is called.
        g->SetColor(FromArgb(argb));
        if (rects == nullptr) {
            // The whole image, whatever translation or clip a batch left on the target.
            Zest::DDImage* image = target->GetImage();
            const Zest::Rect all = image->GetBounds();
            // The old pixels are removed first so that a translucent colour is not laid over them.
            // With alpha 0 the fill is left out and the cleared pixels are the result.
            image->ClearRect(all);
            if (g->GetColor().mAlpha != 0)
                image->FillRect(all, g->GetColor(), g->GetDrawMode());
            return S_OK;
        }
        for (int i = 0; i < count; ++i) {
            const Zest::Rect r = ToZestRect(rects[i]);
            if (!HasArea(r))
                continue;
            // Unlike the whole-image case, these rectangles go through the Graphics and so are
            // subject to its translation and clip.
            g->ClearRect(r);
            g->FillRect(r);
        }
        return S_OK;
    });
}

// --- render target -----------------------------------------------------------------------------

RenderTargetImpl::RenderTargetImpl(GraphicsDeviceImpl* device, Zest::ZestAppBase* app) : mDevice(device), mApp(app)
{
}

RenderTargetImpl::~RenderTargetImpl()
{
    // The Graphics was built on a pointer to the image, so it has to go first. Create keeps the
    // same order.
    mGraphics.reset();
    mImage.reset();
}

bool RenderTargetImpl::Create(int width, int height)
{
    mGraphics.reset();
    mImage.reset();
    try {
        // The new image stays in a local until everything has worked, so a failed Create leaves
        // both members null. The other methods read that as a target that draws nothing.
        std::unique_ptr<Zest::DDImage> image(new Zest::DDImage(mApp));
        image->Create(width, height);
        // The framework makes a size it cannot hold 0 by 0: that is no image of the size asked for.
        if (image->GetWidth() != width || image->GetHeight() != height)
            return false;
        image->GetBits();
        // Moving the unique_ptr afterwards changes the owner but not the image's address, so the
        // pointer inside the Graphics stays good.
        mGraphics.reset(new Zest::Graphics(image.get()));
        mImage = std::move(image);
        return true;
    } catch (const std::exception&) {
        mGraphics.reset();
        mImage.reset();
        return false;
    }
}

ITexture* STDMETHODCALLTYPE RenderTargetImpl::GetTexture()
{
    ZestCommon::InterfacePtr<TextureImpl> texture;
    texture.Set(new (std::nothrow) TextureImpl(mDevice, mApp));
    if (!texture)
        return nullptr;
    // Each call builds a new texture around a newly made image, which the texture then owns. A
    // target without an image gives a texture of size 0 by 0, whereas running out of memory gives
    // null.
    if (mImage != nullptr && mApp != nullptr) {
        HRESULT copied = Guarded([&]() -> HRESULT {
            texture->OwnImage(mApp->CopyImageToDDImage(mImage.get()));
            return S_OK;
        });
        if (copied != S_OK)
            return nullptr;
    }
    return texture.Detach();
}

int STDMETHODCALLTYPE RenderTargetImpl::GetFormat() { return PIXEL_FORMAT_ARGB32; }

HRESULT STDMETHODCALLTYPE RenderTargetImpl::Reserved1() { return S_OK; }

HRESULT STDMETHODCALLTYPE RenderTargetImpl::Reserved2() { return S_OK; }

IDevice* STDMETHODCALLTYPE RenderTargetImpl::GetDevice() { return mDevice; }

// --- texture -----------------------------------------------------------------------------------

TextureImpl::TextureImpl(GraphicsDeviceImpl* device, Zest::ZestAppBase* app) : mDevice(device), mApp(app) {}

TextureImpl::~TextureImpl() = default;

void TextureImpl::ShareImage(const Zest::SharedImageHandle& handle) { mImage.Assign(handle); }

void TextureImpl::OwnImage(Zest::MemoryImage* image)
{
    mImage.SetImage(image);
    // The flag makes the handle responsible for an image that is not shared. With a null image it
    // is false, so an empty texture claims nothing.
    mImage.mOwnsUnsharedImage = image != nullptr;
}

int STDMETHODCALLTYPE TextureImpl::GetFormat() { return PIXEL_FORMAT_ARGB32; }

int STDMETHODCALLTYPE TextureImpl::GetWidth()
{
    Zest::MemoryImage* image = GetImage();
    return image != nullptr ? image->GetWidth() : 0;
}

int STDMETHODCALLTYPE TextureImpl::GetHeight()
{
    Zest::MemoryImage* image = GetImage();
    return image != nullptr ? image->GetHeight() : 0;
}

IDevice* STDMETHODCALLTYPE TextureImpl::GetDevice() { return mDevice; }

// Locks do not nest: a second Lock before Unlock fails with E_WRONG_STATE. A texture without an
// image still locks successfully, with null bits and pitch 0, so callers must look at bits before
// they write.
HRESULT STDMETHODCALLTYPE TextureImpl::Lock(DWORD flags, LockedRect* out)
{
    if (flags != 0 || out == nullptr)
        return E_BAD_ARGUMENT;
    if (mLocked)
        return E_WRONG_STATE;
    Zest::MemoryImage* image = GetImage();
    void* bits = nullptr;
    int pitch = 0;
    if (image != nullptr) {
        HRESULT result = Guarded([&]() -> HRESULT {
            bits = image->GetBits();
            return S_OK;
        });
        // Leaving before mLocked is set means that a failed Lock must not be followed by Unlock.
        if (result != S_OK)
            return result;
        // The pitch is in bytes, four for each pixel: a 16 pixel wide image has a pitch of 64.
        if (bits != nullptr)
            pitch = image->GetWidth() * 4;
    }
    out->bits = bits;
    out->pitch = pitch;
    mLocked = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TextureImpl::Unlock()
{
    if (!mLocked)
        return E_WRONG_STATE;
    mLocked = false;
    // The caller may have written the pixels: what the blitters derived from them is stale.
    if (Zest::MemoryImage* image = GetImage())
        image->BitsChanged();
    return S_OK;
}

BOOL STDMETHODCALLTYPE TextureImpl::HasAlpha()
{
    Zest::MemoryImage* image = GetImage();
    // Without an image the answer is TRUE, so the caller does not take the texture for opaque.
    if (image == nullptr)
        return TRUE;
    return image->HasTransparency() || image->HasAlpha();
}

// --- sprite batch ------------------------------------------------------------------------------

SpriteBatchImpl::SpriteBatchImpl(GraphicsDeviceImpl* device) : mDevice(device) {}

SpriteBatchImpl::~SpriteBatchImpl() = default;

bool SpriteBatchImpl::AttachGraphics(const Zest::Graphics& graphics)
{
    try {
        // The batch works on a clone, so the colour, clip and translation it sets do not go to the
        // caller's Graphics object. If cloning fails the batch has no context of its own and falls
        // back to the device's target.
        mOwnGraphics.reset(graphics.Clone());
    } catch (const std::exception&) {
        mOwnGraphics.reset();
        mOwnClip = Zest::Rect();
        return false;
    }
    // Kept because SetClipRect(nullptr) must return to this clip and not to the full surface.
    mOwnClip = graphics.GetClipRect();
    return true;
}

// Looked up anew for each operation, so a new render target between Begin and End redirects a
// batch that has no Graphics of its own. The result may be null, which the callers treat as
// nothing to do.
Zest::Graphics* SpriteBatchImpl::CurrentContext() const
{
    if (mOwnGraphics != nullptr)
        return mOwnGraphics.get();
    RenderTargetImpl* target = mDevice != nullptr ? mDevice->GetCurrentTarget() : nullptr;
    return target != nullptr ? target->GetGraphics() : nullptr;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::Begin()
{
    if (mBeginCount == INT_MAX)
        return E_WRONG_STATE;
    // Only the outermost Begin resets filtering and draw mode; a nested one keeps what the outer
    // code has set. Colour, translation and clip are carried over in both cases.
    if (mBeginCount++ == 0) {
        if (Zest::Graphics* g = CurrentContext()) {
            g->SetBilinear(false);
            g->SetNearestStretch(true);
            g->SetDrawMode(Zest::Graphics::DRAWMODE_NORMAL);
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::End()
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    // After two Begins and one End the count is 1 and drawing is still allowed. End restores no
    // state; that takes SaveState and RestoreState.
    --mBeginCount;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SetTintImages(BOOL tint)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    // Without a context the setting is dropped, not remembered for a later target, and the call
    // still succeeds. The other setters do the same.
    if (Zest::Graphics* g = CurrentContext())
        g->SetTintImages(tint != FALSE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SetColor(DWORD argb)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (Zest::Graphics* g = CurrentContext())
        g->SetColor(FromArgb(argb));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SetBilinear(BOOL bilinear)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (Zest::Graphics* g = CurrentContext()) {
        // The two framework switches are kept opposite to each other, as Begin also leaves them.
        g->SetNearestStretch(bilinear == FALSE);
        g->SetBilinear(bilinear != FALSE);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SetDrawMode(int mode)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (mode != DRAW_MODE_NORMAL && mode != DRAW_MODE_ADDITIVE)
        return E_BAD_ARGUMENT;
    // The value is passed on unconverted and GetDrawMode compares it unconverted, so the DRAW_MODE
    // constants must stay equal to the framework's.
    if (Zest::Graphics* g = CurrentContext())
        g->SetDrawMode(mode);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::Translate(float x, float y)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    // A translation that is not a number would poison every later position.
    if (!std::isfinite(x) || !std::isfinite(y))
        return E_BAD_ARGUMENT;
    // This adds to the translation already in force and does not replace it.
    if (Zest::Graphics* g = CurrentContext())
        g->TranslateF(x, y);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SetClipRect(const Layout::Graphics::Rect* rect)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    Zest::Graphics* g = CurrentContext();
    if (g == nullptr)
        return S_OK;
    // A rectangle can only narrow the present clip: setting A and then B leaves their overlap.
    // Null is the way to widen it again.
    if (rect != nullptr) {
        const Zest::Rect r = ToZestRect(*rect);
        // An empty or reversed rectangle becomes a clip of size 0, which hides all later drawing,
        // so no negative size reaches the framework.
        if (HasArea(r))
            g->IntersectClipRect(r.mX, r.mY, r.mWidth, r.mHeight);
        else
            g->IntersectClipRect(r.mX, r.mY, 0, 0);
        return S_OK;
    }
    g->ResetClipRect();
    if (mOwnGraphics != nullptr) {
        // The remembered clip is in target coordinates: intersect it with the translation off.
        // x + -x is exactly 0 and 0 + x exactly x, so the translation comes back unchanged.
        const float tx = g->GetTransX();
        const float ty = g->GetTransY();
        g->TranslateF(-tx, -ty);
        g->ClipToRect(mOwnClip);
        g->TranslateF(tx, ty);
    }
    return S_OK;
}

BOOL STDMETHODCALLTYPE SpriteBatchImpl::GetTintImages()
{
    Zest::Graphics* g = CurrentContext();
    return g != nullptr && g->GetTintImages();
}

DWORD STDMETHODCALLTYPE SpriteBatchImpl::GetColor()
{
    Zest::Graphics* g = CurrentContext();
    return g != nullptr ? g->GetColor().ToInt() : 0;
}

BOOL STDMETHODCALLTYPE SpriteBatchImpl::GetBilinear()
{
    Zest::Graphics* g = CurrentContext();
    return g != nullptr && g->GetBilinear();
}

int STDMETHODCALLTYPE SpriteBatchImpl::GetDrawMode()
{
    Zest::Graphics* g = CurrentContext();
    if (g == nullptr)
        return DRAW_MODE_NORMAL;
    const int mode = g->GetDrawMode();
    // An attached Graphics may carry a mode the interface cannot express. It is then really
    // switched to normal, so that the answer matches what the next draw does; this getter can
    // therefore change state.
    if (mode != DRAW_MODE_NORMAL && mode != DRAW_MODE_ADDITIVE) {
        g->SetDrawMode(DRAW_MODE_NORMAL);
        return DRAW_MODE_NORMAL;
    }
    return mode;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::GetTranslation(float* x, float* y)
{
    // Either pointer may be null to skip that half, but not both.
    if (x == nullptr && y == nullptr)
        return E_BAD_ARGUMENT;
    Zest::Graphics* g = CurrentContext();
    if (x != nullptr)
        *x = g != nullptr ? g->GetTransX() : 0.0f;
    if (y != nullptr)
        *y = g != nullptr ? g->GetTransY() : 0.0f;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::GetClipRect(Layout::Graphics::Rect* out)
{
    if (out == nullptr)
        return E_BAD_ARGUMENT;
    Zest::Rect clip;
    if (Zest::Graphics* g = CurrentContext())
        clip = g->GetClipRect();
    out->left = clip.mX;
    out->top = clip.mY;
    // Back from size to edges: x 5 with width 20 gives a right edge of 25, cut to the int range if
    // the sum exceeds it.
    out->right = ClampToInt(int64_t(clip.mX) + clip.mWidth);
    out->bottom = ClampToInt(int64_t(clip.mY) + clip.mHeight);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::SaveState()
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (mSavedStateCount == INT_MAX)
        return E_OUT_OF_MEMORY;
    HRESULT result = Guarded([&]() -> HRESULT {
        if (Zest::Graphics* g = CurrentContext())
            g->SaveState();
        return S_OK;
    });
    // Counted with or without a context, so that every save can be restored.
    if (result == S_OK)
        ++mSavedStateCount;
    return result;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::RestoreState()
{
    // Saves are counted apart from Begins, so a state saved in one Begin and End pair can be
    // restored in a later one.
    if (mBeginCount == 0 || mSavedStateCount == 0)
        return E_WRONG_STATE;
    // Save and restore each act on the context current at that moment, so a pair should enclose no
    // change of render target.
    if (Zest::Graphics* g = CurrentContext())
        g->RestoreState();
    --mSavedStateCount;
    return S_OK;
}

// A null return has two meanings, told apart by *result: an error code for a texture that is not
// accepted, or S_OK for a valid texture that has no image. *foreign marks one that names this
// device but is not a TextureImpl.
Zest::MemoryImage* SpriteBatchImpl::CheckTexture(ITexture* texture, HRESULT* result, bool* foreign)
{
    *foreign = false;
    *result = S_OK;
    if (texture == nullptr || mDevice == nullptr || !mDevice->IsThisDevice(texture->GetDevice())) {
        *result = E_BAD_ARGUMENT;
        return nullptr;
    }
    TextureImpl* own = dynamic_cast<TextureImpl*>(texture);
    if (own == nullptr) {
        *foreign = true;
        *result = E_BAD_ARGUMENT;
        return nullptr;
    }
    return own->GetImage();
}

// S_OK means image and context are both there, and S_FALSE means the call is valid but has nothing
// to draw; callers turn the latter into S_OK. *g is not written on the early returns, so callers
// start it at null.
HRESULT SpriteBatchImpl::ImageDrawTarget(ITexture* texture, bool foreignDrawsNothing, Zest::MemoryImage** image,
                                         Zest::Graphics** g)
{
    HRESULT result;
    bool foreign;
    *image = CheckTexture(texture, &result, &foreign);
    if (foreign && foreignDrawsNothing)
        return S_FALSE;
    if (result != S_OK)
        return result;
    *g = CurrentContext();
    return *g != nullptr && *image != nullptr ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::DrawImage(ITexture* texture, const Layout::Graphics::Rect* src,
                                                     const Layout::Graphics::Rect* dst)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (dst == nullptr)
        return E_BAD_ARGUMENT;
    Zest::MemoryImage* image = nullptr;
    Zest::Graphics* g = nullptr;
    const HRESULT target = ImageDrawTarget(texture, false, &image, &g);
    if (target != S_OK)
        return target == S_FALSE ? S_OK : target;
    return Guarded([&]() -> HRESULT {
        const Zest::Rect bounds = image->GetBounds();
        const Zest::Rect d = ToZestRect(*dst);
        // Without a source rectangle the whole image is fitted to the destination.
        if (src == nullptr) {
            if (HasArea(d) && HasArea(bounds))
                g->DrawImageStretched(image, d, bounds);
            return S_OK;
        }
        const Zest::Rect s = ToZestRect(*src);
        if (!HasArea(s) || !HasArea(d))
            return S_OK;
        // Layout data may name pixels beyond the image: only what lies inside is read.
        const Zest::Rect c = s.Intersection(bounds);
        if (!HasArea(c))
            return S_OK;
        // Equal sizes need no scaling, so the cut part just shifts the position. A source from x
        // -4, 20 wide, drawn at 100, loses 4 columns and its remaining 16 start at 104.
        if (s.mWidth == d.mWidth && s.mHeight == d.mHeight) {
            g->DrawImageRegion(image, ClampToInt(int64_t(d.mX) + c.mX - s.mX), ClampToInt(int64_t(d.mY) + c.mY - s.mY),
                               c);
            return S_OK;
        }
        Zest::Rect dest = d;
        // The destination shrinks in proportion to the source. If 40 source columns are asked for
        // from an image 30 wide and drawn at 100 with width 80, the right edge becomes 100 + 30 *
        // 80 / 40 = 160. Both edges are scaled from the same origin, so their rounding does not
        // add up.
        if (c != s) {
            const int left = ScaleEdge(d.mX, d.mWidth, s.mWidth, int64_t(c.mX) - s.mX);
            const int right = ScaleEdge(d.mX, d.mWidth, s.mWidth, int64_t(c.mX) + c.mWidth - s.mX);
            const int top = ScaleEdge(d.mY, d.mHeight, s.mHeight, int64_t(c.mY) - s.mY);
            const int bottom = ScaleEdge(d.mY, d.mHeight, s.mHeight, int64_t(c.mY) + c.mHeight - s.mY);
            dest = Zest::Rect(left, top, ClampToInt(int64_t(right) - left), ClampToInt(int64_t(bottom) - top));
            // A thin remainder can round away: 1 of 10 columns drawn into 4 pixels is 0.4, and
            // both edges fall on the same pixel.
            if (!HasArea(dest))
                return S_OK;
        }
        g->DrawImageStretched(image, dest, c);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::DrawImageAt(ITexture* texture, int x, int y)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    Zest::MemoryImage* image = nullptr;
    Zest::Graphics* g = nullptr;
    // Here a texture of another class on this device draws nothing and succeeds; the other image
    // calls pass false and report E_BAD_ARGUMENT.
    const HRESULT target = ImageDrawTarget(texture, true, &image, &g);
    if (target != S_OK)
        return target == S_FALSE ? S_OK : target;
    return Guarded([&]() -> HRESULT {
        g->DrawImage(image, x, y);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::DrawImageRotated(ITexture* texture, const Layout::Graphics::Rect* src,
                                                            float x, float y, float centerX, float centerY,
                                                            float angle)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    Zest::MemoryImage* image = nullptr;
    Zest::Graphics* g = nullptr;
    const HRESULT target = ImageDrawTarget(texture, false, &image, &g);
    // S_FALSE is not a failure, so it gets past this test. The numbers are checked first, and an
    // infinite angle is refused even when there is nothing to draw on.
    if (FAILED(target))
        return target;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(centerX) || !std::isfinite(centerY) ||
        !std::isfinite(angle))
        return E_BAD_ARGUMENT;
    if (target == S_FALSE)
        return S_OK;
    return Guarded([&]() -> HRESULT {
        const Zest::Rect s = src != nullptr ? ToZestRect(*src) : image->GetBounds();
        if (!HasArea(s))
            return S_OK;
        const Zest::Rect c = s.Intersection(image->GetBounds());
        if (!HasArea(c))
            return S_OK;
        // A cut source keeps the pivot where it was on the screen.
        const float dx = static_cast<float>(int64_t(c.mX) - s.mX);
        const float dy = static_cast<float>(int64_t(c.mY) - s.mY);
        // With a source starting at -3, x 50 and centerX 8, dx is 3: the image is drawn at 53 with
        // its centre at 5, and the pivot stays at 58.
        g->DrawImageRotated(image, x + dx, y + dy, angle, centerX - dx, centerY - dy, &c);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::DrawImageBox(ITexture* texture, const Layout::Graphics::Rect* src,
                                                        const Layout::Graphics::Rect* dst,
                                                        const Layout::Graphics::Rect* insets)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (dst == nullptr)
        return E_BAD_ARGUMENT;
    Zest::MemoryImage* image = nullptr;
    Zest::Graphics* g = nullptr;
    const HRESULT target = ImageDrawTarget(texture, false, &image, &g);
    if (target != S_OK)
        return target == S_FALSE ? S_OK : target;
    return Guarded([&]() -> HRESULT {
        const Zest::Rect s = src != nullptr ? ToZestRect(*src) : image->GetBounds();
        const Zest::Rect c = s.Intersection(image->GetBounds());
        const Zest::Rect d = ToZestRect(*dst);
        if (!HasArea(c) || !HasArea(d))
            return S_OK;
        // Without insets the borders are a third each, rounded down: a width of 10 gives 3 and 3
        // with 4 in the middle. The thirds are taken from the part inside the image, not from the
        // rectangle asked for.
        int left = c.mWidth / 3, right = c.mWidth / 3, top = c.mHeight / 3, bottom = c.mHeight / 3;
        if (insets != nullptr) {
            // Negative widths would read as the framework's "a third" marker.
            left = insets->left > 0 ? insets->left : 0;
            top = insets->top > 0 ? insets->top : 0;
            right = insets->right > 0 ? insets->right : 0;
            bottom = insets->bottom > 0 ? insets->bottom : 0;
        }
        // The insets are four border widths, not edges, and this call takes them as left, right,
        // top, bottom, unlike the order of the fields in Rect.
        g->DrawImageTiledBox(c, d, image, left, right, top, bottom);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::DrawString(BSTR text, IFont* font, int x, int y)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (text == nullptr || font == nullptr || mDevice == nullptr || !mDevice->IsThisDevice(font->GetDevice()))
        return E_BAD_ARGUMENT;
    DeviceFont* own = dynamic_cast<DeviceFont*>(font);
    if (own == nullptr)
        return E_BAD_ARGUMENT;
    Zest::Graphics* g = CurrentContext();
    Zest::Font* frameworkFont = own->GetFrameworkFont();
    // A font with nothing behind it succeeds without drawing, like an empty texture.
    if (g == nullptr || frameworkFont == nullptr)
        return S_OK;
    return Guarded([&]() -> HRESULT {
        // The font stays selected on the context after the call. The text conversion is inside the
        // guard as well, since it may need memory.
        g->SetFont(frameworkFont);
        g->DrawString(ZestCommon::BStrToWString(text), x, y);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::FillRect(const Layout::Graphics::Rect* rect)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    if (rect == nullptr)
        return E_BAD_ARGUMENT;
    Zest::Graphics* g = CurrentContext();
    if (g == nullptr)
        return S_OK;
    const Zest::Rect r = ToZestRect(*rect);
    if (!HasArea(r))
        return S_OK;
    return Guarded([&]() -> HRESULT {
        // Filled with the context's current colour and draw mode.
        g->FillRect(r);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE SpriteBatchImpl::FillRectXYWH(int x, int y, int width, int height)
{
    if (mBeginCount == 0)
        return E_WRONG_STATE;
    Zest::Graphics* g = CurrentContext();
    // Sizes arrive directly here, so no edge subtraction or clamping is needed; zero or negative
    // ones draw nothing and are not an error.
    if (g == nullptr || width <= 0 || height <= 0)
        return S_OK;
    return Guarded([&]() -> HRESULT {
        g->FillRect(x, y, width, height);
        return S_OK;
    });
}
