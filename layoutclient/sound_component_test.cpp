// The "Sound" component on the real layout library and Wine's real DirectSound (the test
// environment's ALSA default is a file): the folder search, play, restart and stop with their
// events, the screen handler's list, the finished sound, and the samples reaching the device.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "framework/sound_manager.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_component_test_host.h"
#include "layoutclient/layout_state_test_app.h"
#include "layoutclient/sound_component.h"
#include "testsupport/temp_dir.h"

using namespace componenttest;

namespace {

const char kLayout[] = R"(<Layout>
<Screen name="S" visible="true">
  <OnEvent name="Go"><Play target="Click"/></OnEvent>
  <OnEvent name="Halt"><Stop target="Click"/></OnEvent>
  <OnEvent name="Hush"><Stop target="Quiet"/></OnEvent>
  <OnEvent name="Lost"><Play target="Missing"/></OnEvent>
  <Sound name="Click" src="sounds\click">
    <OnPlay><Note said="play"/></OnPlay>
    <OnStop><Note said="stop"/></OnStop>
  </Sound>
  <Sound name="Quiet" src="sounds\click"><OnStop><Note said="quiet"/></OnStop></Sound>
  <Sound name="Missing" src="sounds\none"/>
</Screen>
</Layout>)";

// The launcher with a screen handler whose sound manager plays on a window of the test's, and a
// working folder that holds the sounds (the second of a component's resource folders: the
// layout's own folder comes first).
class SoundScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        CreateDirectoryA((mSounds / "sounds").c_str(), nullptr);
        ASSERT_TRUE(testsupport::WriteFileBytes(mSounds / "sounds\\click.wav", Wav(11025)));
        SetCurrentDirectoryA(mSounds.Path().c_str());
        mWindow = CreateWindowA("STATIC", "sound", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(mWindow, nullptr);
        // The device opens its file with the manager: a sink left from before goes first.
        char sink[MAX_PATH];
        DWORD length = GetEnvironmentVariableA("LAUNCHER_SOUND_SINK", sink, sizeof sink);
        if (length > 0 && length < sizeof sink)
            DeleteFileA(sink);
        mHandler = new ClientUIHandler();
        mHandler->AddRef();
        mHandler->mSoundManager = new Zest::DSoundManager(mWindow);
        ASSERT_TRUE(mHandler->mSoundManager->Initialized()) << "no DirectSound device (the ALSA default of tools/lib.sh)";
        mApp.ShowHandler(mHandler);
    }
    void TearDown() override
    {
        mHost.Release();
        mApp.CloseScreen();
        if (mHandler)
            mHandler->Release();
        if (mWindow)
            DestroyWindow(mWindow);
        SetCurrentDirectoryA(mSavedFolder.c_str());
    }

    SoundComponent* Sound(const wchar_t* name)
    {
        auto found = mHost.Find(name);
        return static_cast<SoundComponent*>(found.Get());
    }
    // Through the handler's update step, which asks the listed sounds whether they have finished.
    bool WaitUntilFinished(SoundComponent* sound)
    {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < 10000) {
            mHandler->Update();
            mHost.mManager->ProcessEvents();
            if (!sound->IsPlaying())
                return true;
            Sleep(20);
        }
        return false;
    }

    testsupport::TempDir mSounds;
    std::string mSavedFolder;
    HWND mWindow = nullptr;
    layouttest::LayoutStateApp mApp;
    ClientUIHandler* mHandler = nullptr;
    LayoutHost mHost;
};

}  // namespace

