#pragma once
// The screen handler's textures by image file: each file is decoded once per handler (and shared
// through the framework's shared-image table), and every request for it gets the same texture.
#include <map>
#include <string>

#include "common/com_support.h"
#include "layoutclient/graphics_device.h"

namespace Zest {
class ZestAppBase;
}

class TextureCache {
public:
    TextureCache() = default;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The texture of the image file (relative names against the working directory, letters in
    // any case): a new reference for the caller, or null when the image cannot be read. Such a
    // name is not remembered, so a later request tries again.
    Layout::Graphics::ITexture* Load(Zest::ZestAppBase* app, GraphicsDeviceImpl* device, const std::wstring& fileName);
    // Releases the cache's references.
    void Clear() { mTextures.clear(); }
    size_t Size() const { return mTextures.size(); }

    // The key a file name is cached under: the full path in upper case.
    static std::wstring KeyFor(const std::wstring& fileName);

private:
    std::map<std::wstring, ZestCommon::InterfacePtr<TextureImpl>> mTextures;
};
