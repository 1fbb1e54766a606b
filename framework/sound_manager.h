#pragma once
// Sound output for one window. Playback is not wired up yet: the manager only keeps the
// master volume it is given, so muting and focus handling can be followed.
#include <windows.h>

namespace Zest {

class DSoundManager {
public:
    explicit DSoundManager(HWND window) : mWindow(window) {}
    DSoundManager(const DSoundManager&) = delete;
    DSoundManager& operator=(const DSoundManager&) = delete;
    virtual ~DSoundManager() = default;

    bool Initialized() const { return false; }
    void SetMasterVolume(double volume)
    {
        mMasterVolume = volume;
        ++mVolumeChanges;
    }
    double GetMasterVolume() const { return mMasterVolume; }
    int GetVolumeChangeCount() const { return mVolumeChanges; }

private:
    HWND mWindow;
    double mMasterVolume = 1.0;
    int mVolumeChanges = 0;
};

}  // namespace Zest
