// JPEG through libjpeg. Its errors leave by longjmp, so the decoding frame holds nothing with a
// destructor: only plain pointers that the error path frees itself.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "framework/image_manager.h"

namespace ImageLib {

namespace {

// Progressive files can ask for very many scans, each a full pass over the picture; encoders
// write about ten. The budget bounds the passes of large pictures further.
constexpr int kMaxScans = 40;
constexpr int64_t kMaxScanPixels = int64_t(16) * kMaxImagePixels;
// Huffman coding spends at least one bit on every block's DC value: a file claiming more blocks
// than its bits leaves the rest to be filled in, and a few kilobytes would claim the largest picture.
constexpr int64_t kBlocksPerByte = 8;
constexpr int64_t kBlockSlack = 4096;
// Working memory for a progressive picture's coefficients at the largest accepted size.
constexpr long kMaxWorkingMemory = 160L * 1024 * 1024;

struct JpegErrorManager {
    jpeg_error_mgr mManager;
    jmp_buf mJump;
};

// Messages go nowhere: a picture that cannot be read simply is not shown.
void DiscardMessage(j_common_ptr) {}

void ErrorExit(j_common_ptr info)
{
    (*info->err->output_message)(info);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->mJump, 1);
}

void LimitScans(j_common_ptr info)
{
    if (info->is_decompressor) {
        j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
        const int64_t pixels = int64_t(decompress->image_width) * decompress->image_height;
        if (decompress->input_scan_number > kMaxScans ||
            int64_t(decompress->input_scan_number) * pixels > kMaxScanPixels) {
            info->err->msg_code = JERR_NOT_COMPILED;
            (*info->err->error_exit)(info);
        }
    }
}

Image* DecodeJPEG(FILE* file, int64_t fileBytes)
{
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    Image* volatile image = nullptr;

    info.err = jpeg_std_error(&errors.mManager);
    errors.mManager.error_exit = ErrorExit;
    errors.mManager.output_message = DiscardMessage;
    if (setjmp(errors.mJump) != 0) {
        jpeg_destroy_decompress(&info);
        delete image;
        return nullptr;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxWorkingMemory;
    progress.progress_monitor = LimitScans;
    info.progress = &progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += int64_t(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;
    if (!IsAcceptableSize(info.image_width, info.image_height) ||
        (!info.arith_code && blocks > kBlocksPerByte * fileBytes + kBlockSlack)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // Colour pictures are decoded straight into the image's rows in its pixel order (little-endian
    // BGRA is ARGB words, the filler byte 0xFF); grey and four-channel pictures are converted.
    const bool direct = info.num_components == 3 || info.jpeg_color_space == JCS_GRAYSCALE;
    if (direct)
        info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    if ((components != 1 && components < 3) || !IsAcceptableSize(width, height)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    image = CreateImageUncleared(width, height);
    if (image == nullptr) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    if (direct) {
        JSAMPROW rows[8];
        while (info.output_scanline < info.output_height) {
            const JDIMENSION first = info.output_scanline;
            int n = 0;
            for (; n < 8 && first + static_cast<JDIMENSION>(n) < info.output_height; ++n)
                rows[n] = reinterpret_cast<JSAMPROW>(image->mBits + (static_cast<size_t>(first) + n) * width);
            if (jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n)) == 0)
                break;
        }
    } else {
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(width * components), 1);
        while (info.output_scanline < info.output_height) {
            uint32_t* out = image->mBits + static_cast<size_t>(info.output_scanline) * width;
            if (jpeg_read_scanlines(&info, row, 1) != 1)
                break;
            const JSAMPLE* in = row[0];
            if (components == 1) {
                for (int x = 0; x < width; ++x)
                    out[x] = 0xFF000000u | uint32_t(in[x]) * 0x010101u;
            } else {
                for (int x = 0; x < width; ++x, in += components)
                    out[x] = 0xFF000000u | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
            }
        }
    }
    // Rows a stopped decoder never wrote are cleared, not left as they were allocated.
    const size_t written = static_cast<size_t>(info.output_scanline) * width;
    std::fill(image->mBits + written, image->mBits + static_cast<size_t>(width) * height, 0u);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

}  // namespace

Image* LoadJPEG(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        std::rewind(file);
    }
    Image* image = size >= 0 ? DecodeJPEG(file, size) : nullptr;
    std::fclose(file);
    return image;
}

}  // namespace ImageLib
