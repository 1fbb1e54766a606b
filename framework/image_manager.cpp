/*
 * Allocates pixel buffers under a size cap and turns a picture name into a decoded image. GetImage
 * has FindImage split the name and try the decoders in a fixed order, then may merge a second
 * picture in as alpha. Failure is a null pointer throughout, and a returned image belongs to the
 * caller. The manager itself owns only its PNG decoder.
 */
#include "framework/image_manager.h"

#include <algorithm>
#include <new>

#include "common/string_util.h"

namespace ImageLib {

bool IsAcceptableSize(int64_t width, int64_t height)
{
    // Bounding each side first keeps the product within 2^48, so it cannot overflow. 4096 x 4096
    // is exactly the cap and passes; 4097 x 4096 does not.
    return width > 0 && height > 0 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
           width * height <= kMaxImagePixels;
}

Image* CreateImage(int width, int height)
{
    Image* image = CreateImageUncleared(width, height);
    if (image != nullptr)
        std::fill_n(image->mBits, static_cast<size_t>(width) * height, 0u);
    return image;
}

Image* CreateImageUncleared(int width, int height)
{
    if (!IsAcceptableSize(width, height))
        return nullptr;
    uint32_t* bits = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
    if (bits == nullptr)
        return nullptr;
    Image* image = new (std::nothrow) Image();
    if (image == nullptr) {
        // No Image owns the buffer yet, so it has to be freed by hand.
        delete[] bits;
        return nullptr;
    }
    image->mWidth = width;
    image->mHeight = height;
    image->mBits = bits;
    return image;
}

ImageManager::~ImageManager() { delete mPNGDecoder; }

void ImageManager::SetPNGDecoder(ImageDecoder* decoder)
{
    // Setting the same decoder again must not delete the one being kept.
    if (decoder == mPNGDecoder)
        return;
    delete mPNGDecoder;
    mPNGDecoder = decoder;
}

namespace {

size_t LastSeparator(const std::string& name)
{
    size_t back = name.rfind('\\');
    size_t forward = name.rfind('/');
    // npos is the largest size_t, so it would win the comparison below and has to be handled
    // first.
    if (back == std::string::npos)
        return forward;
    if (forward == std::string::npos)
        return back;
    return back > forward ? back : forward;
}

}  // namespace

Image* ImageManager::FindImage(const std::string& fileName)
{
    std::string base = fileName;
    std::string extension;
    size_t dot = fileName.rfind('.');
    size_t separator = LastSeparator(fileName);
    // A dot before the last separator belongs to a folder: "v1.2/pic" has no extension.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
        base = fileName.substr(0, dot);
        extension = ZestCommon::ToLower(fileName.substr(dot));
    }
    // Without an extension every format is tried and the first readable one wins, so pic.jpg hides
    // pic.gif. An unknown extension matches nothing.
    auto wanted = [&extension](const char* candidate) { return extension.empty() || extension == candidate; };

    if (wanted(".jpg")) {
        if (Image* image = LoadJPEG(base + ".jpg"))
            return image;
    }
    if (wanted(".gif")) {
        if (Image* image = LoadGIF(base + ".gif"))
            return image;
    }
    if (mPNGDecoder != nullptr && wanted(".png")) {
        if (Image* image = mPNGDecoder->Decode(base + ".png"))
            return image;
    }
    if (wanted(".j2k")) {
        if (Image* image = LoadJPEG2000(base + ".j2k"))
            return image;
    }
    if (wanted(".jp2")) {
        if (Image* image = LoadJPEG2000(base + ".jp2"))
            return image;
    }
    return nullptr;
}

Image* ImageManager::GetImage(const std::string& fileName, bool lookForAlpha)
{
    Image* image = FindImage(fileName);
    if (!lookForAlpha)
        return image;

    size_t separator = LastSeparator(fileName);
    std::string directory = separator == std::string::npos ? std::string() : fileName.substr(0, separator + 1);
    std::string file = separator == std::string::npos ? fileName : fileName.substr(separator + 1);
    // For "img/pic" this tries "img/_pic" and then "img/pic_". Passing false keeps a mask from
    // looking for its own mask.
    Image* alpha = GetImage(directory + "_" + file, false);
    if (alpha == nullptr)
        alpha = GetImage(fileName + "_", false);
    if (alpha == nullptr)
        return image;

    const size_t count = static_cast<size_t>(alpha->mWidth) * alpha->mHeight;
    if (image == nullptr) {
        // A mask alone: white whose coverage is the mask.
        for (size_t i = 0; i < count; ++i)
            alpha->mBits[i] = (alpha->mBits[i] << 24) | 0xFFFFFF;
        return alpha;
    }
    // The mask's lowest byte, its blue, becomes the alpha. A mask of another size is dropped and
    // the picture keeps its own alpha.
    if (image->mWidth == alpha->mWidth && image->mHeight == alpha->mHeight) {
        for (size_t i = 0; i < count; ++i)
            image->mBits[i] = (image->mBits[i] & 0xFFFFFF) | (alpha->mBits[i] << 24);
    }
    delete alpha;
    return image;
}

}  // namespace ImageLib
