#pragma once
// The timing loop of the pixel benchmarks.
#include <chrono>
#include <functional>

namespace bench {

// Runs fn (in batches of `batch` calls) until at least 0.3 s have passed, after one warm-up call
// for derived data and caches; returns megapixels per second for `pixelsPerCall`.
inline double MegapixelsPerSecond(double pixelsPerCall, const std::function<void()>& fn, int batch = 1)
{
    fn();
    using Clock = std::chrono::steady_clock;
    long long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < batch; ++i)
            fn();
        calls += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.3);
    return pixelsPerCall * calls / elapsed / 1e6;
}

}  // namespace bench
