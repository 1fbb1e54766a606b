#pragma once
// The launcher's side of the game's preview video: the named section the game draws into and the
// five named events that pace it, and the receiver that takes frames from the section.
#include <windows.h>

#include <cstdint>
#include <string>

// Slots of WrapperApp's event handles, in the order the launcher keeps them.
enum ShmVideoEvent {
    kShmVideoReady,
    kShmVideoReceived,
    kShmVideoCompleted,
    kShmVideoGameLoadCompleted,
    kShmVideoMute,
    kShmVideoEventCount
};

// "ShmVideo_Proc<pid>".
std::string ShmVideoSectionName(DWORD processId);
// "ShmVideoReadyEvent_Proc<pid>" and the others.
std::string ShmVideoEventName(ShmVideoEvent event, DWORD processId);
// Only Ready starts signalled.
bool ShmVideoEventStartsSet(ShmVideoEvent event);
// Opens the event by name, else creates it (manual reset, its initial state); null on failure.
HANDLE OpenOrCreateShmVideoEvent(ShmVideoEvent event, DWORD processId);

// Takes the game's frames: the section, copies of the event handles, the pacing countdown and the
// flags of what has been seen. Main thread only.
class ShmVideoReceiver {
public:
    enum Step {
        kWaiting,    // the countdown is still running
        kNoFrame,    // Received is not set
        kDropped,    // a frame of another size or format
        kFrame,      // a frame with the expected header: copy it now
    };

    ShmVideoReceiver() = default;
    ~ShmVideoReceiver();
    ShmVideoReceiver(const ShmVideoReceiver&) = delete;
    ShmVideoReceiver& operator=(const ShmVideoReceiver&) = delete;

    // Keeps duplicates of the handles (any may be null), so that closing the launcher's own
    // handles cannot leave this receiver with closed or reused ones.
    void SetEvents(HANDLE ready, HANDLE received, HANDLE gameLoadCompleted, HANDLE mute);
    // Maps the section "ShmVideo_Proc<pid>" for a W x H video, creating it when it does not exist.
    // False, with nothing mapped, when it cannot be opened, created or mapped, or when the view is
    // smaller than a frame (another process may have made the section first, with any size).
    bool OpenSection(DWORD processId, int width, int height);
    void CloseSection();
    bool HasSection() const { return mView != nullptr; }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    size_t GetViewBytes() const { return mViewBytes; }
    uint8_t* GetView() const { return mView; }

    // A new preview texture: Received reset, Ready set.
    void Begin();
    // One screen update: the countdown, then Received (tested without waiting).
    Step Poll();
    // Copies the waiting frame into a locked 32-bit target; true when it was the first frame with
    // a colour other than black.
    bool CopyFrame(void* bits, int pitch, int targetWidth, int targetHeight);
    // True once, at the first update that finds GameLoadCompleted set.
    bool PollGameLoaded();
    // Monitoring ended: Ready reset, a frame being written awaited (up to 1 s), the header
    // cleared, the flags and GameLoadCompleted reset.
    void Stop();
    // Set up again after an installer: Received reset, Ready set, GameLoadCompleted reset.
    void Restart();
    void SetMute(bool mute);

    bool HasValidFrame() const { return mValidFrame; }
    bool IsGameLoaded() const { return mGameLoaded; }
    int GetCountdown() const { return mCountdown; }

private:
    HANDLE mReady = nullptr;
    HANDLE mReceived = nullptr;
    HANDLE mGameLoadCompleted = nullptr;
    HANDLE mMute = nullptr;
    HANDLE mMapping = nullptr;
    uint8_t* mView = nullptr;
    size_t mViewBytes = 0;
    int mWidth = 0;
    int mHeight = 0;
    int mCountdown = 0;
    bool mValidFrame = false;
    bool mGameLoaded = false;
};
