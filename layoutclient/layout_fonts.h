#pragma once
// The fonts layouts name: bitmap fonts beside the layout (a binary font file, else a description
// text) and system fonts written inline ("!sys:Face:12,bold"), each wrapped for the library once
// per screen handler. A system font itself (with its measures and kept renderings) is made once
// per process and shared by the screens that name it, until the system's fonts change.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/com_support.h"
#include "framework/font.h"
#include "layoutclient/graphics_device.h"
#include "pallon/graphics.h"

namespace Zest {
class ZestAppBase;
}

class FontImpl : public Layout::Graphics::IFont, public DeviceFont, public ZestCommon::UnknownImpl {
public:
    // Takes over the font (may be null: every measure is then 0). Neither the owner nor the
    // device is counted.
    FontImpl(Zest::Font* font, void* owner, GraphicsDeviceImpl* device);
    // Shares the font with whoever else holds it.
    FontImpl(std::shared_ptr<Zest::Font> font, void* owner, GraphicsDeviceImpl* device);
    ~FontImpl() override;

    ZEST_INTERFACE_MAP_BEGIN(FontImpl)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_IFont, Layout::Graphics::IFont)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::Graphics::IDevice* STDMETHODCALLTYPE GetDevice() override;
    int STDMETHODCALLTYPE GetAscent() override;
    int STDMETHODCALLTYPE GetHeight() override;
    int STDMETHODCALLTYPE GetLineSpacing() override;
    int STDMETHODCALLTYPE GetLineSpacingOffset() override;
    int STDMETHODCALLTYPE StringWidth(BSTR text) override;
    int STDMETHODCALLTYPE CharWidth(wchar_t c) override;
    int STDMETHODCALLTYPE CharWidthKern(wchar_t c, wchar_t previous) override;

    Zest::Font* GetFrameworkFont() override { return mFont.get(); }
    void* GetOwner() const { return mOwner; }

private:
    std::shared_ptr<Zest::Font> mFont;
    void* mOwner;
    GraphicsDeviceImpl* mDevice;
};

// The screen handler's fonts by (folder, name); entries live until Clear.
class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // A new reference for the caller, or null when the font cannot be found or read (nothing is
    // then remembered).
    Layout::Graphics::IFont* Load(Zest::ZestAppBase* app, void* owner, GraphicsDeviceImpl* device,
                                  const std::wstring& folder, const std::wstring& name);
    void Clear() { mFonts.clear(); }
    size_t Size() const { return mFonts.size(); }

    // "Face:points[,bold][,italic][,underline]" as a system font with one reference for the
    // caller, or null.
    static FontImpl* CreateSystemFont(void* owner, GraphicsDeviceImpl* device, const std::wstring& systemName);
    // The shared system fonts are let go (the fonts held by live caches stay with them); later
    // loads make them anew. For a change of the system's fonts (WM_FONTCHANGE).
    static void ForgetSharedSystemFonts();
    static size_t SharedSystemFontCount();

private:
    std::map<std::pair<std::wstring, std::wstring>, ZestCommon::InterfacePtr<FontImpl>> mFonts;
};
