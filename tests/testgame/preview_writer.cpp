/*
 * Feeds video frames to another process through a named shared memory section, paced by named
 * events. ParseArgument takes the process id and frame size, Open derives the section and event
 * names from that id, and Start launches the thread that runs the frame loop. For each frame the
 * loop waits for mReady, fills the view and sets mReceived, until mCompleted or mQuit ends it.
 * Open has to succeed before Start, and Close joins the thread before it unmaps the view the
 * thread writes to.
 */
#include "preview_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stores the value low byte first, one byte at a time, so 40 becomes 28 00 00 00 in hex.
void Put32(unsigned char* at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

// The event is manual-reset when it is created here. An event that already exists keeps its
// current state, and initiallySet then has no effect.
HANDLE OpenOrCreate(const char* format, DWORD processId, BOOL initiallySet)
{
    char name[96];
    snprintf(name, sizeof(name), format, (unsigned)processId);
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
    if (!event)
        event = CreateEventA(nullptr, TRUE, initiallySet, name);
    return event;
}

}  // namespace

bool PreviewWriter::ParseArgument(const char* commandLine, DWORD* processId, int* width, int* height)
{
    const char* at = commandLine ? strstr(commandLine, "-shmvideo=\"") : nullptr;
    if (!at)
        return false;
    unsigned pid = 0;
    int w = 0, h = 0;
    // The offset 11 skips the prefix up to and including its opening quote. The upper bound keeps
    // the size computed in Open within a DWORD: 8192 by 8192 pixels take 268435456 bytes. The
    // outputs are written only when all three numbers pass.
    if (sscanf(at + 11, "%u,%d,%d\"", &pid, &w, &h) != 3 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return false;
    *processId = pid;
    *width = w;
    *height = h;
    return true;
}

PreviewWriter::~PreviewWriter()
{
    Close();
}

bool PreviewWriter::Open(DWORD processId, int width, int height, std::string* error)
{
    mWidth = width;
    mHeight = height;
    char name[64];
    snprintf(name, sizeof(name), "ShmVideo_Proc%u", (unsigned)processId);
    // A 40-byte header and four bytes a pixel: 640 by 480 gives 1228840.
    const DWORD bytes = 40 + (DWORD)width * (DWORD)height * 4;
    mMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mMapping)
        mMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
    if (!mMapping) {
        *error = "section";
        // What was opened so far stays in the members on failure, and Close releases it.
        return false;
    }
    mView = static_cast<unsigned char*>(MapViewOfFile(mMapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
    if (!mView) {
        *error = "view";
        return false;
    }
    mReceived = OpenOrCreate("ShmVideoReceivedEvent_Proc%u", processId, FALSE);
    // Created set, so that the first frame need not wait for the other side.
    mReady = OpenOrCreate("ShmVideoReadyEvent_Proc%u", processId, TRUE);
    mCompleted = OpenOrCreate("ShmVideoCompletedEvent_Proc%u", processId, FALSE);
    mGameLoadCompleted = OpenOrCreate("ShmVideoGameLoadCompletedEvent_Proc%u", processId, FALSE);
    mMute = OpenOrCreate("ShmVideoMuteEvent_Proc%u", processId, FALSE);
    if (!mReceived || !mReady || !mCompleted || !mGameLoadCompleted || !mMute) {
        *error = "events";
        return false;
    }
    return true;
}

bool PreviewWriter::Start(const PreviewScript& script, LogFunction log, UINT completedMessage)
{
    // Refuses to run without a mapped view or beside a thread that is already there.
    if (!mView || mThread)
        return false;
    mScript = script;
    mLog = log;
    mCompletedMessage = completedMessage;
    // The end message goes to the thread that calls Start, so that thread needs a message loop.
    mOwnerThread = GetCurrentThreadId();
    mQuit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Everything Run reads is stored before this call, since the two threads share no lock.
    mThread = CreateThread(nullptr, 0, &PreviewWriter::ThreadMain, this, 0, nullptr);
    return mThread != nullptr;
}

void PreviewWriter::Close()
{
    if (mThread) {
        SetEvent(mQuit);
        // Must not be reached on the writer thread itself, which would then wait for its own end.
        WaitForSingleObject(mThread, INFINITE);
        CloseHandle(mThread);
        mThread = nullptr;
    }
    if (mView)
        UnmapViewOfFile(mView);
    mView = nullptr;
    // Clearing each handle lets the destructor call Close again after an explicit call and find
    // nothing left to do.
    for (HANDLE* handle : {&mMapping, &mReady, &mReceived, &mCompleted, &mGameLoadCompleted, &mMute, &mQuit}) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}

DWORD WINAPI PreviewWriter::ThreadMain(void* self)
{
    static_cast<PreviewWriter*>(self)->Run();
    return 0;
}

// Frame kinds in order: black ones, then the pattern with one bottom-up and one wrong-size header
// among the first pattern frames.
void PreviewWriter::WriteFrame(int index)
{
    // With three black frames, indexes 0 to 2 are black, 5 is bottom-up and 6 has the wrong size.
    const int pattern = index - mScript.blackFrames;
    const char* kind = pattern < 0 ? "black" : pattern == 2 ? "bottomup" : pattern == 3 ? "wrongsize" : "pattern";
    memset(mView, 0, 40);
    // The header follows the BITMAPINFOHEADER layout, where a negative height means that the top
    // row comes first. The odd kinds differ in the header alone; the pixels are laid out as in any
    // pattern frame.
    Put32(mView, 40);
    Put32(mView + 4, (unsigned)(strcmp(kind, "wrongsize") == 0 ? mWidth + 1 : mWidth));
    Put32(mView + 8, strcmp(kind, "bottomup") == 0 ? (unsigned)mHeight : (unsigned)-mHeight);
    mView[12] = 1;
    mView[14] = 32;
    unsigned* pixels = reinterpret_cast<unsigned*>(mView + 40);
    for (int y = 0; y < mHeight; ++y) {
        for (int x = 0; x < mWidth; ++x) {
            unsigned value = 0;
            // Red moves with the frame counter, green is the row, blue a constant; the top byte
            // is noise the launcher must ignore.
            if (pattern >= 0)
                value = 0x5A000000u | ((unsigned)((x + index) & 0xFF) << 16) | ((unsigned)(y & 0xFF) << 8) | 0x40u;
            pixels[(size_t)y * mWidth + x] = value;
        }
    }
    // The frame counter in the first pixel's red and green.
    if (pattern >= 0)
        pixels[0] = 0x5A000000u | ((unsigned)(index & 0xFFFF) << 8) | 0x40u;
    char line[64];
    snprintf(line, sizeof(line), "frame=%d kind=%s", index, kind);
    mLog(line);
}

void PreviewWriter::Run()
{
    mLog("preview=started");
    // At 60 frames a second this is 16 ms; zero or less turns pacing off.
    const DWORD interval = mScript.fps > 0 ? 1000 / (DWORD)mScript.fps : 0;
    bool muted = false;
    int written = 0;
    // One interval back, so the first frame is not held up.
    DWORD last = GetTickCount() - interval;
    for (;;) {
        // Completed first: a game asked to quit as the preview ends still reports the end.
        HANDLE waits[3] = {mCompleted, mQuit, mReady};
        // When several are set the lowest index wins. The 50 ms timeout keeps the mute check below
        // running while nothing is signalled.
        DWORD woke = WaitForMultipleObjects(3, waits, FALSE, 50);
        bool mute = WaitForSingleObject(mMute, 0) == WAIT_OBJECT_0;
        if (mute != muted) {
            muted = mute;
            mLog(mute ? "mute=1" : "mute=0");
        }
        if (woke == WAIT_OBJECT_0) {
            mLog("completed");
            PostThreadMessageA(mOwnerThread, mCompletedMessage, 0, 0);
            return;
        }
        if (woke == WAIT_OBJECT_0 + 1)
            return;
        if (woke != WAIT_OBJECT_0 + 2)
            continue;
        // With an interval of 16 and 10 ms gone, this sleeps 6 ms. mReady is still set, so the
        // loop waits again and can notice an end before it writes the frame.
        DWORD since = GetTickCount() - last;
        if (since < interval) {
            Sleep(interval - since);
            continue;
        }
        last = GetTickCount();
        // Ready goes down before the section is touched: the launcher reads only after Received.
        ResetEvent(mReady);
        WriteFrame(written++);
        SetEvent(mReceived);
        // Equality makes this fire once: with loadAfter 20 it follows frame 19, and with 0 it
        // never fires.
        if (written == mScript.loadAfter) {
            SetEvent(mGameLoadCompleted);
            mLog("gameloaded");
        }
    }
}
