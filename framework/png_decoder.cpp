// PNG through libpng. Its errors leave by longjmp, so the decoding frame holds nothing with a
// destructor: only plain pointers that the error path frees itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <png.h>

#include "framework/image_manager.h"

namespace ImageLib {

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
// Deflate expands at most about 1032 to 1: a picture whose rows the file cannot fill is refused before
// libpng allocates its row buffers (a 16-bit row of the widest picture is 128 MB).
constexpr int64_t kMaxInflation = 1040;
constexpr int64_t kInflationSlack = 64 * 1024;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;
constexpr png_alloc_size_t kMaxAllocation = 256 * 1024 * 1024;

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// libpng allocates a chunk whole as its length claims, whatever the chunk limit says: every
// request beyond what the file could need fails instead (libpng then fails the picture).
void* PngAllocate(png_structp png, png_alloc_size_t size)
{
    const png_alloc_size_t most = *static_cast<const png_alloc_size_t*>(png_get_mem_ptr(png));
    return size <= most ? std::malloc(size) : nullptr;
}
void PngRelease(png_structp, png_voidp block) { std::free(block); }

int64_t FileBytes(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::rewind(file);
    return size;
}

Image* DecodePNG(FILE* file)
{
    const int64_t fileBytes = FileBytes(file);
    if (fileBytes < 0)
        return nullptr;
    // Rows of a picture the file can fill, at 64 bits a pixel, or a chunk within its limit.
    int64_t most = 8 * (kMaxInflation * fileBytes + kInflationSlack);
    if (most < int64_t(kMaxChunkBytes) + 4096)
        most = int64_t(kMaxChunkBytes) + 4096;
    png_alloc_size_t largest = most < int64_t(kMaxAllocation) ? png_alloc_size_t(most) : kMaxAllocation;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, &largest,
                                               PngAllocate, PngRelease);
    if (png == nullptr)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    Image* volatile image = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] rows;
        delete image;
        return nullptr;
    }
    // Sizes beyond what the decoder accepts fail in the header, before any row is allocated; a
    // chunk (text, profile) is allocated whole as its length claims, so that is bounded too.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImagePixels), static_cast<png_uint_32>(kMaxImagePixels));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int64_t bitsPerPixel = int64_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
    const int64_t rawBytes = int64_t(height) * (1 + (int64_t(width) * bitsPerPixel + 7) / 8);
    if (!IsAcceptableSize(width, height) || rawBytes > kMaxInflation * fileBytes + kInflationSlack) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // Every pixel arrives as one little-endian ARGB word.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    image = CreateImage(static_cast<int>(width), static_cast<int>(height));
    rows = new (std::nothrow) png_bytep[height];
    if (image == nullptr || rows == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] rows;
        delete image;
        return nullptr;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(image->mBits + static_cast<size_t>(y) * width);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] rows;
    return image;
}

}  // namespace

Image* PNGDecoder::Decode(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    Image* image = DecodePNG(file);
    std::fclose(file);
    return image;
}

}  // namespace ImageLib
