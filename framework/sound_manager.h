#pragma once
// Sound output through DirectSound: 256 sound slots, each a static buffer holding one whole
// file, played on up to 32 channels through duplicates of the slot's buffer. dsound.dll is
// loaded at run time, so without it (or without a device) everything runs silently.
#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstdint>
#include <functional>
#include <string>

#include "framework/sound_file.h"

namespace Zest {

// DirectSound attenuation in hundredths of a decibel for a linear level 0..1.
int VolumeToDecibels(double volume);

class SoundInstance {
public:
    virtual ~SoundInstance() = default;
    virtual void Release() = 0;
    virtual void SetBaseVolume(double volume) = 0;
    virtual void SetBasePan(int pan) = 0;
    virtual void AdjustPitch(double steps) = 0;
    virtual void SetVolume(double volume) = 0;
    virtual void SetPan(int pan) = 0;
    virtual bool Play(bool looping, bool autoRelease) = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    virtual bool IsReleased() = 0;
    virtual double GetVolume() = 0;
};

class SoundManager {
public:
    virtual ~SoundManager() = default;
    virtual bool Initialized() = 0;
    // The slot that holds (or was tried for) the name, else a newly loaded one; -1 on failure.
    virtual int LoadSound(const std::string& name) = 0;
    virtual bool LoadSound(int id, const std::string& name) = 0;
    virtual void ReleaseSound(int id) = 0;
    virtual bool SetBaseVolume(int id, double volume) = 0;
    virtual bool SetBasePan(int id, int pan) = 0;
    virtual void SetMasterVolume(double volume) = 0;
    // Owned by the manager: callers Release it (or let auto-release do so), never delete it.
    virtual SoundInstance* GetSoundInstance(int id) = 0;
    virtual void ReleaseSounds() = 0;
    virtual void ReleaseChannels() = 0;
    virtual void Reserved() = 0;
    virtual void SetCooperativeWindow(HWND window) = 0;
    virtual void StopAllSounds() = 0;
    virtual int FindFreeSoundId() = 0;
};

class DSoundManager;

// A decoder for a format the manager does not read itself.
class DSoundDecoder {
public:
    virtual ~DSoundDecoder() = default;
    // Creates the slot's buffer (DSoundManager::FillSlot) from the file; false when it cannot.
    virtual bool Decode(DSoundManager* manager, int id, const std::string& path, DWORD bufferFlags) = 0;
};

class DSoundInstance : public SoundInstance {
public:
    // Without a source buffer the instance is silent: it accepts every call and plays nothing.
    DSoundInstance(IDirectSoundBuffer* source, DSoundManager* manager);
    ~DSoundInstance() override;
    DSoundInstance(const DSoundInstance&) = delete;
    DSoundInstance& operator=(const DSoundInstance&) = delete;

    void Release() override;
    void SetBaseVolume(double volume) override;
    void SetBasePan(int pan) override;
    void AdjustPitch(double steps) override;
    void SetVolume(double volume) override;
    void SetPan(int pan) override;
    bool Play(bool looping, bool autoRelease) override;
    void Stop() override;
    bool IsPlaying() override;
    bool IsReleased() override;
    double GetVolume() override { return mVolume; }

    // Reapplies the volume after the master volume changed.
    void ApplyVolume();
    void ApplyPan();

    DSoundManager* mManager;
    IDirectSoundBuffer* mSourceBuffer;
    IDirectSoundBuffer* mBuffer = nullptr;  // the duplicate, owned
    bool mAutoRelease = false;
    bool mHasPlayed = false;
    bool mReleased = false;
    int mBasePan = 0;
    int mPan = 0;
    double mBaseVolume = 1.0;
    double mVolume = 1.0;
    DWORD mBaseFrequency = 44100;
};

struct SoundSlot {
    IDirectSoundBuffer* mBuffer = nullptr;
    std::string mName;  // empty when free
    uint32_t mDataLength = 0;
    double mBaseVolume = 1.0;
    int mBasePan = 0;
};

class DSoundManager : public SoundManager {
public:
    static const int kSlotCount = 256;
    static const int kChannelCount = 32;
    static const DWORD kBufferFlags = DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY |
                                      DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    // Decoded sizes are a claim of the file, not bytes it holds: no sound buffer is made larger.
    static const uint32_t kMaxDecodedBytes = 64u << 20;

    // Without a window there is no DirectSound object.
    explicit DSoundManager(HWND window);
    ~DSoundManager() override;
    DSoundManager(const DSoundManager&) = delete;
    DSoundManager& operator=(const DSoundManager&) = delete;

    // Opens the device when it is not open yet.
    bool Initialized() override { return Open(); }
    int LoadSound(const std::string& name) override;
    bool LoadSound(int id, const std::string& name) override;
    void ReleaseSound(int id) override;
    bool SetBaseVolume(int id, double volume) override;
    bool SetBasePan(int id, int pan) override;
    void SetMasterVolume(double volume) override;
    SoundInstance* GetSoundInstance(int id) override;
    void ReleaseSounds() override;
    void ReleaseChannels() override;
    void Reserved() override {}
    void SetCooperativeWindow(HWND window) override;
    void StopAllSounds() override;
    int FindFreeSoundId() override;

    double GetMasterVolume() const { return mMasterVolume; }
    // Takes ownership; replaces (and deletes) a decoder installed before.
    void SetDecoder(DSoundDecoder* decoder);
    // Makes the slot's buffer of `length` bytes in `format`, has `fill` write all of it and
    // keeps it only when that succeeded. For the readers and decoders.
    bool FillSlot(int id, const PcmFormat& format, uint32_t length, DWORD bufferFlags,
                  const std::function<bool(uint8_t* dest, uint32_t length)>& fill);
    DWORD Now() const { return mClock ? mClock() : GetTickCount(); }

    HMODULE mModule = nullptr;
    HWND mWindow = nullptr;
    bool mOpenTried = false;
    IDirectSound* mDirectSound = nullptr;
    IDirectSoundBuffer* mPrimaryBuffer = nullptr;
    SoundSlot mSlots[kSlotCount];
    DSoundInstance* mChannels[kChannelCount] = {};
    double mMasterVolume = 1.0;
    DWORD mLastSweep = 0;
    DSoundDecoder* mDecoder = nullptr;
    // Where the millisecond clock comes from (GetTickCount unless a test sets another).
    std::function<DWORD()> mClock;

private:
    bool Open();
    void ReleaseSlotBuffer(int id);
};

bool LoadWaveFile(DSoundManager* manager, int id, const std::string& path);
bool LoadAuFile(DSoundManager* manager, int id, const std::string& path);

}  // namespace Zest
