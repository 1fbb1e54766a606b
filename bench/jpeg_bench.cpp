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

#include "framework/image_manager.h"
#include "framework/image_test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main()
{
    const std::string path = "jpeg_bench.jpg";
    // A photo-like picture: gradients with some noise.
    const int w = 1024, h = 768;
    // The fixed seed gives the same noise, and so the same picture, on every run, which keeps
    // results comparable.
    std::mt19937 rng(5);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // The gradient reaches 254 and the noise adds up to 23, so the sum can be 277. The
            // mask wraps that to 21, leaving some dark specks at the bright edge. Blue peaks at
            // 150 and does not wrap.
            p[0] = static_cast<uint8_t>((x * 255 / w + rng() % 24) & 0xFF);
            p[1] = static_cast<uint8_t>((y * 255 / h + rng() % 24) & 0xFF);
            p[2] = static_cast<uint8_t>(((x + y) * 128 / (w + h) + rng() % 24) & 0xFF);
        }
    if (!imagetest::WriteJPEG(path, w, h, 3, rgb, 85)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    std::unique_ptr<uint32_t[]> reference, reused;
    std::vector<double> ours, alone, warm, ratios;
    // Round 0 is dropped below, which leaves 40 measured rounds.
    for (int round = 0; round < 41; ++round) {
        auto t0 = Clock::now();
        // The image lives until the end of the round, so freeing it falls outside all three
        // timings.
        std::unique_ptr<ImageLib::Image> image(ImageLib::LoadJPEG(path));
        auto t1 = Clock::now();
        int rw = 0, rh = 0;
        imagetest::DecodeJpegWithLibrary(path, reference, &rw, &rh);
        auto t2 = Clock::now();
        // Emptying the pointer makes the next round's plain decode start without a buffer, while
        // "reused" keeps its own between rounds. The release itself counts towards the third
        // timing.
        reference.reset();
        imagetest::DecodeJpegWithLibrary(path, reused, &rw, &rh);
        auto t3 = Clock::now();
        // Checked only after the last clock reading, so the test adds nothing to the measured
        // times.
        if (!image)
            return 1;
        if (round == 0)
            continue;  // warm-up
        ours.push_back(Millis(t0, t1));
        alone.push_back(Millis(t1, t2));
        warm.push_back(Millis(t2, t3));
        // Both times come from the same round, so a slowdown lasting the whole round largely
        // cancels out in the ratio.
        ratios.push_back(ours.back() / alone.back());
    }
    // The vector is taken by value, so sorting leaves the caller's order alone. It must not be
    // empty. With 40 values, index 20 is the upper of the two middle ones.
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
