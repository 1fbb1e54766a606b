/*
 * Turns named sound files into playable instances. A load picks a slot, tries the file readers in
 * turn, and the one that understands its file hands format, length and a copy callback to
 * FillSlot, the shared step that creates and fills a DirectSound buffer. Playing goes through
 * GetSoundInstance, which finds a channel, duplicates the slot's buffer and gives the copy the
 * slot's base pan and volume. Channels are reclaimed lazily: a finished or released instance stays
 * in place until a later request deletes it. The master volume lives in the manager, and instances
 * read it back when they compute their level.
 */
#include "framework/sound_manager.h"

#include <cmath>
#include <vector>

namespace Zest {

namespace {

// The function is fetched by name at run time, so this type must match its real signature, calling
// convention included; a mismatch would unbalance the stack in a 32-bit process.
typedef HRESULT(WINAPI* DirectSoundCreateProc)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// Some implementations read cbSize bytes past the format whatever its tag: they are there.
#pragma pack(push, 1)
struct PrimaryFormat {
    WAVEFORMATEX format;
    // Must stay as large as the cbSize that Open announces, 18 bytes.
    BYTE extra[18];
};
#pragma pack(pop)

WAVEFORMATEX MakeFormat(const PcmFormat& pcm)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(pcm.channels);
    format.nSamplesPerSec = static_cast<DWORD>(pcm.sampleRate);
    format.wBitsPerSample = static_cast<WORD>(pcm.bitsPerSample);
    format.nBlockAlign = static_cast<WORD>(pcm.BlockAlign());
    // A product of the two fields above, so they must be set first: 44100 Hz stereo at 16 bits has
    // 4-byte blocks and gives 176400 bytes per second.
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// The whole of one file opened for reading; closed on every path.
class FileSource : public SoundSource {
public:
    explicit FileSource(const std::string& path)
    {
        // Sharing for reading only keeps writers out while the handle is open, so the size taken
        // below stays true for later reads.
        mFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size;
        // If the size cannot be read mSize stays 0, and ReadAt then refuses every request for one
        // byte or more.
        if (mFile != INVALID_HANDLE_VALUE && GetFileSizeEx(mFile, &size))
            mSize = static_cast<uint64_t>(size.QuadPart);
    }
    ~FileSource() override
    {
        if (mFile != INVALID_HANDLE_VALUE)
            CloseHandle(mFile);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool IsOpen() const { return mFile != INVALID_HANDLE_VALUE; }
    uint64_t Size() const override { return mSize; }
    // Delivers all count bytes or returns false; after a failure dest may already be partly
    // overwritten.
    bool ReadAt(uint64_t offset, void* dest, size_t count) override
    {
        // Compares by subtraction because offset + count could wrap. With 100 bytes, offset 90 and
        // count 20, only 10 remain and the read is refused; the offset test before it keeps the
        // subtraction from going below zero.
        if (!IsOpen() || offset > mSize || count > mSize - offset)
            return false;
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(mFile, position, nullptr, FILE_BEGIN))
            return false;
        auto* out = static_cast<uint8_t*>(dest);
        while (count > 0) {
            // ReadFile takes a 32-bit length, so larger requests go in pieces of at most 1 MiB.
            DWORD chunk = count > 0x100000 ? 0x100000 : static_cast<DWORD>(count);
            DWORD read = 0;
            // A successful read of 0 bytes means end of file; without this test the loop would
            // spin forever.
            if (!ReadFile(mFile, out, chunk, &read, nullptr) || read == 0)
                return false;
            out += read;
            count -= read;
        }
        return true;
    }

private:
    HANDLE mFile = INVALID_HANDLE_VALUE;
    uint64_t mSize = 0;
};

// The source file's last-write time as the cache file stored it; 0 when it cannot be opened.
uint64_t SourceWriteTime(const std::string& name)
{
    // The name comes from the file: a network or device path would make looking at a sound
    // reach out of the machine, so only local files count.
    if (name.size() >= 2 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'))
        return 0;
    // Sharing for writing too lets the time be read while another program has the source open for
    // writing.
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME written{};
    uint64_t result = 0;
    if (GetFileTime(file, nullptr, nullptr, &written))
        result = written.dwLowDateTime | (uint64_t(written.dwHighDateTime) << 32);
    CloseHandle(file);
    return result;
}

// Guards each public entry that takes a slot number, since mSlots is indexed without further
// checks.
bool ValidId(int id) { return id >= 0 && id < DSoundManager::kSlotCount; }

}  // namespace

// Maps level through a logarithmic curve that gives 0 at level 1 and -2333 at level 0. For 0.5,
// log10(5.5) - 1 is about -0.2596, times 2333 and truncated gives -605. Results below -2000 become
// full silence: 0.044 still yields -1994, while 0.043 is cut off.
int VolumeToDecibels(double volume)
{
    // Written as a negated comparison so that NaN also ends up as 0, along with negative levels.
    if (!(volume > 0.0))
        volume = 0.0;
    int decibels = static_cast<int>((std::log10(9.0 * volume + 1.0) - 1.0) * 2333.0);
    if (decibels < -2000)
        return DSBVOLUME_MIN;
    return decibels > DSBVOLUME_MAX ? DSBVOLUME_MAX : decibels;
}

// --- instance ------------------------------------------------------------------

DSoundInstance::DSoundInstance(IDirectSoundBuffer* source, DSoundManager* manager)
    : mManager(manager), mSourceBuffer(source)
{
    if (source != nullptr && manager != nullptr && manager->mDirectSound != nullptr) {
        // A buffer that cannot be duplicated leaves a silent instance: no sound is worth
        // ending the process for.
        if (SUCCEEDED(manager->mDirectSound->DuplicateSoundBuffer(source, &mBuffer)) && mBuffer != nullptr) {
            // The file's own rate is the reference for AdjustPitch; the 44100 default stays if the
            // buffer does not report one.
            DWORD frequency = 0;
            if (SUCCEEDED(mBuffer->GetFrequency(&frequency)) && frequency != 0)
                mBaseFrequency = frequency;
        } else {
            mBuffer = nullptr;
        }
    }
    // Brings in the master volume at once, so an instance made while the manager is muted starts
    // muted.
    ApplyVolume();
}

DSoundInstance::~DSoundInstance()
{
    if (mBuffer != nullptr) {
        mBuffer->Stop();
        mBuffer->Release();
    }
}

void DSoundInstance::ApplyVolume()
{
    if (mBuffer == nullptr)
        return;
    // The three levels are multiplied as linear values before conversion, so any one of them at 0
    // silences the instance.
    double master = mManager != nullptr ? mManager->mMasterVolume : 1.0;
    mBuffer->SetVolume(VolumeToDecibels(mVolume * mBaseVolume * master));
}

void DSoundInstance::ApplyPan()
{
    if (mBuffer == nullptr)
        return;
    // The clamp applies to the sum, not to the parts: base -3000 with pan 1000 gives -2000, and
    // with pan -20000 it stops at DSBPAN_LEFT. The unclamped mPan is kept, so a later base change
    // starts from what the caller asked for.
    long pan = static_cast<long>(mPan) + mBasePan;
    if (pan < DSBPAN_LEFT)
        pan = DSBPAN_LEFT;
    if (pan > DSBPAN_RIGHT)
        pan = DSBPAN_RIGHT;
    mBuffer->SetPan(pan);
}

void DSoundInstance::SetVolume(double volume)
{
    mVolume = volume;
    ApplyVolume();
}

void DSoundInstance::SetBaseVolume(double volume)
{
    mBaseVolume = volume;
    ApplyVolume();
}

void DSoundInstance::SetPan(int pan)
{
    mPan = pan;
    ApplyPan();
}

void DSoundInstance::SetBasePan(int pan)
{
    mBasePan = pan;
    ApplyPan();
}

// Steps are semitones, each a factor of the twelfth root of 2, counted from the base frequency and
// not from the current pitch, so calls do not add up. A 22050 Hz sound goes to 44100 at +12 and to
// 11025 at -12.
void DSoundInstance::AdjustPitch(double steps)
{
    if (mBuffer == nullptr)
        return;
    double frequency = mBaseFrequency * std::pow(1.0594630943592953, steps);
    // The negated test sends NaN to the minimum as well; both limits must hold before the
    // conversion to DWORD.
    if (!(frequency >= DSBFREQUENCY_MIN))
        frequency = DSBFREQUENCY_MIN;
    if (frequency > 100000.0)
        frequency = 100000.0;
    mBuffer->SetFrequency(static_cast<DWORD>(std::lround(frequency)));
}

bool DSoundInstance::Play(bool looping, bool autoRelease)
{
    // Stop rewinds the buffer and clears mAutoRelease, so it has to run before the new flag is
    // stored.
    Stop();
    mAutoRelease = autoRelease;
    // Set even when there is no buffer: a silent instance played with auto-release then counts as
    // finished and gives up its channel.
    mHasPlayed = true;
    if (mBuffer == nullptr)
        return false;
    return SUCCEEDED(mBuffer->Play(0, 0, looping ? DSBPLAY_LOOPING : 0));
}

void DSoundInstance::Stop()
{
    if (mBuffer != nullptr) {
        mBuffer->Stop();
        mBuffer->SetCurrentPosition(0);
    }
    // An explicit stop hands the instance back to its caller: it keeps its channel until Release
    // or a new Play with auto-release.
    mAutoRelease = false;
}

bool DSoundInstance::IsPlaying()
{
    if (!mHasPlayed || mBuffer == nullptr)
        return false;
    DWORD status = 0;
    return SUCCEEDED(mBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
}

// Not a plain query: no callback reports the end of a sound, so this is where an ended
// auto-release instance is noticed and released. One that has not been played yet does not
// qualify.
bool DSoundInstance::IsReleased()
{
    if (!mReleased && mAutoRelease && mHasPlayed && !IsPlaying())
        Release();
    return mReleased;
}

// Only marks the instance; the manager deletes it later. Play does not clear the mark, so a
// released instance cannot win its channel back.
void DSoundInstance::Release()
{
    Stop();
    mReleased = true;
}

// --- manager -------------------------------------------------------------------

DSoundManager::DSoundManager(HWND window) : mWindow(window)
{
    mLastSweep = Now();
}

// The device is opened when a sound is first needed: an open device keeps a mixer running even in
// silence, which a screen without sounds should not pay for.
bool DSoundManager::Open()
{
    if (mOpenTried)
        return mDirectSound != nullptr;
    // Set before the attempt, so a failure is final and later calls do not load the library again.
    mOpenTried = true;
    mModule = LoadLibraryA("dsound.dll");
    if (mWindow == nullptr || mModule == nullptr)
        return false;
    auto create = reinterpret_cast<DirectSoundCreateProc>(
        reinterpret_cast<void*>(GetProcAddress(mModule, "DirectSoundCreate")));
    if (create == nullptr || create(nullptr, &mDirectSound, nullptr) != DS_OK) {
        mDirectSound = nullptr;
        return false;
    }
    // The primary buffer's format can be set only at priority level. At normal level sound still
    // works, so the open counts as successful without a primary buffer.
    if (FAILED(mDirectSound->SetCooperativeLevel(mWindow, DSSCL_PRIORITY))) {
        mDirectSound->SetCooperativeLevel(mWindow, DSSCL_NORMAL);
        return true;
    }
    // Size and format stay zero, as DirectSound requires for a primary buffer.
    DSBUFFERDESC1 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(mDirectSound->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(&desc), &mPrimaryBuffer,
                                               nullptr))) {
        mPrimaryBuffer = nullptr;
        return true;
    }
    PrimaryFormat primary{};
    PcmFormat stereo;
    stereo.channels = 2;
    stereo.sampleRate = 44100;
    stereo.bitsPerSample = 16;
    primary.format = MakeFormat(stereo);
    primary.format.cbSize = 18;
    mPrimaryBuffer->SetFormat(&primary.format);
    return true;
}

DSoundManager::~DSoundManager()
{
    // Order matters: instances and slot buffers go before the device that made them, and the
    // library is unloaded after the last call into its code.
    ReleaseChannels();
    ReleaseSounds();
    if (mPrimaryBuffer != nullptr)
        mPrimaryBuffer->Release();
    if (mDirectSound != nullptr)
        mDirectSound->Release();
    if (mModule != nullptr)
        FreeLibrary(mModule);
    delete mDecoder;
}

void DSoundManager::SetDecoder(DSoundDecoder* decoder)
{
    // Installing the current decoder again must not delete it.
    if (decoder != mDecoder)
        delete mDecoder;
    mDecoder = decoder;
}

// Expects a valid id. Name, base volume and base pan stay in the slot.
void DSoundManager::ReleaseSlotBuffer(int id)
{
    SoundSlot& slot = mSlots[id];
    if (slot.mBuffer != nullptr) {
        slot.mBuffer->Release();
        slot.mBuffer = nullptr;
    }
    slot.mDataLength = 0;
}

bool DSoundManager::FillSlot(int id, const PcmFormat& format, uint32_t length, DWORD bufferFlags,
                             const std::function<bool(uint8_t* dest, uint32_t length)>& fill)
{
    // These checks come before the old buffer is dropped, so a refused call leaves the slot as it
    // was; a failure further down leaves it empty.
    if (!ValidId(id) || !Open() || !format.IsUsable() || format.BlockAlign() == 0 ||
        length < DSBSIZE_MIN || length > DSBSIZE_MAX)
        return false;
    ReleaseSlotBuffer(id);
    WAVEFORMATEX wave = MakeFormat(format);
    DSBUFFERDESC1 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = bufferFlags;
    desc.dwBufferBytes = length;
    desc.lpwfxFormat = &wave;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(mDirectSound->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(&desc), &buffer, nullptr)) ||
        buffer == nullptr)
        return false;
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstLength = 0;
    DWORD secondLength = 0;
    bool filled = false;
    if (SUCCEEDED(buffer->Lock(0, length, &first, &firstLength, &second, &secondLength, 0))) {
        // A static buffer locked whole from its start comes back in one piece.
        filled = first != nullptr && firstLength == length && fill(static_cast<uint8_t*>(first), length);
        // Unlocks even when fill failed, since the lock itself was granted.
        buffer->Unlock(first, firstLength, second, secondLength);
    }
    if (!filled) {
        buffer->Release();
        return false;
    }
    mSlots[id].mBuffer = buffer;
    mSlots[id].mDataLength = length;
    return true;
}

