#pragma once
// The image loader the application owns. It knows no format until decoders are registered
// with it, so every look-up yields nothing.
#include <cstdint>
#include <string>

namespace ImageLib {

class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image() { delete[] mBits; }

    int mWidth = 0;
    int mHeight = 0;
    uint32_t* mBits = nullptr;  // width x height ARGB words, owned
};

class ImageManager {
public:
    ImageManager() = default;
    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;
    virtual ~ImageManager() = default;

    // The caller owns the result; none when the file cannot be read.
    Image* GetImage(const std::string& fileName, bool lookForAlpha)
    {
        (void)fileName;
        (void)lookForAlpha;
        return nullptr;
    }
};

}  // namespace ImageLib
