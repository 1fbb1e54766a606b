#pragma once
// The game's side of the launcher's preview video: "-shmvideo="pid,W,H"" names the launcher's
// section and events; frames are written on a thread of their own, each after the launcher has
// set Ready, and announced with Received, until the launcher sets Completed.
#include <windows.h>

#include <string>

struct PreviewScript {
    int blackFrames = 3;  // all-black frames first
    int loadAfter = 20;   // GameLoadCompleted once this many frames are written
    int fps = 60;         // at most this many frames a second
};

class PreviewWriter {
public:
    typedef void (*LogFunction)(const char* line);

    // The three numbers of the argument; false when the command line has none or they are bad.
    static bool ParseArgument(const char* commandLine, DWORD* processId, int* width, int* height);

    PreviewWriter() = default;
    ~PreviewWriter();
    PreviewWriter(const PreviewWriter&) = delete;
    PreviewWriter& operator=(const PreviewWriter&) = delete;

    // Opens (or creates) the section and the five events; the error says what failed.
    bool Open(DWORD processId, int width, int height, std::string* error);
    // Frames go out from a new thread; once Completed is seen, `completedMessage` is posted to the
    // calling thread.
    bool Start(const PreviewScript& script, LogFunction log, UINT completedMessage);
    // Ends the thread (at once) and closes everything.
    void Close();

private:
    static DWORD WINAPI ThreadMain(void* self);
    void Run();
    void WriteFrame(int index);

    PreviewScript mScript;
    LogFunction mLog = nullptr;
    UINT mCompletedMessage = 0;
    DWORD mOwnerThread = 0;
    int mWidth = 0;
    int mHeight = 0;
    HANDLE mMapping = nullptr;
    unsigned char* mView = nullptr;
    HANDLE mReady = nullptr;
    HANDLE mReceived = nullptr;
    HANDLE mCompleted = nullptr;
    HANDLE mGameLoadCompleted = nullptr;
    HANDLE mMute = nullptr;
    HANDLE mQuit = nullptr;
    HANDLE mThread = nullptr;
};
