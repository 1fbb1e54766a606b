/*
 * Works out the video's size, runs the player that copies received frames into a texture and draws
 * it, and lets visitors connect widgets with the process monitor. Create sets up texture and
 * section at one size, Update then polls the receiver and copies frames, and Draw shows the
 * texture once a valid frame has come. Changes to the texture outside Update raise
 * mLookGeneration, so a caller can notice them.
 */
#include "layoutclient/game_preload_video.h"

#include <cstdint>

#include "wrapper/game_process_monitor.h"

void GamePreloadVideoSize(int width, bool wideScreen, int screenWidth, int screenHeight, int* videoWidth,
                          int* videoHeight)
{
    float aspect = 4.0f / 3.0f;
    if (wideScreen && screenWidth > 0 && screenHeight > 0)
        aspect = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
    *videoWidth = width;
    // Square and upright screens fall back to 4:3. A width of 320 gives 180 on a 1920 x 1080
    // screen and 240 on a 1080 x 1920 one.
    if (aspect > 1.0f)
        *videoHeight = static_cast<int>(static_cast<float>(width) / aspect + 0.5f);
    else
        *videoHeight = width * 3 / 4;
}

void GamePreloadVideoPlayer::SetEvents(HANDLE ready, HANDLE received, HANDLE gameLoadCompleted, HANDLE mute)
{
    mReceiver.SetEvents(ready, received, gameLoadCompleted, mute);
}

bool GamePreloadVideoPlayer::Create(Layout::Graphics::IDevice* device, DWORD processId, int width, int height)
{
    // Raised before the early returns, because Destroy takes the old texture away even if no new
    // one follows.
    ++mLookGeneration;
    Destroy();
    if (!device || width <= 0 || height <= 0)
        return false;
    // A texture of another size than asked for counts as a failure, since the section is opened at
    // the requested size.
    if (FAILED(device->CreateTexture(Layout::Graphics::PIXEL_FORMAT_ARGB32, width, height, mTexture.Receive())) ||
        !mTexture || mTexture->GetWidth() != width || mTexture->GetHeight() != height) {
        mTexture.Release();
        return false;
    }
    // Without a section the texture is given up too, so after Create a texture implies an open
    // section.
    if (!mReceiver.OpenSection(processId, width, height)) {
        mTexture.Release();
        return false;
    }
    // Begin comes last, when the texture is black and the section open, because from then on
    // frames may arrive.
    Blacken();
    mReceiver.Begin();
    return true;
}

void GamePreloadVideoPlayer::Destroy()
{
    mReceiver.CloseSection();
    mTexture.Release();
}

void GamePreloadVideoPlayer::Blacken()
{
    ++mLookGeneration;
    Layout::Graphics::LockedRect locked{};
    if (!mTexture || FAILED(mTexture->Lock(0, &locked)) || !locked.bits)
        return;
    const int width = mTexture->GetWidth(), height = mTexture->GetHeight();
    for (int y = 0; y < height; ++y) {
        // The pitch is in bytes and may exceed width * 4, so rows are stepped through a char
        // pointer.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<char*>(locked.bits) + y * locked.pitch);
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u;
    }
    mTexture->Unlock();
}

unsigned GamePreloadVideoPlayer::Update(bool* redraw)
{
    if (!mTexture)
        return kNoEvent;
    *redraw = true;
    unsigned events = kNoEvent;
    ShmVideoReceiver::Step step = mReceiver.Poll();
    // Waiting ends the update before the game-loaded check; the other steps go on to it, with or
    // without a frame.
    if (step == ShmVideoReceiver::kWaiting)
        return kNoEvent;
    if (step == ShmVideoReceiver::kFrame) {
        Layout::Graphics::LockedRect locked{};
        if (SUCCEEDED(mTexture->Lock(0, &locked)) && locked.bits) {
            if (mReceiver.CopyFrame(locked.bits, locked.pitch, mTexture->GetWidth(), mTexture->GetHeight()))
                events |= kFirstValidFrame;
            mTexture->Unlock();
        }
    }
    if (mReceiver.PollGameLoaded())
        events |= kGameLoaded;
    return events;
}

void GamePreloadVideoPlayer::Draw(Layout::Graphics::ISpriteBatch* batch, int x, int y, int width, int height,
                                  DWORD colour)
{
    if (!batch)
        return;
    batch->SetColor((colour >> 24) == 0 ? 0xFF000000u : colour);
    batch->FillRectXYWH(x, y, width, height);
    if (!mTexture || !mReceiver.HasValidFrame())
        return;
    // A texture 320 wide in a box of 400 starts 40 in; one wider than the box hangs over on both
    // sides.
    batch->DrawImageAt(mTexture.Get(), x + (width - mTexture->GetWidth()) / 2, y + (height - mTexture->GetHeight()) / 2);
}

void GamePreloadVideoPlayer::OnMonitorStopped()
{
    Blacken();
    mReceiver.Stop();
}

void GamePreloadVideoPlayer::Recreate(Layout::Graphics::IDevice* device, DWORD processId, int width, int height)
{
    // A player left without a texture by a failed Create gets another try here.
    if (!mTexture || mTexture->GetWidth() != width || mTexture->GetHeight() != height) {
        // Frames are copied only at the texture's and the section's own sizes.
        Create(device, processId, width, height);
    } else {
        Blacken();
    }
    mReceiver.Restart();
}

void STDMETHODCALLTYPE ProcessMonitorCreatedVisitor::Visit(Layout::ILayoutComponent* component)
{
    ZestCommon::InterfacePtr<IProcessMonitorCallbackListener> listener =
        WidgetInterface<IProcessMonitorCallbackListener>(component, IID_IProcessMonitorCallbackListener);
    // The monitor does not count its listeners: they leave it before they go.
    if (listener && mMonitor)
        mMonitor->AddListener(listener.Get());
}

void STDMETHODCALLTYPE ProcessMonitorReadyRecreateVisitor::Visit(Layout::ILayoutComponent* component)
{
    ZestCommon::InterfacePtr<IProcessMonitorCallbackListener> listener =
        WidgetInterface<IProcessMonitorCallbackListener>(component, IID_IProcessMonitorCallbackListener);
    // Components without a widget, or with one that lacks the interface, give null and are passed
    // over.
    if (listener)
        listener->OnReadyRecreate();
}
