// Throughput of the stretches, the rotation and the textured quad onto a screen-format buffer.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/transform_bench.exe
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "framework/blit.h"
#include "framework/memory_image.h"
#include "framework/transform_blit.h"

using namespace Zest;

namespace {

double Measure(double pixelsPerCall, const std::function<void()>& fn)
{
    return bench::MegapixelsPerSecond(pixelsPerCall, fn);
}

}  // namespace

// All rows draw into the same screen buffer, which is filled once and not reset, so a blended row
// mixes its pixels with what the rows before it left there.
int main()
{
    std::mt19937 rng(11);
    std::vector<uint32_t> spritePixels(256 * 256);
    // About one pixel in three gets alpha 0x80 and the rest 0xFF, so the sprite mixes
    // half-transparent and opaque pixels in random order; the photo further down is opaque
    // throughout.
    for (uint32_t& p : spritePixels)
        p = (rng() % 3 == 0 ? 0x80000000u : 0xFF000000u) | (rng() & 0xFFFFFF);
    MemoryImage sprite;
    sprite.SetBits(spritePixels.data(), 256, 256);

    const int w = 1024, h = 768;
    std::vector<uint32_t> screen(static_cast<size_t>(w) * h, 0xFF204060u);
    SurfaceDesc dest;
    dest.mBits = screen.data();
    dest.mWidth = w;
    dest.mHeight = h;
    // The pitch is in bytes, not pixels: 1024 pixels of 4 bytes make 4096.
    dest.mPitch = w * 4;
    const Rect all(0, 0, w, h);
    std::vector<uint32_t> photoPixels(800 * 600);
    for (uint32_t& p : photoPixels)
        p = 0xFF000000u | (rng() & 0xFFFFFF);
    MemoryImage photo;
    photo.SetBits(photoPixels.data(), 800, 600);
    MemoryImage screenSized;
    screenSized.SetBits(std::vector<uint32_t>(size_t(w) * h, 0xFF336699u).data(), w, h);
    const PixelFormat& f = PixelFormat::Screen32();
    // A pure rotation, since 0.8² + 0.6² = 1. The quad keeps its area, so its row can still count
    // 256 x 256 pixels a call.
    const Matrix3 turn{{{0.8f, -0.6f, 0}, {0.6f, 0.8f, 0}, {0, 0, 1}}};

    // The pixel count is entered by hand and turns calls into Mpixels/s; if a row's rectangle
    // changes, its count must change with it.
    struct Row {
        const char* name;
        double pixels;
        std::function<void()> fn;
    };
    // The lambdas capture by reference, so the buffers, images and dest above must outlive this
    // table. Counts are destination pixels: the shrink to 128x128 counts 16384, not the 65536 of
    // its source.
    const std::vector<Row> rows = {
        {"nearest stretch 256 -> 1024x768", double(w) * h,
         [&] { FastStretchNearest(dest, f, &sprite, all, sprite.GetBounds(), all, Color::White, 0, false); }},
        {"opaque blit 1024x768 (reference)", double(w) * h,
         [&] { FastNormalBlit(dest, 0, 0, &screenSized, all, Color::White); }},
        {"nearest stretch opaque 800x600 -> 1024x768", double(w) * h,
         [&] { FastStretchNearest(dest, f, &photo, all, photo.GetBounds(), all, Color::White, 0, false); }},
        {"nearest stretch, additive", double(w) * h,
         [&] { FastStretchNearest(dest, f, &sprite, all, sprite.GetBounds(), all, Color::White, 1, false); }},
        {"smooth stretch 256 -> 1024x768", double(w) * h,
         [&] { SoftwareStretchSmooth(dest, &sprite, all, sprite.GetBounds(), all); }},
        {"smooth stretch 256 -> 128x128", 128.0 * 128,
         [&] { SoftwareStretchSmooth(dest, &sprite, Rect(0, 0, 128, 128), sprite.GetBounds(), all); }},
        {"rotation 256x256 by 0.6 rad", 256.0 * 256,
         [&] { FastRotate(dest, f, &sprite, 300, 200, sprite.GetBounds(), all, Color::White, 0, 0.6, 128, 128); }},
        {"fractional blit 256x256", 256.0 * 256,
         [&] { FastRotate(dest, f, &sprite, 300.5f, 200.25f, sprite.GetBounds(), all, Color::White, 0, 0.0, 0, 0); }},
        {"textured quad 256x256 turned", 256.0 * 256,
         [&] {
             DrawMatrixQuad(dest, TriangleTarget::Screen, &sprite, 500, 400, turn, sprite.GetBounds(), all,
                            Color::White, 0, false);
         }},
    };
    std::printf("%-36s %14s\n", "", "Mpixels/s");
    // Measure runs while the arguments are evaluated, so a line appears once its own row has been
    // timed.
    for (const Row& r : rows)
        std::printf("%-36s %14.1f\n", r.name, Measure(r.pixels, r.fn));
    return 0;
}
