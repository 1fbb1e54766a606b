// PNG through libpng. Its errors leave by longjmp, so the decoding frame holds nothing with a
// destructor: only plain pointers that the error path frees itself.
#include <cstdio>
#include <new>

#include <png.h>

#include "framework/image_manager.h"

namespace ImageLib {

namespace {

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

Image* DecodePNG(FILE* file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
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
    // Sizes beyond what the decoder accepts fail in the header, before any row is allocated.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImagePixels), static_cast<png_uint_32>(kMaxImagePixels));
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!IsAcceptableSize(width, height)) {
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
