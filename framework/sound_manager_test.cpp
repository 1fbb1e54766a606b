// The sound manager on Wine's real DirectSound (the test environment's ALSA default is a file):
// slots and file order, hostile files, channels and instance states, volume, pan and pitch on
// the real buffers, muting through the application's focus, and samples reaching the device.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/ogg_decoder.h"
#include "framework/sound_manager.h"
#include "framework/zest_app.h"
#include "testsupport/test_paths.h"
#include "testsupport/temp_dir.h"

using namespace Zest;

namespace {

ZestAppBase* gSoundApp = nullptr;

LRESULT CALLBACK SoundWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (gSoundApp != nullptr && gSoundApp->mHWnd == hwnd && gSoundApp->FilterWindowMessage(wParam, &result, msg, lParam))
        return result;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = SoundWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "SoundTestWindow";
        registered = RegisterClassA(&wc) != 0;
    }
    return CreateWindowA("SoundTestWindow", "sound", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be32(uint32_t v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// A mono 16-bit sine of `samples` samples, loud enough to find in the device's output.
std::string Tone(int samples, int rate = 22050)
{
    std::string data;
    for (int i = 0; i < samples; ++i)
        data += Le16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * i / rate))));
    return data;
}

std::string Wav(const std::string& data, int rate = 22050, const std::string& extraChunks = std::string())
{
    std::string fmt = "fmt " + Le32(16) + Le16(1) + Le16(1) + Le32(rate) + Le32(rate * 2) + Le16(2) + Le16(16);
    std::string chunks = fmt + extraChunks + "data" + Le32(uint32_t(data.size())) + data;
    return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string DepChunk(const std::string& source, uint64_t writeTime)
{
    std::string body = Le16(unsigned(source.size())) + source + Le32(uint32_t(writeTime)) + Le32(uint32_t(writeTime >> 32));
    return "dep " + Le32(uint32_t(body.size())) + body;
}

uint64_t WriteTimeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return data.ftLastWriteTime.dwLowDateTime | (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32);
}

std::string ReadFixture(const std::string& name)
{
    std::string bytes;
    testsupport::ReadFileBytes(std::string(TEST_FIXTURES_DIR) + "\\sound\\" + name, &bytes);
    return bytes;
}

// The fixture tone.ogg: 5512 samples of a 440 Hz tone, mono, 22050 Hz (oggenc -q 0).
const uint32_t kOggSamples = 5512;

