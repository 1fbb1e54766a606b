#pragma once
// The layout library's drawing device on the framework's software drawing: the device, its
// render targets (off-screen images), textures (shared or private images) and sprite batches
// (a drawing context with the library's state rules).
//
// Batches, textures and render targets point at their device without counting it (the device
// counts its current render target, which would otherwise make a cycle): the screen handler keeps
// the device until the library has released everything it was given.
#include <windows.h>

#include <memory>

#include "common/com_support.h"
#include "framework/app_services.h"
#include "framework/graphics.h"
#include "pallon/graphics.h"

namespace Zest {
class ZestAppBase;
class DDImage;
class MemoryImage;
class Font;
}  // namespace Zest

class RenderTargetImpl;

// What a sprite batch needs of the client's own layout fonts: the font class the font loader
// hands out derives from this besides Layout::Graphics::IFont.
class DeviceFont {
public:
    // May be null (a font that has nothing loaded draws nothing).
    virtual Zest::Font* GetFrameworkFont() = 0;

protected:
    ~DeviceFont() = default;
};

class GraphicsDeviceImpl : public Layout::Graphics::IDevice, public ZestCommon::UnknownImpl {
public:
    explicit GraphicsDeviceImpl(Zest::ZestAppBase* app);
    ~GraphicsDeviceImpl() override;

    ZEST_INTERFACE_MAP_BEGIN(GraphicsDeviceImpl)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_IDevice, Layout::Graphics::IDevice)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    HRESULT STDMETHODCALLTYPE CreateSpriteBatch(Layout::Graphics::ISpriteBatch** out) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(int width, int height, Layout::Graphics::IRenderTarget** out) override;
    HRESULT STDMETHODCALLTYPE CreateTexture(int format, int width, int height,
                                            Layout::Graphics::ITexture** out) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(int index, Layout::Graphics::IRenderTarget* target) override;
    Layout::Graphics::IRenderTarget* STDMETHODCALLTYPE GetRenderTarget(int index) override;
    HRESULT STDMETHODCALLTYPE Clear(int count, const Layout::Graphics::Rect* rects, DWORD flags, DWORD argb) override;

    Zest::ZestAppBase* GetApp() const { return mApp; }
    // The render target drawing goes to; null: the screen.
    RenderTargetImpl* GetCurrentTarget() const { return mRenderTarget.Get(); }
    // Whether `device` (as an object's GetDevice answered it) is this device.
    bool IsThisDevice(Layout::Graphics::IDevice* device);

private:
    Zest::ZestAppBase* mApp;
    ZestCommon::InterfacePtr<RenderTargetImpl> mRenderTarget;
};

class RenderTargetImpl : public Layout::Graphics::IRenderTarget, public ZestCommon::UnknownImpl {
public:
    RenderTargetImpl(GraphicsDeviceImpl* device, Zest::ZestAppBase* app);
    ~RenderTargetImpl() override;

    ZEST_INTERFACE_MAP_BEGIN(RenderTargetImpl)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_IRenderTarget, Layout::Graphics::IRenderTarget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::Graphics::ITexture* STDMETHODCALLTYPE GetTexture() override;
    int STDMETHODCALLTYPE GetFormat() override;
    HRESULT STDMETHODCALLTYPE Reserved1() override;
    HRESULT STDMETHODCALLTYPE Reserved2() override;
    Layout::Graphics::IDevice* STDMETHODCALLTYPE GetDevice() override;

    // A new image of that size and a new drawing context over it, replacing the old ones. False
    // (no image, no context) when the pixels cannot be had.
    bool Create(int width, int height);
    Zest::DDImage* GetImage() const { return mImage.get(); }
    // Null without image.
    Zest::Graphics* GetGraphics() const { return mGraphics.get(); }

private:
    GraphicsDeviceImpl* mDevice;
    Zest::ZestAppBase* mApp;
    std::unique_ptr<Zest::DDImage> mImage;
    std::unique_ptr<Zest::Graphics> mGraphics;
};

class TextureImpl : public Layout::Graphics::ITexture, public ZestCommon::UnknownImpl {
public:
    TextureImpl(GraphicsDeviceImpl* device, Zest::ZestAppBase* app);
    ~TextureImpl() override;

    ZEST_INTERFACE_MAP_BEGIN(TextureImpl)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_ITexture, Layout::Graphics::ITexture)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    int STDMETHODCALLTYPE GetFormat() override;
    int STDMETHODCALLTYPE GetWidth() override;
    int STDMETHODCALLTYPE GetHeight() override;
    Layout::Graphics::IDevice* STDMETHODCALLTYPE GetDevice() override;
    HRESULT STDMETHODCALLTYPE Lock(DWORD flags, Layout::Graphics::LockedRect* out) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    BOOL STDMETHODCALLTYPE HasAlpha() override;

    // Shares the handle's image (a loaded image of the shared-image table).
    void ShareImage(const Zest::SharedImageHandle& handle);
    // Takes ownership of a private image (may be null).
    void OwnImage(Zest::MemoryImage* image);
    Zest::MemoryImage* GetImage() const { return mImage.GetMemoryImage(); }
    bool IsLocked() const { return mLocked; }

