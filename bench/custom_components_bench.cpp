// The home screen with the launcher's own components (a Ref panel over the demo content, a Curve
// driving a bar, a Sound) and 10 strings, beside the same screen without them, through the real
// screen handler and layout library at 800x600, in interleaved rounds:
//   init:  showing the screen (window, handler Initialize: strings, layout, start-up steps), ms,
//          split into its pieces (the frame's and the handler's own marks), then the first frame
//          and the same screen shown again in the frame that shows it
//   frame: one update step + draw of the whole screen + present, p50 and p95 in ms
// Run under Wine with an X display from the build folder, e.g. after tools/test:
//   cd build && DISPLAY=:N WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/custom_components_bench.exe
//     [folder] [rounds] [custom-first]
// (it reads the demo's signed strings and content from ..\tests\demo, or the folder given first;
// 5 rounds unless given; "custom-first" runs the custom screen first in each round, so that it is
// the process's first show, printed on its own). As in the launcher, the JPEG 2000 codec is being
// preloaded, the content database is loaded and the invisible main window exists before the first
// screen (a frame that is the process's only window costs Wine several ms more to make and show),
// and each screen start reloads the database. Machine load moves the window pieces most: compare
// builds in alternating runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"
#include "framework/image_manager.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/pallon_widget.h"
#include "layoutclient/screen_frame_window.h"
#include "wrapper/content_database.h"
#include "wrapper/wrapper_app.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kHeader[] = R"(<Layout><Screen name="HomeScreen" background="FF1B2838">
)";
const char kStrings[] = R"(
<Text name="S0" font="!sys:Liberation Sans:28,bold" color="FFFFFFFF" x="40" y="40" text="$Title"/>
<Text name="S1" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="96" text="$Tagline"/>
<Text name="S2" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="160" text="$UpdateAvailable"/>
<Text name="S3" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="190" text="$Tagline"/>
<Text name="S4" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="220" text="$Title"/>
<Text name="S5" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="250" text="$Yes"/>
<Text name="S6" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="280" text="$No"/>
<Rect name="PlayBack" color="FF2E7D32" x="40" y="460" width="240" height="64"/>
<Button name="S7" font="!sys:Liberation Sans:22,bold" color="FFFFFFFF" text="$Play" x="40" y="460" width="240" height="64"><OnClick><Play/></OnClick></Button>
<Rect name="QuitBack" color="FF5D4037" x="360" y="460" width="240" height="64"/>
<Button name="S8" font="!sys:Liberation Sans:22,bold" color="FFFFFFFF" text="$Quit" x="360" y="460" width="240" height="64"><OnClick><Close/></OnClick></Button>
<Text name="S9" font="!sys:Liberation Sans:14" color="FFB0C4DE" x="40" y="310" text="$UpdateAvailable"/>
<Rect name="Divider" color="FF3A5068" x="40" y="140" width="560" height="2"/>
)";
const char kCustom[] = R"(
<Curve name="Intro" value="b30,560,0.004,1,#~,~5~>~G~P~Y~c~l~u~~"/>
<Rect name="IntroBar" color="FF4FC3F7" x="40" y="140" width="@INTRO" height="2"/>
<Sound name="ClickSound" src="sounds\click"/>
<Rect name="PromoBack" color="FF24344A" x="32" y="536" width="576" height="36"/>
<Ref name="Promo" contentID="Lantern.Main" x="44" y="544"/>
)";
const char kFooter[] = "</Screen></Layout>\n";

class BenchApp : public WrapperApp {
public:
    BenchApp()
    {
        SetDefaultProperties();
        mProperties.mBooleans[L"HasHomeScreen"] = true;
        mProperties.mIntegers[L"Width"] = 800;
        mProperties.mIntegers[L"Height"] = 600;
        mProperties.mStrings[L"DisplayName"] = L"Bench";
    }
    // What the launcher's own start-up does before its first screen: the codec preload, the content
    // database, the invisible main window (so the first screen is not also the process's first
    // window).
    void StartUp()
    {
        LoadIcons();
        ImageLib::PreloadJPEG2000Codec(GetExeFolder());
        LoadContentDatabase();
        RegisterFakeGameWindowClass();
        CreateMainWindow();
    }
    int MessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        std::printf("box: %s\n", ZestCommon::ToNarrow(text).c_str());
        return IDOK;
    }
    void CloseScreen() { mScreenFrame.reset(); }
};

void Drain()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}


struct Result {
    std::vector<double> init, firstFrame, again, frames;
    // Each named piece of the show and of Initialize, one value per round.
    std::vector<std::pair<std::string, std::vector<double>>> pieces;
    int steps = 0;