uint32_t OggCrc(const std::string& page)
{
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The stream with its last page claiming `granule` samples, its checksum made valid again.
std::string WithFinalGranule(std::string ogg, uint64_t granule)
{
    size_t page = ogg.rfind("OggS");
    for (int i = 0; i < 8; ++i)
        ogg[page + 6 + i] = char((granule >> (8 * i)) & 0xFF);
    ogg.replace(page + 22, 4, std::string(4, '\0'));
    ogg.replace(page + 22, 4, Le32(OggCrc(ogg.substr(page))));
    return ogg;
}

std::vector<uint8_t> SlotBytes(DSoundManager& manager, int id)
{
    std::vector<uint8_t> bytes;
    IDirectSoundBuffer* buffer = manager.mSlots[id].mBuffer;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (buffer != nullptr && SUCCEEDED(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) {
        bytes.assign(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
        buffer->Unlock(p1, n1, p2, n2);
    }
    return bytes;
}

LONG BufferVolume(SoundInstance* instance)
{
    LONG volume = 1;
    static_cast<DSoundInstance*>(instance)->mBuffer->GetVolume(&volume);
    return volume;
}

int UsedChannels(const DSoundManager& manager)
{
    int used = 0;
    for (DSoundInstance* instance : manager.mChannels)
        used += instance != nullptr;
    return used;
}

bool WaitUntilStopped(SoundInstance* instance, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (instance->IsPlaying()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}

class SoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mWindow = MakeWindow();
        ASSERT_NE(mWindow, nullptr);
        mManager.reset(new DSoundManager(mWindow));
        ASSERT_TRUE(mManager->Initialized()) << "no DirectSound device (the ALSA default of tools/lib.sh)";
    }
    void TearDown() override
    {
        mManager.reset();
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }
    // A sound name (no extension) inside the test folder.
    std::string Name(const std::string& base) { return mDir / base; }
    void Write(const std::string& file, const std::string& bytes) { ASSERT_TRUE(testsupport::WriteFileBytes(mDir / file, bytes)); }
    int LoadTone(const std::string& base, int samples, int rate = 22050)
    {
        testsupport::WriteFileBytes(mDir / (base + ".wav"), Wav(Tone(samples, rate), rate));
        return mManager->LoadSound(Name(base));
    }

    testsupport::TempDir mDir;
    HWND mWindow = nullptr;
    std::unique_ptr<DSoundManager> mManager;
};

TEST(SoundVolume, LevelsToDecibels)
{
    struct {
        double level;
        int decibels;
    } cases[] = {{1.0, 0}, {0.5, -605}, {0.85, -146}, {0.05, -1956}, {0.044, -1994}, {0.043, -10000}, {0.0, -10000}, {-3.0, -10000}, {2.0, 0}};
    for (auto& c : cases)
        EXPECT_EQ(VolumeToDecibels(c.level), c.decibels) << c.level;
}

TEST_F(SoundManagerTest, NamesTakeSlotsFromTheTopAndAreFoundAgain)
{
    EXPECT_EQ(LoadTone("a", 1000), 255);
    EXPECT_EQ(LoadTone("b", 2000), 254);
    EXPECT_EQ(mManager->mSlots[255].mDataLength, 2000u);
    EXPECT_EQ(mManager->mSlots[254].mDataLength, 4000u);
    EXPECT_EQ(mManager->mSlots[255].mName, Name("a"));
    // Found by name without reading any file.
    ASSERT_TRUE(DeleteFileA((mDir / "a.wav").c_str()));
    EXPECT_EQ(mManager->LoadSound(Name("a")), 255);
    EXPECT_EQ(mManager->FindFreeSoundId(), 0);

    EXPECT_FALSE(mManager->LoadSound(256, Name("b")));
    EXPECT_FALSE(mManager->LoadSound(-1, Name("b")));
    EXPECT_EQ(mManager->GetSoundInstance(256), nullptr);
    EXPECT_EQ(mManager->GetSoundInstance(-1), nullptr);
    EXPECT_FALSE(mManager->SetBaseVolume(256, 0.5));
    EXPECT_FALSE(mManager->SetBasePan(256, 10));
    mManager->ReleaseSound(256);

    // Releasing every buffer keeps the names: the name is found again, but has nothing to play.
    mManager->ReleaseSounds();
    EXPECT_EQ(mManager->LoadSound(Name("b")), 254);
    EXPECT_EQ(mManager->GetSoundInstance(254), nullptr);
    // Releasing one sound frees its name too.
    mManager->ReleaseSound(254);
    EXPECT_EQ(mManager->mSlots[254].mName, "");
    EXPECT_EQ(mManager->LoadSound(Name("b")), 255);
}

TEST_F(SoundManagerTest, MissingFilesFailButKeepTheNameInItsSlot)
{
    EXPECT_EQ(mManager->LoadSound(Name("nothing")), -1);
    EXPECT_EQ(mManager->mSlots[255].mName, Name("nothing"));
    EXPECT_EQ(mManager->LoadSound(Name("nothing")), 255);
    EXPECT_EQ(mManager->GetSoundInstance(255), nullptr);
    EXPECT_EQ(UsedChannels(*mManager), 0);
    // The slot has no buffer, so the next name takes it over.
    EXPECT_EQ(LoadTone("next", 100), 255);
    // Free slots hold no name: the empty name is not found in one of them.
    EXPECT_EQ(mManager->LoadSound(""), -1);
    EXPECT_EQ(mManager->mSlots[254].mName, "");
}

TEST_F(SoundManagerTest, FilesAreTriedInOrder)
{
    mManager->SetDecoder(new OggDecoder());
    std::string plainSource = mDir / "src.txt";
    Write("src.txt", "source");
    // Cached, plain, Ogg and Sun files of one name, each with a length of its own.
    Write("cached_s.wav", Wav(Tone(100), 22050, DepChunk(plainSource, WriteTimeOf(plainSource))));
    Write("s.wav", Wav(Tone(200)));
    Write("s.ogg", ReadFixture("tone.ogg"));
    Write("s.au", ".snd" + Be32(24) + Be32(50) + Be32(1) + Be32(8000) + Be32(1) + std::string(50, '\xFF'));
    ASSERT_TRUE(mManager->LoadSound(10, Name("s")));
    EXPECT_EQ(mManager->mSlots[10].mDataLength, 200u);

    // A source changed since the cache was made: the plain file is loaded instead.
    FILETIME later;
    ULARGE_INTEGER t;
    t.QuadPart = WriteTimeOf(plainSource) + 10000000ull * 60;
    later.dwLowDateTime = t.LowPart;
    later.dwHighDateTime = t.HighPart;
    HANDLE source = CreateFileA(plainSource.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(source, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(source, nullptr, nullptr, &later));
    CloseHandle(source);
    ASSERT_TRUE(mManager->LoadSound(10, Name("s")));
    EXPECT_EQ(mManager->mSlots[10].mDataLength, 400u);

    ASSERT_TRUE(DeleteFileA((mDir / "s.wav").c_str()));
    ASSERT_TRUE(mManager->LoadSound(10, Name("s")));
    EXPECT_EQ(mManager->mSlots[10].mDataLength, kOggSamples * 2);

    // Without a decoder the Ogg file is passed over.
    DSoundManager plain(mWindow);
    ASSERT_TRUE(plain.LoadSound(10, Name("s")));
    EXPECT_EQ(plain.mSlots[10].mDataLength, 100u);

    ASSERT_TRUE(DeleteFileA((mDir / "s.ogg").c_str()));
    ASSERT_TRUE(mManager->LoadSound(10, Name("s")));
    EXPECT_EQ(mManager->mSlots[10].mDataLength, 100u);
}

TEST_F(SoundManagerTest, DecodedSamplesFillTheBuffer)
{
    mManager->SetDecoder(new OggDecoder());
    Write("tone.ogg", ReadFixture("tone.ogg"));
    int id = mManager->LoadSound(Name("tone"));
    ASSERT_EQ(id, 255);
    std::vector<uint8_t> pcm = SlotBytes(*mManager, id);
    ASSERT_EQ(pcm.size(), kOggSamples * 2);
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(pcm[i] | (pcm[i + 1] << 8)))));
    EXPECT_GT(peak, 6000);  // the tone was encoded at 12000
    WAVEFORMATEX format{};
    ASSERT_TRUE(SUCCEEDED(mManager->mSlots[id].mBuffer->GetFormat(&format, sizeof format, nullptr)));
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.wBitsPerSample, 16);

    // Sun mu-law expands to 16-bit samples; Sun 8-bit linear is signed, buffers take it unsigned.
    Write("mu.au", ".snd" + Be32(28) + Be32(3) + Be32(1) + Be32(8000) + Be32(1) + std::string(4, '\0') + "\xFF\xF0\x70");
    int mu = mManager->LoadSound(Name("mu"));
    ASSERT_GE(mu, 0);
    std::vector<uint8_t> samples = SlotBytes(*mManager, mu);
    std::vector<uint8_t> expected = {0x00, 0x00, 120, 0x00, 0x88, 0xFF};
    EXPECT_EQ(samples, expected);
    Write("lin.au", ".snd" + Be32(24) + Be32(4) + Be32(2) + Be32(8000) + Be32(2) + std::string("\x00\x7F\x80\xFF", 4));
    int lin = mManager->LoadSound(Name("lin"));
    ASSERT_GE(lin, 0);
    EXPECT_EQ(SlotBytes(*mManager, lin), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F}));
}

