/*
 * Paces and receives preview video frames that another process writes into a named shared section.
 * Ready and Received form a handshake: Ready is set to ask for a frame, Poll finds Received set
 * and checks the header, CopyFrame copies the pixels, and a countdown of polls passes before Ready
 * is set again. SetEvents and OpenSection supply the handles and the view; steps whose event is
 * null are skipped. Stop and Restart clear the flags for the next run.
 */
#include "layoutclient/shm_video.h"

#include <cstdio>
#include <cstring>

#include "layoutclient/shm_video_frame.h"

namespace {

// Updates between a frame taken and Ready set again.
const int kFramePacing = 3;
// How long a stop waits for a frame the game may still be writing.
const DWORD kStopWaitMs = 1000;

// Indexed by ShmVideoEvent, so the order must match the enum; each string takes exactly one
// unsigned process id.
const char* const kEventNames[kShmVideoEventCount] = {
    "ShmVideoReadyEvent_Proc%u",
    "ShmVideoReceivedEvent_Proc%u",
    "ShmVideoCompletedEvent_Proc%u",
    "ShmVideoGameLoadCompletedEvent_Proc%u",
    "ShmVideoMuteEvent_Proc%u",
};

HANDLE Duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (!handle || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void CloseAndClear(HANDLE* handle)
{
    if (*handle)
        CloseHandle(*handle);
    *handle = nullptr;
}

// Tests without waiting. The events are created manual reset, so looking does not clear them.
bool IsSet(HANDLE event)
{
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

std::string ShmVideoSectionName(DWORD processId)
{
    char name[64];
    snprintf(name, sizeof(name), "ShmVideo_Proc%u", (unsigned)processId);
    return name;
}

std::string ShmVideoEventName(ShmVideoEvent event, DWORD processId)
{
    if (event < 0 || event >= kShmVideoEventCount)
        return std::string();
    char name[96];
    snprintf(name, sizeof(name), kEventNames[event], (unsigned)processId);
    return name;
}

bool ShmVideoEventStartsSet(ShmVideoEvent event)
{
    return event == kShmVideoReady;
}

HANDLE OpenOrCreateShmVideoEvent(ShmVideoEvent event, DWORD processId)
{
    std::string name = ShmVideoEventName(event, processId);
    if (name.empty())
        return nullptr;
    // If another process creates the event between the two calls, CreateEventA returns that event
    // and ignores the initial state given here.
    HANDLE handle = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (!handle)
        handle = CreateEventA(nullptr, TRUE, ShmVideoEventStartsSet(event), name.c_str());
    return handle;
}

ShmVideoReceiver::~ShmVideoReceiver()
{
    CloseSection();
    SetEvents(nullptr, nullptr, nullptr, nullptr);
}

void ShmVideoReceiver::SetEvents(HANDLE ready, HANDLE received, HANDLE gameLoadCompleted, HANDLE mute)
{
    // All copies are made before the old handles are closed. A null or failed duplicate is stored
    // as null, which turns that event's steps off.
    HANDLE copies[4] = {Duplicate(ready), Duplicate(received), Duplicate(gameLoadCompleted), Duplicate(mute)};
    CloseAndClear(&mReady);
    CloseAndClear(&mReceived);
    CloseAndClear(&mGameLoadCompleted);
    CloseAndClear(&mMute);
    mReady = copies[0];
    mReceived = copies[1];
    mGameLoadCompleted = copies[2];
    mMute = copies[3];
}

bool ShmVideoReceiver::OpenSection(DWORD processId, int width, int height)
{
    CloseSection();
    const uint64_t bytes = ShmVideoFrameBytes(width, height);
    // The size must fit the single DWORD given to CreateFileMappingA: 32767 x 32767 pixels need
    // over 4 billion bytes and are refused.
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return false;
    std::string name = ShmVideoSectionName(processId);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!mapping)
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes),
                                     name.c_str());
    if (!mapping)
        return false;
    // Length 0 maps the whole section, whatever size its creator chose, so the real extent is
    // queried before it is relied on.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info{};
    if (!view || VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.RegionSize < bytes) {
        if (view)
            UnmapViewOfFile(view);
        CloseHandle(mapping);
        return false;
    }
    mMapping = mapping;
    mView = static_cast<uint8_t*>(view);
    // A view of a bigger section is used only as far as a frame reaches.
    mViewBytes = static_cast<size_t>(bytes);
    mWidth = width;
    mHeight = height;
    return true;
}

void ShmVideoReceiver::CloseSection()
{
    if (mView)
        UnmapViewOfFile(mView);
    mView = nullptr;
    mViewBytes = 0;
    CloseAndClear(&mMapping);
}

void ShmVideoReceiver::Begin()
{
    // Received is reset before Ready is set; the other way round, a quick answer to Ready could be
    // wiped out.
    if (mReceived)
        ResetEvent(mReceived);
    if (mReady)
        SetEvent(mReady);
}

ShmVideoReceiver::Step ShmVideoReceiver::Poll()
{
    // After a frame the countdown is 3: the next two polls return kWaiting, and the third sets
    // Ready and goes on to test Received in the same call.
    if (mCountdown > 0) {
        if (--mCountdown > 0)
            return kWaiting;
        if (mReady)
            SetEvent(mReady);
    }
    if (!IsSet(mReceived))
        return kNoFrame;
    ResetEvent(mReceived);
    // A dropped frame starts the countdown too, so a mismatched sender is paced like a matching
    // one.
    mCountdown = kFramePacing;
    return ShmVideoHeaderMatches(mView, mViewBytes, mWidth, mHeight) ? kFrame : kDropped;
}

// False does not mean that the copy failed: once a coloured frame has been seen, later frames are
// copied without the search and still return false.
bool ShmVideoReceiver::CopyFrame(void* bits, int pitch, int targetWidth, int targetHeight)
{
    if (!mView || !bits)
        return false;
    bool colour = CopyShmVideoFrame(mView, mViewBytes, mWidth, mHeight, bits, pitch, targetWidth, targetHeight,
                                    !mValidFrame);
    if (mValidFrame || !colour)
        return false;
    mValidFrame = true;
    return true;
}

bool ShmVideoReceiver::PollGameLoaded()
{
    if (mGameLoaded || !IsSet(mGameLoadCompleted))
        return false;
    mGameLoaded = true;
    return true;
}

void ShmVideoReceiver::Stop()
{
    if (mReady)
        ResetEvent(mReady);
    if (mReceived)
        WaitForSingleObject(mReceived, kStopWaitMs);
    // A zeroed header no longer matches, so old pixels cannot pass as a frame until a new header
    // is written.
    if (mView)
        memset(mView, 0, kShmVideoHeaderSize);
    mValidFrame = false;
    mGameLoaded = false;
    if (mGameLoadCompleted)
        ResetEvent(mGameLoadCompleted);
}

void ShmVideoReceiver::Restart()
{
    if (mReceived)
        ResetEvent(mReceived);
    if (mReady)
        SetEvent(mReady);
    if (mGameLoadCompleted)
        ResetEvent(mGameLoadCompleted);
    mValidFrame = false;
    mGameLoaded = false;
    mCountdown = 0;
}

void ShmVideoReceiver::SetMute(bool mute)
{
    // The event holds the state: it stays signalled for as long as mute is on.
    if (mMute)
        mute ? SetEvent(mMute) : ResetEvent(mMute);
}