    void AddPiece(const std::string& name, double ms)
    {
        for (auto& piece : pieces)
            if (piece.first == name) {
                piece.second.push_back(ms);
                return;
            }
        pieces.push_back({name, {ms}});
    }
    const std::vector<double>* Piece(const std::string& name) const
    {
        for (auto& piece : pieces)
            if (piece.first == name)
                return &piece.second;
        return nullptr;
    }
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// One round: the screen shown, then frames with a step due and the whole screen redrawn.
void Round(BenchApp& app, bool custom, Result& out)
{
    std::string layout = std::string(kHeader) + kStrings + (custom ? kCustom : "") + kFooter;
    FILE* f = std::fopen("drm\\layout.xml", "wb");
    std::fwrite(layout.data(), 1, layout.size(), f);
    std::fclose(f);
    const auto start = Clock::now();
    app.ShowScreen("HomeScreen");
    out.init.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ScreenFrameWindow* frame = app.GetScreenFrame();
    auto* handler = frame ? static_cast<ClientUIHandler*>(frame->GetHandler()) : nullptr;
    if (!handler || !handler->GetLayoutWidget()) {
        std::printf("the screen did not start\n");
        return;
    }
    for (const PhaseTimes::Phase& phase : frame->GetShowTimes().Get()) {
        out.AddPiece(phase.name, phase.ms);
        if (std::string(phase.name) == "Initialize")
            for (const PhaseTimes::Phase& inner : handler->GetStartupTimes().Get())
                out.AddPiece(std::string("  ") + inner.name, inner.ms);
    }
    // The first frame lays the screen out and draws it whole.
    const auto firstStart = Clock::now();
    Drain();
    handler->Update();
    GdiFlush();
    out.firstFrame.push_back(std::chrono::duration<double, std::milli>(Clock::now() - firstStart).count());
    // A screen shown again in the frame that shows it keeps the window and the handler.
    const auto againStart = Clock::now();
    app.ShowScreen("HomeScreen");
    out.again.push_back(std::chrono::duration<double, std::milli>(Clock::now() - againStart).count());
    // The frame clock from here on is the benchmark's: one update step is due per frame.
    DWORD now = handler->mClock ? handler->mClock() : timeGetTime();
    handler->mClock = [&now] { return now; };
    for (int i = 0; i < 20; ++i) {
        Drain();
        now += 10;
        handler->Update();
    }
    const int stepsBefore = handler->mStepCount;
    for (int i = 0; i < 100; ++i) {
        Drain();
        now += 10;
        handler->mTickPending = false;
        handler->GetLayoutWidget()->Invalidate();
        const auto t = Clock::now();
        handler->Update();
        GdiFlush();
        out.frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    out.steps += handler->mStepCount - stepsBefore;
    app.CloseScreen();
    Drain();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string source = argc > 1 ? argv[1] : "..\\tests\\demo";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string work = std::string(temp) + "custom_components_bench";
    if (!ZestCommon::CopyDirectory(source + "\\drm", work + "\\drm")) {
        std::printf("cannot copy %s\\drm\n", source.c_str());
        return 1;
    }
    SetCurrentDirectoryA(work.c_str());
    BenchApp app;
    app.StartUp();
    Result plain, custom;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The launcher's first screen is the first of its process too: which screen pays for that.
    const bool customFirst = argc > 3 && std::string(argv[3]) == "custom-first";
    for (int round = 0; round < rounds; ++round) {
        Round(app, customFirst, customFirst ? custom : plain);
        Round(app, !customFirst, customFirst ? plain : custom);
    }
    std::printf("median ms over %d rounds           %10s %10s %7s\n", rounds, "plain", "custom", "ratio");
    auto row = [](const std::string& name, const std::vector<double>& a, const std::vector<double>& b) {
        const double x = Percentile(a, 0.5), y = Percentile(b, 0.5);
        std::printf("%-34s %10.3f %10.3f %7.2f\n", name.c_str(), x, y, x > 0 ? y / x : 0.0);
    };
    row("show (ShowScreen, whole)", plain.init, custom.init);
    for (const auto& piece : plain.pieces) {
        const std::vector<double>* other = custom.Piece(piece.first);
        row(piece.first, piece.second, other ? *other : std::vector<double>());
    }
    row("first frame (draw, present)", plain.firstFrame, custom.firstFrame);
    row("shown again in the same frame", plain.again, custom.again);
    const Result& first = customFirst ? custom : plain;
    const std::vector<double>* firstInitialize = first.Piece("Initialize");
    if (!first.init.empty() && firstInitialize) {
        std::printf("first show of the process (%s): show %.3f ms, first frame %.3f ms\n",
                    customFirst ? "custom" : "plain", first.init[0], first.firstFrame[0]);
        for (const auto& piece : first.pieces)
            std::printf("  %-32s %10.3f\n", piece.first.c_str(), piece.second[0]);
    }
    std::printf("\n%-34s %10s %10s %10s\n", "screen", "init ms", "frame p50", "frame p95");
    std::printf("%-34s %10.2f %10.3f %10.3f\n", "10 strings", Percentile(plain.init, 0.5),
                Percentile(plain.frames, 0.5), Percentile(plain.frames, 0.95));
    std::printf("%-34s %10.2f %10.3f %10.3f\n", "10 strings + Ref + Curve + Sound", Percentile(custom.init, 0.5),
                Percentile(custom.frames, 0.5), Percentile(custom.frames, 0.95));
    std::printf("update steps run: %d and %d of %d frames each\n", plain.steps, custom.steps,
                static_cast<int>(plain.frames.size()));
    std::printf("ratio custom/plain: init %.2f, frame p95 %.2f (targets: init < 20 ms, frame p95 < 4 ms)\n",
                Percentile(custom.init, 0.5) / Percentile(plain.init, 0.5),
                Percentile(custom.frames, 0.95) / Percentile(plain.frames, 0.95));
    return 0;
}
