// Fill and blit throughput of the fast screen-format paths against memset/memcpy of the same bytes.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/blit_bench.exe
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "framework/blit.h"
#include "bench/bench_timing.h"
#include "framework/memory_image.h"

using namespace Zest;

namespace {

// Reading one pixel back into a volatile keeps the compiler from dropping a memset or memcpy whose
// result nobody uses.
volatile uint32_t gSink;

double Measure(double pixelsPerCall, const std::function<void()>& fn)
{
    // Reads the clock once per ten calls, so the timer's own cost hardly counts.
    return bench::MegapixelsPerSecond(pixelsPerCall, fn, 10);
}

// 256 by 256: rows of transparent, opaque and translucent runs of 4 to 40 pixels.
std::vector<uint32_t> MakeSprite()
{
    // The fixed seed gives the same sprite in each run, which keeps results comparable.
    std::mt19937 rng(7);
    std::vector<uint32_t> px;
    px.reserve(256 * 256);
    for (int y = 0; y < 256; ++y) {
        int x = 0;
        while (x < 256) {
            const int kind = static_cast<int>(rng() % 3);
            // Gives 4 to 40. The inner loop also stops at column 256, so a run is cut at the row's
            // end and never continues on the next row.
            const int len = 4 + static_cast<int>(rng() % 37);
            for (int i = 0; i < len && x < 256; ++i, ++x) {
                // Kind 2 gives alpha 32 to 223, clear of both extremes, so those pixels need real
                // blending. Transparent pixels still get a random colour.
                const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : 32 + rng() % 192;
                px.push_back((a << 24) | (rng() & 0xFFFFFF));
            }
        }
    }
    return px;
}

}  // namespace

int main()
{
    const std::vector<uint32_t> spritePixels = MakeSprite();
    MemoryImage sprite;
    sprite.SetBits(spritePixels.data(), 256, 256);

    const int sizes[2][2] = {{640, 480}, {1024, 768}};
    std::printf("%-34s %12s %12s\n", "Mpixels/s", "640x480", "1024x768");
    struct Row {
        const char* name;
        double v[2];
    };
    // The code below fills these rows by index, so inserting or moving one means renumbering the
    // rows[n] uses, including 2 and 3 in the closing ratio.
    std::vector<Row> rows = {{"memset (same bytes)", {}},        {"opaque fill", {}},
                             {"memcpy (same bytes)", {}},        {"opaque blit", {}},
                             {"alpha blit 256x256 sprite", {}},   {"colourised blit 256x256 sprite", {}},
                             {"additive blit 256x256 sprite", {}}, {"translucent fill", {}}};
    for (int s = 0; s < 2; ++s) {
        const int w = sizes[s][0], h = sizes[s][1];
        const double pixels = double(w) * h;
        std::vector<uint32_t> screen(static_cast<size_t>(w) * h, 0xFF204060);
        // Only points at `screen`, which must stay alive and must not be resized while the surface
        // is used. The pitch is in bytes: 2560 for a width of 640.
        SurfaceDesc dest;
        dest.mBits = screen.data();
        dest.mWidth = w;
        dest.mHeight = h;
        dest.mPitch = w * 4;

        std::vector<uint32_t> picture(static_cast<size_t>(w) * h);
        // The multiplication scatters neighbouring indices into unlike colours, and the OR forces
        // alpha to 255, so this picture is fully opaque. Index 1 gives 0xFF9E3779.
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        MemoryImage opaque;
        opaque.SetBits(picture.data(), w, h);
        std::vector<uint32_t> copyTarget(picture.size());

        rows[0].v[s] = Measure(pixels, [&] {
            std::memset(screen.data(), 0x7F, screen.size() * 4);
            gSink = screen[5];
        });
        rows[1].v[s] = Measure(pixels, [&] { FastNormalFillRect(dest, Rect(0, 0, w, h), Color(10, 20, 30)); });
        rows[2].v[s] = Measure(pixels, [&] {
            std::memcpy(copyTarget.data(), picture.data(), picture.size() * 4);
            gSink = copyTarget[5];
        });
        rows[3].v[s] = Measure(pixels, [&] { FastNormalBlit(dest, 0, 0, &opaque, Rect(0, 0, w, h), Color::White); });

        // The sprite tiled over the whole screen (edge tiles clipped).
        auto tiled = [&](const std::function<void(int, int)>& blit) {
            // At 640x480 this makes 3 by 2 tiles, the last column 128 pixels wide and the lower
            // row 224 high after clipping; 1024x768 takes 4 by 3 whole tiles. Each pixel is
            // covered once, so dividing by the full screen area is right.
            for (int y = 0; y < h; y += 256)
                for (int x = 0; x < w; x += 256)
                    blit(x, y);
        };
        // The screen is not reset between measurements; each blend works on what the earlier ones
        // left.
        rows[4].v[s] = Measure(pixels, [&] {
            tiled([&](int x, int y) { FastNormalBlit(dest, x, y, &sprite, Rect(0, 0, 256, 256), Color::White); });
        });
        // Same tiles as the row before, so the difference between the two rates is the cost of
        // applying a colour.
        rows[5].v[s] = Measure(pixels, [&] {
            tiled([&](int x, int y) {
                FastNormalBlit(dest, x, y, &sprite, Rect(0, 0, 256, 256), Color(255, 128, 64, 200));
            });
        });
        rows[6].v[s] = Measure(pixels, [&] {
            tiled([&](int x, int y) {
                FastAdditiveBlit(dest, PixelFormat::Screen32(), x, y, &sprite, Rect(0, 0, 256, 256), Color::White);
            });
        });
        // Alpha 128 makes the fill mix with the existing pixels, unlike the opaque fill in row 1,
        // which can simply overwrite them.
        rows[7].v[s] =
            Measure(pixels, [&] { FastNormalFillRect(dest, Rect(0, 0, w, h), Color(10, 20, 30, 128)); });
    }
    for (const Row& r : rows)
        std::printf("%-34s %12.1f %12.1f\n", r.name, r.v[0], r.v[1]);
    // A memcpy rate of 8000 against a blit rate of 4000 prints 2.00x; a figure below 1 means the
    // blit was faster.
    std::printf("opaque blit / memcpy: %.2fx and %.2fx slower\n", rows[2].v[0] / rows[3].v[0],
                rows[2].v[1] / rows[3].v[1]);
    return 0;
}
