// JPEG decoding into an image against libjpeg-turbo alone decoding the same file into a BGRA
// buffer, interleaved in one run (opening the file included in both).
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/jpeg_bench.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "framework/image_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WritePicture(const std::string& path, int w, int h)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 rng(5);
    std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        // A photo-like picture: gradients with some noise.
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<JSAMPLE>((x * 255 / w + rng() % 24) & 0xFF);
            row[x * 3 + 1] = static_cast<JSAMPLE>((y * 255 / h + rng() % 24) & 0xFF);
            row[x * 3 + 2] = static_cast<JSAMPLE>(((x + y) * 128 / (w + h) + rng() % 24) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return true;
}

// The reference: the library's own fastest route into 32-bit pixels, into a new buffer as a decoded
// picture needs one.
bool DecodeAlone(const std::string& path, std::unique_ptr<uint32_t[]>& pixels)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    if (!pixels)
        pixels.reset(new uint32_t[static_cast<size_t>(info.output_width) * info.output_height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(pixels.get() + size_t(info.output_scanline) * info.output_width)};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

double Millis(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main()
{
    const std::string path = "jpeg_bench.jpg";
    if (!WritePicture(path, 1024, 768)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    std::unique_ptr<uint32_t[]> reference, reused;
    std::vector<double> ours, alone, warm, ratios;
    for (int round = 0; round < 41; ++round) {
        auto t0 = Clock::now();
        std::unique_ptr<ImageLib::Image> image(ImageLib::LoadJPEG(path));
        auto t1 = Clock::now();
        DecodeAlone(path, reference);
        auto t2 = Clock::now();
        reference.reset();
        DecodeAlone(path, reused);
        auto t3 = Clock::now();
        if (!image)
            return 1;
        if (round == 0)
            continue;  // warm-up
        ours.push_back(Millis(t0, t1));
        alone.push_back(Millis(t1, t2));
        warm.push_back(Millis(t2, t3));
        ratios.push_back(ours.back() / alone.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("JPEG 1024x768, median of %zu interleaved rounds\n", ours.size());
    std::printf("  LoadJPEG into an image          %7.2f ms\n", median(ours));
    std::printf("  libjpeg-turbo alone into BGRA   %7.2f ms (a new buffer each time, as a picture needs)\n",
                median(alone));
    std::printf("  the same into one reused buffer %7.2f ms (no first touch of new memory)\n", median(warm));
    std::printf("  ratio (median of per-round)     %7.3f\n", median(ratios));
    std::remove(path.c_str());
    return 0;
}