// Tries the readers in a fixed order and stops at the first that fills the slot. With no device it
// reports success and leaves the slot untouched, name included, so a silent program carries on as
// if loaded.
bool DSoundManager::LoadSound(int id, const std::string& name)
{
    if (!ValidId(id))
        return false;
    if (!Open())
        return true;
    ReleaseSlotBuffer(id);
    // Stored before any file is tried, so a name that fails is still found by the next search and
    // its files are not tried again.
    mSlots[id].mName = name;

    // The prefix belongs to the file part: "sounds\click" is looked up first as
    // "sounds\cached_click.wav".
    size_t cut = name.find_last_of("\\/");
    std::string directory = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
    if (LoadWaveFile(this, id, directory + "cached_" + file + ".wav"))
        return true;
    if (LoadWaveFile(this, id, name + ".wav"))
        return true;
    if (mDecoder != nullptr && mDecoder->Decode(this, id, name + ".ogg", kBufferFlags))
        return true;
    return LoadAuFile(this, id, name + ".au");
}

int DSoundManager::LoadSound(const std::string& name)
{
    for (int id = 0; id < kSlotCount; ++id) {
        // A free slot holds no name, not the empty one.
        if (!mSlots[id].mName.empty() && mSlots[id].mName == name)
            return id;
    }
    // Takes slots from the top, opposite to FindFreeSoundId. A slot that has a name but no buffer
    // counts as available and loses that name.
    for (int id = kSlotCount - 1; id >= 0; --id) {
        if (mSlots[id].mBuffer == nullptr)
            return LoadSound(id, name) ? id : -1;
    }
    return -1;
}

