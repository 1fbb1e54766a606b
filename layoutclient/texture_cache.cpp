#include "layoutclient/texture_cache.h"

#include <windows.h>

#include <new>
#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"
#include "framework/zest_app.h"

namespace {

// The framework opens images by narrow name, which Windows reads in the ANSI code page. A name
// that page cannot spell exactly is refused rather than turned into some other file's name.
bool ToAnsiPath(const std::wstring& path, std::string* out)
{
    out->clear();
    if (path.empty())
        return false;
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, &usedDefault);
    if (size <= 0 || usedDefault)
        return false;
    std::vector<char> buffer(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()), buffer.data(),
                            size, nullptr, &usedDefault) != size ||
        usedDefault)
        return false;
    out->assign(buffer.data(), buffer.size());
    return true;
}

}  // namespace

std::wstring TextureCache::KeyFor(const std::wstring& fileName)
{
    return ZestCommon::ToUpper(ZestCommon::GetFullPath(fileName));
}

Layout::Graphics::ITexture* TextureCache::Load(Zest::ZestAppBase* app, GraphicsDeviceImpl* device,
                                               const std::wstring& fileName)
{
    if (app == nullptr || device == nullptr || fileName.empty())
        return nullptr;
    try {
        const std::wstring key = KeyFor(fileName);
        auto found = mTextures.find(key);
        if (found != mTextures.end()) {
            found->second->AddRef();
            return found->second.Get();
        }
        std::string narrowKey;
        if (!ToAnsiPath(key, &narrowKey))
            return nullptr;
        Zest::SharedImageHandle image = app->GetSharedImage(narrowKey, "", nullptr);
        if (image.GetMemoryImage() == nullptr)
            return nullptr;
        ZestCommon::InterfacePtr<TextureImpl> texture;
        texture.Set(new TextureImpl(device, app));
        texture->ShareImage(image);
        mTextures[key] = texture;
        return texture.Detach();
    } catch (const std::exception&) {
        // Out of memory: the library hears of it as an image that cannot be read.
        return nullptr;
    }
}