TEST_F(SoundManagerTest, HostileFilesFailCleanly)
{
    mManager->SetDecoder(new OggDecoder());
    std::string ogg = ReadFixture("tone.ogg");
    ASSERT_GT(ogg.size(), 1000u);
    std::string tone = Tone(500);
    std::string wav = Wav(tone);
    struct Case {
        const char* what;
        const char* extension;
        std::string bytes;
    } cases[] = {
        {"wav cut inside its data", ".wav", wav.substr(0, wav.size() - 10)},
        {"wav declaring 4 GiB of data", ".wav", wav.substr(0, 40) + Le32(0xFFFFFFF0u) + tone},
        {"wav that is a text file", ".wav", "hello, this is no sound"},
        {"wav of float samples", ".wav", wav.substr(0, 20) + Le16(3) + wav.substr(22)},
        {"empty wav", ".wav", ""},
        {"ogg cut in half", ".ogg", ogg.substr(0, ogg.size() / 2)},
        {"ogg cut before its last page", ".ogg", ogg.substr(0, ogg.rfind("OggS"))},
        {"ogg with garbage after its magic", ".ogg", "OggS" + std::string(4000, '\x5A')},
        {"au declaring more than the file", ".au", ".snd" + Be32(24) + Be32(1000) + Be32(1) + Be32(8000) + Be32(1) + "abc"},
        {"au of 32-bit floats", ".au", ".snd" + Be32(24) + Be32(4) + Be32(6) + Be32(8000) + Be32(1) + "abcd"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string base = "bad" + std::to_string(n++);
        Write(base + c.extension, c.bytes);
        EXPECT_FALSE(mManager->LoadSound(5, Name(base))) << c.what;
        EXPECT_EQ(mManager->mSlots[5].mBuffer, nullptr) << c.what;
    }
    // The valid stream itself still decodes, so the failures above are the damage's.
    Write("good.ogg", ogg);
    EXPECT_TRUE(mManager->LoadSound(5, Name("good")));

    // A last page claiming far more samples than the stream holds never sizes a buffer by
    // the claim: what is made is no larger than what the packets decode to.
    const uint64_t claims[] = {1ull << 40, 40ull << 20, kOggSamples * 10ull};
    for (uint64_t claim : claims) {
        Write("claim.ogg", WithFinalGranule(ogg, claim));
        bool loaded = mManager->LoadSound(6, Name("claim"));
        EXPECT_TRUE(!loaded || mManager->mSlots[6].mDataLength <= (kOggSamples + 2048) * 2) << claim;
        mManager->ReleaseSound(6);
    }
}

TEST_F(SoundManagerTest, ThirtyTwoChannelsAndTheirRelease)
{
    int id = LoadTone("loop", 2205);
    ASSERT_GE(id, 0);
    std::vector<SoundInstance*> playing;
    for (int i = 0; i < DSoundManager::kChannelCount; ++i) {
        SoundInstance* instance = mManager->GetSoundInstance(id);
        ASSERT_NE(instance, nullptr) << i;
        EXPECT_FALSE(instance->IsPlaying());
        ASSERT_TRUE(instance->Play(true, false)) << i;
        playing.push_back(instance);
    }
    for (SoundInstance* instance : playing)
        EXPECT_TRUE(instance->IsPlaying());
    EXPECT_EQ(mManager->GetSoundInstance(id), nullptr);

    // A released instance gives up its channel to the next request.
    playing[7]->Release();
    EXPECT_FALSE(playing[7]->IsPlaying());
    EXPECT_TRUE(playing[7]->IsReleased());
    SoundInstance* reused = mManager->GetSoundInstance(id);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(mManager->mChannels[7], reused);
    playing[7] = reused;

    // Stopping everything keeps every instance on its channel until it is released.
    mManager->StopAllSounds();
    for (SoundInstance* instance : playing) {
        EXPECT_FALSE(instance->IsPlaying());
        EXPECT_FALSE(instance->IsReleased());
    }
    EXPECT_EQ(mManager->GetSoundInstance(id), nullptr);
    mManager->ReleaseChannels();
    EXPECT_EQ(UsedChannels(*mManager), 0);
}

TEST_F(SoundManagerTest, EndedAutoReleaseSoundsFreeTheirChannels)
{
    int loop = LoadTone("loop", 2205);
    int shortTone = LoadTone("short", 2205);  // 0.1 s
    ASSERT_GE(loop, 0);
    ASSERT_GE(shortTone, 0);
    DWORD now = 100000;
    mManager->mClock = [&] { return now; };
    mManager->mLastSweep = now;

    SoundInstance* ending = mManager->GetSoundInstance(shortTone);
    ASSERT_NE(ending, nullptr);
    ASSERT_TRUE(ending->Play(false, true));
    SoundInstance* kept = mManager->GetSoundInstance(shortTone);
    ASSERT_TRUE(kept->Play(false, false));
    for (int i = 2; i < DSoundManager::kChannelCount; ++i)
        ASSERT_TRUE(mManager->GetSoundInstance(loop)->Play(true, false));

    ASSERT_TRUE(WaitUntilStopped(ending, 10000));
    ASSERT_TRUE(WaitUntilStopped(kept, 10000));
    // Ended without auto-release: the instance stays on its channel, ready to play again.
    EXPECT_FALSE(kept->IsReleased());
    EXPECT_TRUE(kept->Play(false, false));
    kept->Stop();

    // The sweep, at most once a second, deletes what has released itself.
    now += 1000;
    SoundInstance* next = mManager->GetSoundInstance(loop);
    ASSERT_NE(next, nullptr);  // the ended auto-release channel is taken over
    EXPECT_EQ(mManager->mChannels[0], next);
    EXPECT_EQ(mManager->GetSoundInstance(loop), nullptr);
    ASSERT_TRUE(next->Play(false, true));
    next->Stop();  // stopping clears auto-release: it stays until released
    now += 1001;
    EXPECT_EQ(mManager->GetSoundInstance(loop), nullptr);
    next->Release();
    now += 1001;
    mManager->mChannels[5]->Release();
    EXPECT_NE(mManager->GetSoundInstance(loop), nullptr);  // swept first, then channel 0 taken
    EXPECT_EQ(mManager->mChannels[5], nullptr);
    EXPECT_EQ(UsedChannels(*mManager), DSoundManager::kChannelCount - 1);
}

TEST_F(SoundManagerTest, VolumePanAndPitchReachTheBuffer)
{
    int id = LoadTone("tone", 22050);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(mManager->SetBaseVolume(id, 0.85));
    ASSERT_TRUE(mManager->SetBasePan(id, -3000));
    SoundInstance* instance = mManager->GetSoundInstance(id);
    ASSERT_NE(instance, nullptr);
    IDirectSoundBuffer* buffer = static_cast<DSoundInstance*>(instance)->mBuffer;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(BufferVolume(instance), -146);
    LONG pan = 0;
    buffer->GetPan(&pan);
    EXPECT_EQ(pan, -3000);
    instance->SetPan(1000);
    buffer->GetPan(&pan);
    EXPECT_EQ(pan, -2000);
    instance->SetPan(-20000);  // beyond full left: full left
    buffer->GetPan(&pan);
    EXPECT_EQ(pan, DSBPAN_LEFT);

    instance->SetBaseVolume(1.0);
    instance->SetVolume(0.5);
    EXPECT_EQ(BufferVolume(instance), -605);
    EXPECT_DOUBLE_EQ(instance->GetVolume(), 0.5);
    instance->SetVolume(1.0);
    ASSERT_TRUE(instance->Play(true, false));
    SoundInstance* other = mManager->GetSoundInstance(id);
    ASSERT_TRUE(other->Play(true, false));
    mManager->SetMasterVolume(0.0);
    EXPECT_EQ(BufferVolume(instance), DSBVOLUME_MIN);
    EXPECT_EQ(BufferVolume(other), DSBVOLUME_MIN);
    mManager->SetMasterVolume(1.0);
    EXPECT_EQ(BufferVolume(instance), 0);
    EXPECT_EQ(BufferVolume(other), -146);
    // Instances made while muted start muted.
    mManager->SetMasterVolume(0.0);
    EXPECT_EQ(BufferVolume(mManager->GetSoundInstance(id)), DSBVOLUME_MIN);

    DWORD frequency = 0;
    instance->AdjustPitch(12);
    buffer->GetFrequency(&frequency);
    EXPECT_EQ(frequency, 44100u);
    instance->AdjustPitch(-12);
    buffer->GetFrequency(&frequency);
    EXPECT_EQ(frequency, 11025u);
    instance->AdjustPitch(-200);
    buffer->GetFrequency(&frequency);
    EXPECT_EQ(frequency, 100u);
    instance->AdjustPitch(200);
    buffer->GetFrequency(&frequency);
    EXPECT_EQ(frequency, 100000u);
}

TEST(SoundManagerSilent, WithoutAWindowEverythingIsAcceptedAndNothingPlays)
{
    DSoundManager manager(nullptr);
    EXPECT_FALSE(manager.Initialized());
    EXPECT_EQ(manager.LoadSound("no such sound"), 255);  // loads nothing, so no slot is taken
    EXPECT_TRUE(manager.LoadSound(3, "no such sound either"));
    EXPECT_FALSE(manager.LoadSound(256, "x"));
    SoundInstance* instance = manager.GetSoundInstance(255);
    ASSERT_NE(instance, nullptr);
    instance->SetVolume(0.3);
    instance->SetPan(100);
    instance->AdjustPitch(3);
    EXPECT_FALSE(instance->Play(false, true));
    EXPECT_FALSE(instance->IsPlaying());
    EXPECT_TRUE(instance->IsReleased());  // played and not playing: it released itself
    manager.SetMasterVolume(0.0);
    manager.StopAllSounds();
    manager.SetCooperativeWindow(nullptr);
    EXPECT_DOUBLE_EQ(manager.GetMasterVolume(), 0.0);
}

// The application mutes when its window loses the focus and unmutes when it gains it back.
TEST(SoundFocus, FocusLossMutesPlayingSounds)
{
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ZestApp* app = new ZestApp();
    gSoundApp = app;
    ASSERT_TRUE(app->Init(window, "."));
    DSoundManager* manager = app->mSoundManager;
    ASSERT_TRUE(manager->Initialized());
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tone.wav", Wav(Tone(2205))));
    int id = manager->LoadSound(dir / "tone");
    ASSERT_GE(id, 0);
    SoundInstance* instance = manager->GetSoundInstance(id);
    ASSERT_TRUE(instance->Play(true, false));
    // The manager's own volume until the first focus change (Init applies a focus it finds).
    EXPECT_EQ(BufferVolume(instance), app->mAppliedFocus ? VolumeToDecibels(0.85) : 0);

    SendMessageA(window, WM_SETFOCUS, 0, 0);
    app->PumpFrame();
    ASSERT_TRUE(app->mAppliedFocus);
    EXPECT_EQ(BufferVolume(instance), VolumeToDecibels(0.85));
    SendMessageA(window, WM_KILLFOCUS, 0, 0);
    app->PumpFrame();
    EXPECT_EQ(BufferVolume(instance), DSBVOLUME_MIN);
    EXPECT_TRUE(instance->IsPlaying());  // muted, not stopped
    SendMessageA(window, WM_SETFOCUS, 0, 0);
    app->PumpFrame();
    EXPECT_EQ(BufferVolume(instance), VolumeToDecibels(0.85));
    delete app;
    gSoundApp = nullptr;
    DestroyWindow(window);
}

bool HasNonZeroByte(const std::string& bytes, size_t from)
{
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != 0)
            return true;
    }
    return false;
}