void DSoundManager::ReleaseSound(int id)
{
    if (!ValidId(id))
        return;
    ReleaseSlotBuffer(id);
    mSlots[id].mName.clear();
}

// Names survive, unlike in ReleaseSound: a later LoadSound by name returns the old slot without
// reading the file, and the slot has nothing to play.
void DSoundManager::ReleaseSounds()
{
    for (int id = 0; id < kSlotCount; ++id)
        ReleaseSlotBuffer(id);
}

// Reaches instances created afterwards; those already on a channel keep their own base volume.
bool DSoundManager::SetBaseVolume(int id, double volume)
{
    if (!ValidId(id))
        return false;
    mSlots[id].mBaseVolume = volume;
    return true;
}

bool DSoundManager::SetBasePan(int id, int pan)
{
    if (!ValidId(id))
        return false;
    mSlots[id].mBasePan = pan;
    return true;
}

void DSoundManager::SetMasterVolume(double volume)
{
    mMasterVolume = volume;
    for (DSoundInstance* instance : mChannels) {
        if (instance != nullptr)
            instance->ApplyVolume();
    }
}

// Any call may delete instances that are released or have ended with auto-release, so callers must
// drop such pointers beforehand.
SoundInstance* DSoundManager::GetSoundInstance(int id)
{
    if (!ValidId(id))
        return nullptr;
    DWORD now = Now();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFE00 to 0x00000200 is 1024
    // ms. The sweep is needed because the search below stops at the first usable channel and would
    // leave later finished instances holding their duplicates.
    if (now - mLastSweep > 1000) {
        for (DSoundInstance*& instance : mChannels) {
            if (instance != nullptr && instance->IsReleased()) {
                delete instance;
                instance = nullptr;
            }
        }
        mLastSweep = now;
    }
    int channel = -1;
    for (int i = 0; i < kChannelCount && channel < 0; ++i) {
        if (mChannels[i] == nullptr) {
            channel = i;
        } else if (mChannels[i]->IsReleased()) {
            delete mChannels[i];
            mChannels[i] = nullptr;
            channel = i;
        }
    }
    if (channel < 0)
        return nullptr;
    // With a device, an empty slot yields no instance; without one, the caller gets a silent
    // instance instead of null.
    if (Open() && mSlots[id].mBuffer == nullptr)
        return nullptr;
    auto* instance = new DSoundInstance(mDirectSound != nullptr ? mSlots[id].mBuffer : nullptr, this);
    mChannels[channel] = instance;
    instance->SetBasePan(mSlots[id].mBasePan);
    instance->SetBaseVolume(mSlots[id].mBaseVolume);
    return instance;
}

