// The preview player on the real drawing device: the preview size, frames from a real section
// into the texture, the events they raise, drawing, and a new size after a restart.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/memory_image.h"
#include "framework/zest_app.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/game_preload_video.h"
#include "layoutclient/graphics_device.h"
#include "layoutclient/shm_video_frame.h"
#include "layoutclient/layout_state_test_app.h"
#include "testsupport/test_game.h"
#include "wrapper/game_process_monitor.h"
#include "wrapper/game_test_app.h"

using ZestCommon::InterfacePtr;

TEST(GamePreloadVideo, PreviewSizeFollowsTheScreenOnlyWithWideScreenSupport)
{
    const struct {
        int width;
        bool wide;
        int screenWidth, screenHeight;
        int height;
    } cases[] = {
        {400, false, 1920, 1080, 300}, {400, true, 1920, 1080, 225}, {400, true, 1024, 768, 300},
        {401, false, 1920, 1080, 301},  // 401 / 1.3333334 + 0.5, truncated
        {640, true, 1280, 1024, 512},  {100, true, 600, 800, 75},  // taller than wide: 3/4 of W
        {0, false, 1024, 768, 0},
    };
    for (const auto& c : cases) {
        int w = -1, h = -1;
        GamePreloadVideoSize(c.width, c.wide, c.screenWidth, c.screenHeight, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height) << c.width << " " << c.wide << " " << c.screenWidth << "x" << c.screenHeight;
    }
}

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDevice.Set(new GraphicsDeviceImpl(&mZest));
        app.OpenShmVideoEvents(&ready, &received, &loaded, &mute);
        player.SetEvents(ready, received, loaded, mute);
    }
    // A frame of one colour, as the game writes it.
    void WriteFrame(int width, int height, uint32_t pixel)
    {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE,
                                          ShmVideoSectionName(GetCurrentProcessId()).c_str());
        ASSERT_NE(mapping, nullptr);
        auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        WriteShmVideoHeader(view, width, height);
        auto* pixels = reinterpret_cast<uint32_t*>(view + kShmVideoHeaderSize);
        for (int i = 0; i < width * height; ++i)
            pixels[i] = pixel;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        SetEvent(received);
    }
    // Updates until one takes a frame (at most the pacing of one frame).
    unsigned UpdateUntilTaken()
    {
        unsigned events = 0;
        for (int i = 0; i < 4 && WaitForSingleObject(received, 0) == WAIT_OBJECT_0; ++i) {
            bool redraw = false;
            events |= player.Update(&redraw);
            EXPECT_TRUE(redraw);
        }
        return events;
    }
    std::vector<uint32_t> TexturePixels()
    {
        Layout::Graphics::ITexture* texture = player.GetTexture();
        Layout::Graphics::LockedRect locked{};
        EXPECT_EQ(texture->Lock(0, &locked), S_OK);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < texture->GetHeight(); ++y)
            for (int x = 0; x < texture->GetWidth(); ++x)
                pixels.push_back(reinterpret_cast<uint32_t*>(static_cast<char*>(locked.bits) + y * locked.pitch)[x]);
        texture->Unlock();
        return pixels;
    }
    // The player drawn on a 20 x 12 opaque screen image, its box one pixel in from the left.
    std::vector<uint32_t> Drawn(DWORD colour)
    {
        Zest::MemoryImage screen(&mZest);
        screen.Create(21, 12);
        screen.SetImageMode(false, false);
        memset(screen.GetBits(), 0x77, 21 * 12 * 4);
        Zest::Graphics graphics(&screen);
        Layout::Graphics::ISpriteBatch* raw = nullptr;
        EXPECT_EQ(mDevice->CreateSpriteBatch(&raw), S_OK);
        InterfacePtr<SpriteBatchImpl> batch(static_cast<SpriteBatchImpl*>(raw));
        EXPECT_TRUE(batch->AttachGraphics(graphics));
        batch->Begin();
        player.Draw(batch.Get(), 1, 0, 20, 12, colour);
        batch->End();
        std::vector<uint32_t> box;
        for (int y = 0; y < 12; ++y) {
            EXPECT_EQ(screen.GetBits()[y * 21] & 0xFFFFFF, 0x777777u);
            box.insert(box.end(), screen.GetBits() + y * 21 + 1, screen.GetBits() + y * 21 + 21);
        }
        return box;
    }

    Zest::ZestApp mZest;
    InterfacePtr<GraphicsDeviceImpl> mDevice;
    GameTestApp app;
    HANDLE ready = nullptr, received = nullptr, loaded = nullptr, mute = nullptr;
    GamePreloadVideoPlayer player;
};

}  // namespace

