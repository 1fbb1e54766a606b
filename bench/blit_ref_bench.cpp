// The hot blits beside their references, interleaved in one run: the OVER blit of a translucent
// 640x480 picture and the opaque 640x480 fill, against pixman (SSE2, built by tools/bench-refs with
// the same compiler and flags) when it is there, and memcpy/memset of the same bytes always.
// Run under Wine from the build folder (after tools/bench-refs and tools/build for pixman):
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/blit_ref_bench.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef BENCH_HAVE_PIXMAN
#include <pixman.h>
#endif

#include "framework/blit.h"
#include "framework/memory_image.h"

using namespace Zest;

namespace {

using Clock = std::chrono::steady_clock;
// Takes one pixel from each plain copy or fill so that the compiler has to carry it out.
volatile uint32_t gSink;

// Megapixels per second of `calls` calls.
double Rate(double pixels, int calls, const std::function<void()>& fn)
{
    // Times a fixed number of calls without a warm-up; main discards its first round for that
    // purpose.
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return pixels * calls / s / 1e6;
}

// Takes a copy, so sorting leaves the caller's list in order. With an even count it returns the
// upper of the two middle values: index 7 of 14. The list must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One contestant. Its function refers to main's local buffers by reference, so a row must not
// outlive them.
struct Row {
    std::string name;
    std::function<void()> fn;
    std::vector<double> rates;
};

}  // namespace

int main()
{
    const int w = 640, h = 480;
    const double pixels = double(w) * h;
    std::mt19937 rng(3);
    std::vector<uint32_t> straight(static_cast<size_t>(w) * h), premultiplied(straight.size());
    for (size_t i = 0; i < straight.size(); ++i) {
        // Alpha runs from 1 to 254, so no pixel is fully transparent or opaque and none can be
        // skipped or merely copied.
        const uint32_t a = 1 + rng() % 254, rgb = rng() & 0xFFFFFF;
        straight[i] = (a << 24) | rgb;
        // The pixman source format expects colours already multiplied by alpha, while our blit
        // gets the straight ones. A channel of 200 at alpha 128 becomes 100, rounded down.
        auto pre = [&](int shift) { return (((rgb >> shift) & 0xFF) * a / 255) << shift; };
        premultiplied[i] = (a << 24) | pre(16) | pre(8) | pre(0);
    }
    MemoryImage picture;
    picture.SetBits(straight.data(), w, h);
    std::vector<uint32_t> screen(straight.size(), 0xFF204060u), copy(straight.size());
    SurfaceDesc dest;
    dest.mBits = screen.data();
    dest.mWidth = w;
    dest.mHeight = h;
    dest.mPitch = w * 4;

    // Our own function has to stay first in both lists, because the printed ratios divide by entry
    // 0.
    std::vector<Row> over = {
        {"OVER, ours (FastNormalBlit)", [&] { FastNormalBlit(dest, 0, 0, &picture, Rect(0, 0, w, h), Color::White); }, {}},
        {"memcpy of the same bytes", [&] {
             std::memcpy(copy.data(), straight.data(), copy.size() * 4);
             gSink = copy[7];
         }, {}},
    };
    std::vector<Row> fill = {
        {"opaque fill, ours (FastNormalFillRect)", [&] { FastNormalFillRect(dest, Rect(0, 0, w, h), Color(10, 20, 30)); }, {}},
        {"memset of the same bytes", [&] {
             std::memset(screen.data(), 0x7F, screen.size() * 4);
             gSink = screen[9];
         }, {}},
    };
#ifdef BENCH_HAVE_PIXMAN
    // Both images use the vectors' memory directly instead of copying it, and the destination is
    // the same screen our blit draws on. The stride here is in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, screen.data(), w * 4);
    over.insert(over.begin() + 1, Row{"OVER, pixman_image_composite32", [&] {
                                          pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0,
                                                                   0, w, h);
                                      }, {}});
    // Unlike the image calls, pixman_fill counts its stride in 32-bit units, hence w and not w *
    // 4. The value 0xFF0A141E is the same colour as Color(10, 20, 30) above.
    fill.insert(fill.begin() + 1, Row{"opaque fill, pixman_fill", [&] {
                                          pixman_fill(screen.data(), w, 32, 0, 0, w, h, 0xFF0A141Eu);
                                      }, {}});
#endif
    // Each round runs every contestant once, so a change in machine speed during the run touches
    // all of them alike instead of favouring one.
    for (int round = 0; round < 15; ++round) {
        for (std::vector<Row>* rows : {&over, &fill}) {
            for (Row& r : *rows) {
                const double rate = Rate(pixels, 20, r.fn);
                // Round 0 only warms up caches and derived data, which leaves 14 rates per row.
                if (round > 0)
                    r.rates.push_back(rate);
            }
        }
    }
    std::printf("640x480, Mpixels/s, median of %zu interleaved rounds\n", over[0].rates.size());
    // Our own row shows 1.00; a reference at 2.00 handles twice as many pixels per second as ours.
    for (std::vector<Row>* rows : {&over, &fill}) {
        for (const Row& r : *rows)
            std::printf("  %-42s %9.1f   ratio to ours %.2f\n", r.name.c_str(), Median(r.rates),
                        Median(r.rates) / Median((*rows)[0].rates));
        std::printf("\n");
    }
#ifdef BENCH_HAVE_PIXMAN
    // Releases only the image objects; the pixel memory still belongs to the vectors.
    pixman_image_unref(src);
    pixman_image_unref(dst);
#else
    std::printf("(pixman not built: tools/bench-refs, then tools/build, adds it)\n");
#endif
    return 0;
}