void DSoundManager::ReleaseChannels()
{
    for (DSoundInstance*& instance : mChannels) {
        delete instance;
        instance = nullptr;
    }
}

// Before the first open the window is just remembered for Open. After a failed open the call has
// no effect, because Open does not try again.
void DSoundManager::SetCooperativeWindow(HWND window)
{
    if (mDirectSound != nullptr)
        mDirectSound->SetCooperativeLevel(window, DSSCL_NORMAL);
    else if (!mOpenTried)
        mWindow = window;
}

void DSoundManager::StopAllSounds()
{
    for (DSoundInstance* instance : mChannels) {
        if (instance != nullptr) {
            // Stop clears the flag, so it is put back: stopped auto-release sounds then free their
            // channels instead of waiting for a Release their callers do not plan to make.
            bool autoRelease = instance->mAutoRelease;
            instance->Stop();
            instance->mAutoRelease = autoRelease;
        }
    }
}

int DSoundManager::FindFreeSoundId()
{
    for (int id = 0; id < kSlotCount; ++id) {
        if (mSlots[id].mBuffer == nullptr)
            return id;
    }
    return -1;
}

// --- file readers ----------------------------------------------------------------

bool LoadWaveFile(DSoundManager* manager, int id, const std::string& path)
{
    FileSource source(path);
    if (!source.IsOpen())
        return false;
    WaveLayout layout;
    auto isCurrent = [](const std::string& sourceName, uint64_t writeTime) {
        // A source that cannot be opened compares as time 0.
        return SourceWriteTime(sourceName) == writeTime;
    };
    if (!ScanWaveFile(source, isCurrent, &layout))
        return false;
    // The callback uses source and layout by reference, which works because FillSlot runs it
    // before returning.
    return manager->FillSlot(id, layout.format, layout.dataSize, DSoundManager::kBufferFlags,
                             [&](uint8_t* dest, uint32_t length) {
                                 return source.ReadAt(layout.dataOffset, dest, length);
                             });
}