TEST_F(PlayerTest, ShowsFramesOnceOneHasColourAndTellsWhenTheGameHasLoaded)
{
    ASSERT_TRUE(player.Create(mDevice.Get(), GetCurrentProcessId(), 8, 6));
    EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
    for (uint32_t pixel : TexturePixels())
        ASSERT_EQ(pixel, 0xFF000000u);
    // Before any colour only the component's colour is drawn (a transparent one draws black).
    std::vector<uint32_t> drawn = Drawn(0x00123456);
    for (uint32_t pixel : drawn)
        ASSERT_EQ(pixel & 0xFFFFFF, 0u);

    WriteFrame(8, 6, 0x00000000);
    EXPECT_EQ(UpdateUntilTaken(), 0u);
    EXPECT_FALSE(player.HasValidFrame());
    WriteFrame(8, 6, 0x00203040);
    EXPECT_EQ(UpdateUntilTaken(), (unsigned)GamePreloadVideoPlayer::kFirstValidFrame);
    for (uint32_t pixel : TexturePixels())
        ASSERT_EQ(pixel, 0xFF203040u);
    WriteFrame(8, 6, 0x00506070);
    SetEvent(loaded);
    EXPECT_EQ(UpdateUntilTaken(), (unsigned)GamePreloadVideoPlayer::kGameLoaded);
    EXPECT_EQ(UpdateUntilTaken(), 0u);

    // Centred on the colour: 6 pixels of colour on either side, 3 rows above and below.
    drawn = Drawn(0xFF0000FF);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            bool inside = x >= 6 && x < 14 && y >= 3 && y < 9;
            ASSERT_EQ(drawn[y * 20 + x] & 0xFFFFFF, inside ? 0x506070u : 0x0000FFu) << x << "," << y;
        }

    // Monitoring stopped: black again, and only the colour is drawn.
    player.OnMonitorStopped();
    EXPECT_FALSE(player.HasValidFrame());
    for (uint32_t pixel : TexturePixels())
        ASSERT_EQ(pixel, 0xFF000000u);
    EXPECT_EQ(WaitForSingleObject(ready, 0), (DWORD)WAIT_TIMEOUT);
}

TEST_F(PlayerTest, ARestartWithANewSizeRebuildsTextureAndSection)
{
    ASSERT_TRUE(player.Create(mDevice.Get(), GetCurrentProcessId(), 8, 6));
    WriteFrame(8, 6, 0x00203040);
    EXPECT_EQ(UpdateUntilTaken(), (unsigned)GamePreloadVideoPlayer::kFirstValidFrame);
    SetEvent(loaded);

    player.Recreate(mDevice.Get(), GetCurrentProcessId(), 16, 9);
    ASSERT_NE(player.GetTexture(), nullptr);
    EXPECT_EQ(player.GetTexture()->GetWidth(), 16);
    EXPECT_EQ(player.GetTexture()->GetHeight(), 9);
    EXPECT_EQ(player.GetReceiver().GetViewBytes(), kShmVideoHeaderSize + 16 * 9 * 4);
    EXPECT_EQ(WaitForSingleObject(loaded, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_FALSE(player.HasValidFrame());
    // A frame of the old size is dropped, one of the new size is shown.
    WriteFrame(8, 6, 0x00203040);
    EXPECT_EQ(UpdateUntilTaken(), 0u);
    EXPECT_FALSE(player.HasValidFrame());
    WriteFrame(16, 9, 0x00112233);
    EXPECT_EQ(UpdateUntilTaken(), (unsigned)GamePreloadVideoPlayer::kFirstValidFrame);
    for (uint32_t pixel : TexturePixels())
        ASSERT_EQ(pixel, 0xFF112233u);

    // The same size again keeps texture and section, black.
    Layout::Graphics::ITexture* texture = player.GetTexture();
    player.Recreate(mDevice.Get(), GetCurrentProcessId(), 16, 9);
    EXPECT_EQ(player.GetTexture(), texture);
    for (uint32_t pixel : TexturePixels())
        ASSERT_EQ(pixel, 0xFF000000u);

    // A section that another process holds at the old size cannot grow: no texture, no copy.
    HANDLE holder = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ShmVideoSectionName(GetCurrentProcessId()).c_str());
    ASSERT_NE(holder, nullptr);
    player.Recreate(mDevice.Get(), GetCurrentProcessId(), 64, 48);
    EXPECT_EQ(player.GetTexture(), nullptr);
    bool redraw = false;
    SetEvent(received);
    EXPECT_EQ(player.Update(&redraw), 0u);
    CloseHandle(holder);
}

namespace {

// Records what the monitor tells it, as the preview widget would hear it.
class RecordingListener : public IProcessMonitorCallbackListener, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(RecordingListener)
    ZEST_INTERFACE_ENTRY(IID_IProcessMonitorCallbackListener, IProcessMonitorCallbackListener)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE SetRegistration(GameProcessMonitor*) override { return Note("set"); }
    HRESULT STDMETHODCALLTYPE ClearRegistration(GameProcessMonitor*) override { return Note("clear"); }
    HRESULT STDMETHODCALLTYPE OnMonitorStarted(GameProcessMonitor*) override { return Note("started"); }
    HRESULT STDMETHODCALLTYPE OnMonitorStopped(GameProcessMonitor*) override { return Note("stopped"); }
    HRESULT STDMETHODCALLTYPE OnReadyRecreate() override { return Note("recreate"); }
    std::vector<std::string> calls;

private:
    HRESULT Note(const char* call)
    {
        calls.push_back(call);
        return S_OK;
    }
};

}  // namespace

