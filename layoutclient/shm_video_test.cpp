// The launcher's side of the preview video: frames taken from a real section, paced by the real
// named events, and the real test game writing them from its own process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "layoutclient/shm_video.h"
#include "layoutclient/shm_video_frame.h"
#include "testsupport/test_game.h"
#include "wrapper/game_test_app.h"

namespace {

bool IsSet(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A launcher object with its events and a receiver on a W x H section, as a preview widget
// holds them; the test writes frames as the game would.
class Preview {
public:
    Preview(int width, int height) : width(width), height(height)
    {
        app.OpenShmVideoEvents(&ready, &received, &loaded, &mute);
        receiver.SetEvents(ready, received, loaded, mute);
        opened = receiver.OpenSection(GetCurrentProcessId(), width, height);
        receiver.Begin();
    }
    // Header fields as given, pixels of one value; Received set.
    void Write(uint32_t pixel, int headerWidth, int headerHeight, int bits = 32, int compression = 0)
    {
        uint8_t* view = receiver.GetView();
        WriteShmVideoHeader(view, headerWidth, -headerHeight);
        memcpy(view + 8, &headerHeight, 4);
        view[14] = static_cast<uint8_t>(bits);
        memcpy(view + 16, &compression, 4);
        auto* pixels = reinterpret_cast<uint32_t*>(view + kShmVideoHeaderSize);
        for (int i = 0; i < width * height; ++i)
            pixels[i] = pixel;
        SetEvent(received);
    }
    void WriteFrame(uint32_t pixel) { Write(pixel, width, -height); }

    GameTestApp app;
    HANDLE ready = nullptr, received = nullptr, loaded = nullptr, mute = nullptr;
    ShmVideoReceiver receiver;
    int width, height;
    bool opened = false;
};

}  // namespace

TEST(ShmVideo, TakesFramesWithTheirHeaderCheckedPacedByTheCountdown)
{
    Preview preview(8, 4);
    ASSERT_TRUE(preview.opened);
    EXPECT_TRUE(IsSet(preview.ready));
    EXPECT_FALSE(IsSet(preview.received));
    EXPECT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kNoFrame);

    const struct {
        const char* what;
        uint32_t pixel;
        int width, height, bits, compression;
        ShmVideoReceiver::Step step;
        bool first;  // the first frame with colour
    } frames[] = {
        {"black", 0x00000000, 8, -4, 32, 0, ShmVideoReceiver::kFrame, false},
        {"black with a top byte", 0xFF000000, 8, -4, 32, 0, ShmVideoReceiver::kFrame, false},
        {"bottom-up", 0x00112233, 8, 4, 32, 0, ShmVideoReceiver::kDropped, false},
        {"wider", 0x00112233, 9, -4, 32, 0, ShmVideoReceiver::kDropped, false},
        {"24 bits", 0x00112233, 8, -4, 24, 0, ShmVideoReceiver::kDropped, false},
        {"bit fields", 0x00112233, 8, -4, 32, 3, ShmVideoReceiver::kDropped, false},
        {"colour", 0x7F112233, 8, -4, 32, 0, ShmVideoReceiver::kFrame, true},
        {"colour again", 0x00445566, 8, -4, 32, 0, ShmVideoReceiver::kFrame, false},
        {"black after colour", 0x00000000, 8, -4, 32, 0, ShmVideoReceiver::kFrame, false},
    };
    std::vector<uint32_t> texture(8 * 4, 0x12345678);
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        preview.Write(f.pixel, f.width, f.height, f.bits, f.compression);
        ASSERT_EQ(preview.receiver.Poll(), f.step);
        EXPECT_FALSE(IsSet(preview.received));
        if (f.step == ShmVideoReceiver::kFrame) {
            EXPECT_EQ(preview.receiver.CopyFrame(texture.data(), 8 * 4, 8, 4), f.first);
            for (uint32_t pixel : texture)
                ASSERT_EQ(pixel, f.pixel | 0xFF000000u);
        }
        // Dropped or not, two updates pass without a look at Received; Ready comes on the third,
        // which looks again (nothing there now). Ready is never taken down between frames.
        SetEvent(preview.received);
        EXPECT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kWaiting);
        EXPECT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kWaiting);
        EXPECT_TRUE(IsSet(preview.received));
        ResetEvent(preview.received);
        EXPECT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kNoFrame);
        EXPECT_TRUE(IsSet(preview.ready));
    }
    EXPECT_TRUE(preview.receiver.HasValidFrame());
}

