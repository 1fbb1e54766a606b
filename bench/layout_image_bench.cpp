// An 800x600 opaque image drawn at its own size through the layout library's drawing device, as the
// library draws an image component (the whole texture as source rectangle), beside the same draw
// without a source rectangle (a stretch) and the framework's region blit of the same image, in
// interleaved rounds on an 800x600 screen image.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/layout_image_bench.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "framework/dd_image.h"
#include "framework/graphics.h"
#include "framework/zest_app.h"
#include "layoutclient/graphics_device.h"

using namespace Layout::Graphics;

namespace {

using Clock = std::chrono::steady_clock;

double Millis(const std::function<void()>& fn, int calls)
{
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    const int w = 800, h = 600;
    Zest::ZestApp app;
    GraphicsDeviceImpl* device = new GraphicsDeviceImpl(&app);
    device->AddRef();
    Zest::DDImage screen(&app);
    screen.Create(w, h);
    screen.SetImageMode(false, false);
    screen.GetBits();

    ITexture* texture = nullptr;
    if (device->CreateTexture(PIXEL_FORMAT_ARGB32, w, h, &texture) != S_OK)
        return 1;
    LockedRect locked{};
    texture->Lock(0, &locked);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(static_cast<char*>(locked.bits) + y * locked.pitch)[x] =
                0xFF000000u | static_cast<uint32_t>((x * 2654435761u + y * 40503u) >> 8 & 0xFFFFFF);
    texture->Unlock();
    Zest::MemoryImage* image = static_cast<TextureImpl*>(texture)->GetImage();

    Zest::Graphics g(&screen);
    ISpriteBatch* batch = nullptr;
    if (device->CreateSpriteBatch(&batch) != S_OK)
        return 1;
    static_cast<SpriteBatchImpl*>(batch)->AttachGraphics(g);
    const Rect whole = {0, 0, w, h};
    auto region = [&] {
        batch->Begin();
        batch->DrawImage(texture, &whole, &whole);
        batch->End();
    };
    auto stretch = [&] {
        batch->Begin();
        batch->DrawImage(texture, nullptr, &whole);
        batch->End();
    };
    auto reference = [&] { g.DrawImage(image, 0, 0); };

    std::vector<double> viaRegion, viaStretch, ref, ratio;
    for (int round = 0; round < 21; ++round) {
        const double a = Millis(region, 20), b = Millis(stretch, 5), c = Millis(reference, 20);
        if (round == 0)
            continue;
        viaRegion.push_back(a);
        viaStretch.push_back(b);
        ref.push_back(c);
        ratio.push_back(a / c);
    }
    std::printf("800x600 opaque image at its own size, ms per draw (median of %zu interleaved rounds)\n",
                ref.size());
    std::printf("  device, whole texture as source (the layout library's draw)  %7.3f\n", Median(viaRegion));
    std::printf("  device, no source rectangle (a stretch)                      %7.3f\n", Median(viaStretch));
    std::printf("  framework region blit (reference)                            %7.3f\n", Median(ref));
    std::printf("  ratio to the reference                                       %7.3f\n", Median(ratio));
    batch->Release();
    texture->Release();
    device->Release();
    return 0;
}