// Needs a device file of its own: the "SoundSink" test entry gives its process a HOME whose ALSA
// default writes to LAUNCHER_SOUND_SINK, which no other test writes.
TEST(SoundSink, PlayedSamplesReachTheDevice)
{
    char sink[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("LAUNCHER_SOUND_SINK", sink, sizeof sink);
    if (length == 0 || length >= sizeof sink)
        GTEST_SKIP() << "runs in the SoundSink test entry, which has a sound sink of its own";
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tone.wav", Wav(Tone(11025))));
    DeleteFileA(sink);
    {
        DSoundManager manager(window);
        ASSERT_TRUE(manager.Initialized());
        int id = manager.LoadSound(dir / "tone");
        ASSERT_GE(id, 0);
        SoundInstance* instance = manager.GetSoundInstance(id);
        ASSERT_TRUE(instance->Play(false, true));
        ASSERT_TRUE(WaitUntilStopped(instance, 10000));
        EXPECT_TRUE(instance->IsReleased());
    }
    // The device is closed with the manager; its file then holds everything mixed.
    std::string bytes;
    DWORD start = GetTickCount();
    while (!(testsupport::ReadFileBytes(sink, &bytes) && HasNonZeroByte(bytes, 0)) && GetTickCount() - start < 10000)
        Sleep(50);
    EXPECT_TRUE(HasNonZeroByte(bytes, 0)) << bytes.size() << " bytes, all silent";
    DestroyWindow(window);
}

}  // namespace