bool LoadAuFile(DSoundManager* manager, int id, const std::string& path)
{
    FileSource source(path);
    if (!source.IsOpen())
        return false;
    AuLayout layout;
    // The size is compared in 64 bits before the cast below narrows it; mu-law data doubles in
    // size, so 3 file bytes need 6.
    if (!ReadAuHeader(source, &layout) || layout.OutputBytes() > DSBSIZE_MAX)
        return false;
    return manager->FillSlot(
        id, layout.format, static_cast<uint32_t>(layout.OutputBytes()), DSoundManager::kBufferFlags,
        [&](uint8_t* dest, uint32_t) {
            // Samples need converting, so they pass through a 64 KiB block: 150000 bytes are read
            // as 65536, 65536 and 18928.
            std::vector<uint8_t> chunk(64 * 1024);
            uint64_t offset = layout.dataOffset;
            uint32_t left = layout.dataSize;
            while (left > 0) {
                uint32_t count = left < chunk.size() ? left : static_cast<uint32_t>(chunk.size());
                if (!source.ReadAt(offset, chunk.data(), count))
                    return false;
                for (uint32_t i = 0; i < count; ++i) {
                    if (layout.muLaw) {
                        int16_t sample = MuLawToSample(chunk[i]);
                        // Low byte first, as 16-bit PCM buffers expect: mu-law 0x70 decodes to
                        // -120 and is stored as 0x88, 0xFF.
                        dest[0] = static_cast<uint8_t>(sample & 0xFF);
                        dest[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
                        dest += 2;
                    } else {
                        *dest++ = SignedToUnsigned8(chunk[i]);
                    }
                }
                offset += count;
                left -= count;
            }
            return true;
        });
}

}  // namespace Zest