TEST_F(SoundScreen, PlaysRestartsAndStopsWithItsEventsAndOneListEntry)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    SoundComponent* click = Sound(L"Click");
    ASSERT_NE(click, nullptr);
    auto& commands = mHost.mClient->commands;

    // Stopping a sound that never played does nothing.
    mHost.Fire(L"S", L"Hush");
    EXPECT_TRUE(commands.empty());

    mHost.Fire(L"S", L"Go");
    int id = click->LoadSound();
    ASSERT_GE(id, 0);
    // Found in the second folder, and only searched for once.
    EXPECT_EQ(mHandler->mSoundManager->mSlots[id].mName, "sounds\\click");
    mHost.Fire(L"S", L"Go");
    EXPECT_EQ(click->LoadSound(), id);
    EXPECT_EQ(commands, std::vector<std::string>({"Note said=play", "Note said=play"}));
    EXPECT_EQ(mHandler->GetPlayingSounds().size(), 1u);
    EXPECT_TRUE(click->IsPlaying());

    mHost.Fire(L"S", L"Halt");
    EXPECT_FALSE(click->IsPlaying());
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
    // A loaded sound that has stopped says so again when stopped again.
    mHost.Fire(L"S", L"Halt");
    EXPECT_EQ(commands, std::vector<std::string>({"Note said=play", "Note said=play", "Note said=stop", "Note said=stop"}));
    EXPECT_TRUE(mHost.mClient->fatal.empty());
}

TEST_F(SoundScreen, AFinishedSoundSaysSoOnceAndLeavesTheList)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    SoundComponent* click = Sound(L"Click");
    mHost.Fire(L"S", L"Go");
    ASSERT_TRUE(click->IsPlaying());
    ASSERT_TRUE(WaitUntilFinished(click));
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
    mHandler->Update();
    mHost.mManager->ProcessEvents();
    EXPECT_EQ(mHost.mClient->commands, std::vector<std::string>({"Note said=play", "Note said=stop"}));
}

TEST_F(SoundScreen, ASoundNoFolderHasIsAFatalErrorOnPlay)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    mHost.Fire(L"S", L"Lost");
    EXPECT_EQ(mHost.mClient->fatal, std::vector<std::string>({"ERROR: Unable to load sound 'sounds\\none'"}));
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
}

TEST_F(SoundScreen, AListedSoundThatGoesLeavesTheList)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    mHost.Fire(L"S", L"Go");
    ASSERT_EQ(mHandler->GetPlayingSounds().size(), 1u);
    // The handler's list counts nothing: the screen's end takes the sound off it.
    mHost.Release();
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
}

TEST_F(SoundScreen, WithoutAnAudioDeviceSoundsAreSilentNotFatal)
{
    // A manager without a window never opens a device.
    delete mHandler->mSoundManager;
    mHandler->mSoundManager = new Zest::DSoundManager(nullptr);
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    mHost.Fire(L"S", L"Go");
    mHost.Fire(L"S", L"Lost");
    EXPECT_TRUE(mHost.mClient->fatal.empty());
    EXPECT_TRUE(mHost.mClient->commands.empty());
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
}

namespace {

bool HasSound(const std::string& bytes)
{
    for (char c : bytes) {
        if (c != 0)
            return true;
    }
    return false;
}

// Needs a device file of its own: the "SoundSink" test entry gives its process a HOME whose ALSA
// default writes to LAUNCHER_SOUND_SINK, which no other test writes.
class SoundComponentSink : public SoundScreen {};

}  // namespace

TEST_F(SoundComponentSink, APlayedSoundReachesTheDevice)
{
    char sink[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("LAUNCHER_SOUND_SINK", sink, sizeof sink);
    if (length == 0 || length >= sizeof sink)
        GTEST_SKIP() << "runs in the SoundSink test entry, which has a sound sink of its own";
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kLayout, &error)) << error;
    mHost.Fire(L"S", L"Go");
    ASSERT_TRUE(WaitUntilFinished(Sound(L"Click")));
    // The device closes with the handler's sound manager; its file then holds what was mixed.
    mHost.Release();
    mApp.CloseScreen();
    mHandler->Release();
    mHandler = nullptr;
    std::string bytes;
    DWORD start = GetTickCount();
    while (!(testsupport::ReadFileBytes(sink, &bytes) && HasSound(bytes)) && GetTickCount() - start < 10000)
        Sleep(50);
    EXPECT_TRUE(HasSound(bytes)) << bytes.size() << " bytes, all silent";
}
