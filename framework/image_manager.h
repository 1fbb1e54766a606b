#pragma once
// The image loader the application owns: finds a picture by name among the supported formats
// and decodes it into 32-bit ARGB words, optionally taking the alpha from a companion picture.
#include <cstdint>
#include <string>

namespace ImageLib {

// Decoded pictures larger than this are refused before anything is allocated
// (64 MiB of pixels; the screens need a small fraction of it).
constexpr int64_t kMaxImagePixels = int64_t(1) << 24;

// True for a size a decoder may allocate: both sides positive, the product within the cap.
bool IsAcceptableSize(int64_t width, int64_t height);

class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image() { delete[] mBits; }

    int mWidth = 0;
    int mHeight = 0;
    uint32_t* mBits = nullptr;  // width x height ARGB words, rows top to bottom, owned
};

// A new image of the given size with every pixel 0; none when the size is not acceptable.
Image* CreateImage(int width, int height);
// The same with the pixels left as they are: for decoders that write every row.
Image* CreateImageUncleared(int width, int height);

// A format installed from outside the framework (PNG).
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // None when the file is missing or not readable in this format; the caller owns the result.
    virtual Image* Decode(const std::string& path) = 0;
};

class PNGDecoder : public ImageDecoder {
public:
    Image* Decode(const std::string& path) override;
};

// Each gives none when the file is missing or not readable in that format.
Image* LoadGIF(const std::string& path);
Image* LoadJPEG(const std::string& path);
// None unless the codec library has been loaded (LoadJPEG2000Codec) and offers what is needed.
Image* LoadJPEG2000(const std::string& path);

// The process-wide JPEG 2000 codec: "j2k-codec.dll" from the given folder. False when it is
// absent (JPEG 2000 is then unavailable). A second load replaces the first.
bool LoadJPEG2000Codec(const std::string& folder);
void FreeJPEG2000Codec();
bool IsJPEG2000CodecLoaded();
// Maps the folder's codec library on a thread of its own and keeps it mapped, so that a later
// LoadJPEG2000Codec from that folder is only a count; the codec state is not touched.
void PreloadJPEG2000Codec(const std::string& folder);
// Until the last preload has finished.
void WaitForJPEG2000Preload();

class ImageManager {
public:
    ImageManager() = default;
    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;
    virtual ~ImageManager();

    // Takes ownership; replaces (and frees) the decoder registered before.
    void SetPNGDecoder(ImageDecoder* decoder);
    ImageDecoder* GetPNGDecoder() const { return mPNGDecoder; }

    // The first readable file among the supported extensions of the name (or only the
    // extension the name carries). The caller owns the result; none when nothing is readable.
    Image* GetImage(const std::string& fileName, bool lookForAlpha);

private:
    Image* FindImage(const std::string& fileName);

    ImageDecoder* mPNGDecoder = nullptr;
};

}  // namespace ImageLib