// With a screen up, the game's start does not hold the main thread for MonitorDelay: monitoring
// begins at the first poll after it.
TEST(GamePreloadVideo, TheGameStartBehindAScreenDoesNotBlockForTheMonitorDelay)
{
    layouttest::LayoutStateApp app;
    app.SetInt(L"MonitorDelay", 300);
    app.ShowStandInScreen();
    testsupport::TestGame game({"oncompleted=exit"});
    app.LaunchGame(true, 32, 24);
    GameProcessMonitor* monitor = app.GetGameMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(app.delays.empty());
    EXPECT_TRUE(monitor->IsStartPending());
    EXPECT_FALSE(monitor->IsRunning());
    ZestCommon::InterfacePtr<RecordingListener> listener;
    listener.Set(new RecordingListener());
    monitor->AddListener(listener.Get());
    // The game is already running while the wait lasts.
    ASSERT_TRUE(game.WaitForLine("ready", 20000));
    const DWORD start = GetTickCount();
    while (monitor->PollPendingStart() && GetTickCount() - start < 10000)
        Sleep(10);
    EXPECT_TRUE(monitor->IsRunning());
    EXPECT_EQ(listener->calls, (std::vector<std::string>{"set", "started"}));
    EXPECT_EQ(monitor->Update(), 0);

    // Without a screen the wait is the main thread's, as before.
    app.CloseScreen();
    monitor->CloseGame();
    monitor->OnProcessEnded();
    app.DropMonitor();
    app.LaunchGame(false, 0, 0);
    ASSERT_NE(app.GetGameMonitor(), nullptr);
    EXPECT_FALSE(app.GetGameMonitor()->IsStartPending());
    EXPECT_EQ(app.delays, std::vector<DWORD>{300});
    app.GetGameMonitor()->CloseGame();
    app.GetGameMonitor()->RemoveListener(listener.Get());
}

// The process ends at a fatal error of the layout, but a game started behind the preview hears
// that the preview is over and is closed rather than left running.
TEST(GamePreloadVideo, AFatalErrorEndsThePreviewAndClosesItsGame)
{
    class FatalApp : public GameTestApp {
    public:
        void EndProcess(int exitCode) override { exitCodes.push_back(exitCode); }
        std::vector<int> exitCodes;
    } app;
    testsupport::TestGame game({"oncompleted=stay"});
    // As the preview widget does before it starts the game.
    app.OpenShmVideoEvents(nullptr, nullptr, nullptr, nullptr);
    app.LaunchGame(true, 32, 24);
    ASSERT_TRUE(app.IsGamePrelaunched());
    ASSERT_TRUE(game.WaitForLine("preview=started", 20000));
    ClientUIHandler handler;
    handler.ShowFatalError(L"ERROR", L"broken");
    EXPECT_TRUE(game.WaitForLine("completed", 10000));
    EXPECT_TRUE(game.WaitForLine("message=WM_CLOSE", 10000));
    EXPECT_TRUE(game.WaitForLine("exit=0", 10000));
    EXPECT_EQ(app.exitCodes, std::vector<int>{-1});
}