TEST(ShmVideo, CopiesStayInsideTheTargetAndTheView)
{
    // A 4 x 3 frame of distinct pixels.
    std::vector<uint8_t> view(kShmVideoHeaderSize + 4 * 3 * 4);
    WriteShmVideoHeader(view.data(), 4, 3);
    for (int i = 0; i < 12; ++i) {
        uint32_t pixel = 0x00010101u * (i + 1);
        memcpy(&view[kShmVideoHeaderSize + i * 4], &pixel, 4);
    }
    const uint32_t kUntouched = 0xDEADBEEF;
    const struct {
        const char* what;
        size_t viewBytes;
        int targetWidth, targetHeight, pitchPixels;
        int rows, columns;  // copied
    } cases[] = {
        {"same size", view.size(), 4, 3, 4, 3, 4},
        {"wider pitch", view.size(), 4, 3, 6, 3, 4},
        {"smaller target", view.size(), 2, 2, 2, 2, 2},
        {"bigger target", view.size(), 6, 5, 6, 3, 4},
        {"view of one and a half rows", kShmVideoHeaderSize + 24, 4, 3, 4, 1, 4},
        {"view of the header only", kShmVideoHeaderSize, 4, 3, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> target(static_cast<size_t>(c.pitchPixels) * (c.targetHeight + 1), kUntouched);
        EXPECT_EQ(CopyShmVideoFrame(view.data(), c.viewBytes, 4, 3, target.data(), c.pitchPixels * 4, c.targetWidth,
                                    c.targetHeight, true),
                  c.rows > 0);
        for (int y = 0; y <= c.targetHeight; ++y)
            for (int x = 0; x < c.pitchPixels; ++x) {
                uint32_t expected = y < c.rows && x < c.columns ? (0x00010101u * (y * 4 + x + 1)) | 0xFF000000u
                                                                : kUntouched;
                ASSERT_EQ(target[y * c.pitchPixels + x], expected) << x << "," << y;
            }
    }
    EXPECT_FALSE(CopyShmVideoFrame(view.data(), kShmVideoHeaderSize - 1, 4, 3, &view[0], 16, 4, 3, true));
}

// The section may exist before the launcher opens it, made by anyone with any size.
TEST(ShmVideo, RefusesASectionTooShortForTheFrameAndRebuildsForANewSize)
{
    GameTestApp app;
    const std::string name = ShmVideoSectionName(GetCurrentProcessId());
    EXPECT_EQ(name, "ShmVideo_Proc" + std::to_string(GetCurrentProcessId()));
    {
        HANDLE squatter = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name.c_str());
        ASSERT_NE(squatter, nullptr);
        ShmVideoReceiver receiver;
        EXPECT_FALSE(receiver.OpenSection(GetCurrentProcessId(), 64, 48));
        EXPECT_FALSE(receiver.HasSection());
        // A frame that fits is taken from it.
        EXPECT_TRUE(receiver.OpenSection(GetCurrentProcessId(), 4, 3));
        EXPECT_EQ(receiver.GetViewBytes(), kShmVideoHeaderSize + 48);
        CloseHandle(squatter);
    }
    ShmVideoReceiver receiver;
    ASSERT_TRUE(receiver.OpenSection(GetCurrentProcessId(), 64, 48));
    // A new size while the launcher alone holds the section: a new section of the new size.
    ASSERT_TRUE(receiver.OpenSection(GetCurrentProcessId(), 200, 150));
    EXPECT_EQ(receiver.GetViewBytes(), kShmVideoHeaderSize + 200 * 150 * 4);
    memset(receiver.GetView(), 0x11, receiver.GetViewBytes());
    EXPECT_FALSE(receiver.OpenSection(GetCurrentProcessId(), 0, 10));
    EXPECT_FALSE(receiver.OpenSection(GetCurrentProcessId(), 40000, 10));
}