private:
    GraphicsDeviceImpl* mDevice;
    Zest::ZestAppBase* mApp;
    Zest::SharedImageHandle mImage;
    bool mLocked = false;
};

class SpriteBatchImpl : public Layout::Graphics::ISpriteBatch, public ZestCommon::UnknownImpl {
public:
    explicit SpriteBatchImpl(GraphicsDeviceImpl* device);
    ~SpriteBatchImpl() override;

    ZEST_INTERFACE_MAP_BEGIN(SpriteBatchImpl)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_ISpriteBatch, Layout::Graphics::ISpriteBatch)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    HRESULT STDMETHODCALLTYPE Begin() override;
    HRESULT STDMETHODCALLTYPE End() override;
    HRESULT STDMETHODCALLTYPE SetTintImages(BOOL tint) override;
    HRESULT STDMETHODCALLTYPE SetColor(DWORD argb) override;
    HRESULT STDMETHODCALLTYPE SetBilinear(BOOL bilinear) override;
    HRESULT STDMETHODCALLTYPE SetDrawMode(int mode) override;
    HRESULT STDMETHODCALLTYPE Translate(float x, float y) override;
    HRESULT STDMETHODCALLTYPE SetClipRect(const Layout::Graphics::Rect* rect) override;
    BOOL STDMETHODCALLTYPE GetTintImages() override;
    DWORD STDMETHODCALLTYPE GetColor() override;
    BOOL STDMETHODCALLTYPE GetBilinear() override;
    int STDMETHODCALLTYPE GetDrawMode() override;
    HRESULT STDMETHODCALLTYPE GetTranslation(float* x, float* y) override;
    HRESULT STDMETHODCALLTYPE GetClipRect(Layout::Graphics::Rect* out) override;
    HRESULT STDMETHODCALLTYPE SaveState() override;
    HRESULT STDMETHODCALLTYPE RestoreState() override;
    HRESULT STDMETHODCALLTYPE DrawImage(Layout::Graphics::ITexture* texture, const Layout::Graphics::Rect* src,
                                        const Layout::Graphics::Rect* dst) override;
    HRESULT STDMETHODCALLTYPE DrawImageAt(Layout::Graphics::ITexture* texture, int x, int y) override;
    HRESULT STDMETHODCALLTYPE DrawImageRotated(Layout::Graphics::ITexture* texture, const Layout::Graphics::Rect* src,
                                               float x, float y, float centerX, float centerY, float angle) override;
    HRESULT STDMETHODCALLTYPE DrawImageBox(Layout::Graphics::ITexture* texture, const Layout::Graphics::Rect* src,
                                           const Layout::Graphics::Rect* dst,
                                           const Layout::Graphics::Rect* insets) override;
    HRESULT STDMETHODCALLTYPE DrawString(BSTR text, Layout::Graphics::IFont* font, int x, int y) override;
    HRESULT STDMETHODCALLTYPE FillRect(const Layout::Graphics::Rect* rect) override;
    HRESULT STDMETHODCALLTYPE FillRectXYWH(int x, int y, int width, int height) override;

    // Draws from now on into a clone of `graphics` (the layout widget's context for one frame),
    // remembering its clip. False when the clone cannot be made.
    bool AttachGraphics(const Zest::Graphics& graphics);
    // Own context when attached, else the current render target's, else null.
    Zest::Graphics* CurrentContext() const;
    int GetBeginCount() const { return mBeginCount; }
    int GetSavedStateCount() const { return mSavedStateCount; }

private:
    // The texture's image when `texture` may be drawn by this batch; `result` says why not.
    Zest::MemoryImage* CheckTexture(Layout::Graphics::ITexture* texture, HRESULT* result, bool* foreign);
    // The texture checks of an image draw, after the Begin test: S_OK with the image and the context
    // to draw into, S_FALSE when there is nothing to draw (no context, no image, or a texture of
    // another client where that draws nothing), else the error.
    HRESULT ImageDrawTarget(Layout::Graphics::ITexture* texture, bool foreignDrawsNothing, Zest::MemoryImage** image,
                            Zest::Graphics** g);

    GraphicsDeviceImpl* mDevice;
    std::unique_ptr<Zest::Graphics> mOwnGraphics;
    Zest::Rect mOwnClip;
    int mBeginCount = 0;
    int mSavedStateCount = 0;
};