TEST(ShmVideo, StopRestartMuteAndFreshEventsForTheNextPreview)
{
    Preview preview(4, 2);
    ASSERT_TRUE(preview.opened);
    preview.WriteFrame(0x00FF0000);
    ASSERT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kFrame);
    std::vector<uint32_t> texture(8);
    EXPECT_TRUE(preview.receiver.CopyFrame(texture.data(), 16, 4, 2));
    EXPECT_FALSE(preview.receiver.PollGameLoaded());
    SetEvent(preview.loaded);
    EXPECT_TRUE(preview.receiver.PollGameLoaded());
    EXPECT_FALSE(preview.receiver.PollGameLoaded());

    preview.receiver.SetMute(true);
    EXPECT_TRUE(IsSet(preview.mute));
    preview.receiver.SetMute(false);
    EXPECT_FALSE(IsSet(preview.mute));

    // Stop: a frame still being written is awaited, then everything goes back to the start.
    SetEvent(preview.received);
    preview.receiver.Stop();
    EXPECT_FALSE(IsSet(preview.ready));
    EXPECT_FALSE(IsSet(preview.loaded));
    EXPECT_FALSE(preview.receiver.HasValidFrame());
    EXPECT_FALSE(preview.receiver.IsGameLoaded());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(preview.receiver.GetView()), kShmVideoHeaderSize),
              std::string(kShmVideoHeaderSize, '\0'));

    SetEvent(preview.loaded);
    preview.receiver.Restart();
    EXPECT_TRUE(IsSet(preview.ready));
    EXPECT_FALSE(IsSet(preview.received));
    EXPECT_FALSE(IsSet(preview.loaded));

    // The receiver's handles are its own: the launcher closing its handles leaves them working.
    HANDLE completed = OpenEventA(SYNCHRONIZE, FALSE,
                                  ShmVideoEventName(kShmVideoCompleted, GetCurrentProcessId()).c_str());
    ASSERT_NE(completed, nullptr);
    EXPECT_FALSE(IsSet(completed));
    preview.app.CloseShmVideoEvents();
    preview.WriteFrame(0x00000001);
    preview.receiver.Poll();
    EXPECT_EQ(preview.receiver.Poll(), ShmVideoReceiver::kNoFrame);
    // Completed was set as they closed; once every handle is gone the next preview starts anew.
    EXPECT_TRUE(IsSet(completed));
    CloseHandle(completed);
    preview.receiver.SetEvents(nullptr, nullptr, nullptr, nullptr);
    HANDLE ready = nullptr, received = nullptr, loaded = nullptr, mute = nullptr;
    preview.app.OpenShmVideoEvents(&ready, &received, &loaded, &mute);
    EXPECT_TRUE(IsSet(ready));
    EXPECT_FALSE(IsSet(loaded));
    HANDLE again = nullptr;
    preview.app.OpenShmVideoEvents(&again, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, ready);
    completed = OpenEventA(SYNCHRONIZE, FALSE, ShmVideoEventName(kShmVideoCompleted, GetCurrentProcessId()).c_str());
    ASSERT_NE(completed, nullptr);
    EXPECT_FALSE(IsSet(completed));
    CloseHandle(completed);
}

// The real test game, started with the preview argument, writes its scripted frames; the
// receiver drops the bad headers and sees colour after the black frames; the end of the
// preview ends the game.
TEST(ShmVideo, TheTestGameWritesItsScriptedFramesUntilThePreviewEnds)
{
    const int width = 32, height = 24;
    Preview preview(width, height);
    ASSERT_TRUE(preview.opened);
    testsupport::TestGame game({"blackframes=2", "loadafter=8", "previewfps=200", "oncompleted=exit"});
    ASSERT_TRUE(game.Start("-shmvideo=\"" + std::to_string(GetCurrentProcessId()) + "," + std::to_string(width) +
                           "," + std::to_string(height) + "\""));
    EXPECT_TRUE(game.WaitForLine("shmvideo=" + std::to_string(GetCurrentProcessId()) + ",32,24", 0));

    std::vector<uint32_t> texture(width * height);
    int frames = 0, dropped = 0, firstValidAt = -1;
    bool loaded = false;
    for (DWORD start = GetTickCount(); (!loaded || frames < 6) && GetTickCount() - start < 20000;) {
        ShmVideoReceiver::Step step = preview.receiver.Poll();
        if (step == ShmVideoReceiver::kFrame) {
            if (preview.receiver.CopyFrame(texture.data(), width * 4, width, height))
                firstValidAt = frames;
            ++frames;
        }
        dropped += step == ShmVideoReceiver::kDropped;
        loaded = loaded || preview.receiver.PollGameLoaded();
        Sleep(2);
    }
    EXPECT_TRUE(loaded);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(firstValidAt, 2);
    // The pattern: red moves, green is the row, blue 0x40, always opaque.
    for (int y = 1; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t pixel = texture[y * width + x];
            ASSERT_EQ(pixel & 0xFF00FFFFu, 0xFF000040u | (uint32_t(y) << 8)) << x << "," << y;
        }
    EXPECT_TRUE(game.WaitForLine("frame=2 kind=pattern", 0));
    EXPECT_TRUE(game.WaitForLine("frame=4 kind=bottomup", 0));
    EXPECT_TRUE(game.WaitForLine("frame=5 kind=wrongsize", 0));

    preview.receiver.SetMute(true);
    EXPECT_TRUE(game.WaitForLine("mute=1", 10000));
    preview.app.CloseShmVideoEvents();
    EXPECT_TRUE(game.WaitForLine("completed", 10000));
    DWORD code = 1;
    EXPECT_TRUE(game.Process().Wait(10000, &code));
    EXPECT_EQ(code, 0u);
}
