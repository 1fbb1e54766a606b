// JPEG 2000 through the codec library loaded at run time; without it the format is unavailable.
#include <windows.h>

#include <cstdio>
#include <utility>
#include <memory>
#include <mutex>
#include <string>

#include "framework/image_manager.h"
#include "j2k/j2k_codec.h"

namespace ImageLib {

namespace {

// mLock guards all the other members. The function pointers may be called only while mResolved is
// set, since they point into mModule.
struct CodecState {
    std::mutex mLock;
    HMODULE mModule = nullptr;
    bool mResolved = false;
    J2KGetVersionFn mGetVersion = nullptr;
    J2KOpenCustomFn mOpenCustom = nullptr;
    J2KOpenFileFn mOpenFile = nullptr;
    J2KCloseFn mClose = nullptr;
    J2KGetInfoFn mGetInfo = nullptr;
    J2KGetResolutionDimensionsFn mGetResolutionDimensions = nullptr;
    J2KDecodeFn mDecode = nullptr;
    J2KGetLastErrorFn mGetLastError = nullptr;
    J2KGetErrorStrFn mGetErrorStr = nullptr;
};

CodecState& State()
{
    static CodecState state;
    return state;
}

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn* out)
{
    *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *out != nullptr;
}

// The caller must hold mLock. The function pointers keep their old values, but clearing mResolved
// forces a new lookup before they are used again.
void FreeLocked(CodecState& state)
{
    if (state.mModule != nullptr)
        FreeLibrary(state.mModule);
    state.mModule = nullptr;
    state.mResolved = false;
}

// Looks the entry points up on the first use; a library that lacks one, or is too old, is freed.
bool ResolveLocked(CodecState& state)
{
    if (state.mModule == nullptr)
        return false;
    if (state.mResolved)
        return true;
    HMODULE m = state.mModule;
    // The number after @ is the size of the arguments in bytes, the name decoration of 32-bit
    // stdcall, so J2K_Decode takes five 4-byte arguments. The chain stops at the first name not
    // found.
    bool ok = Resolve(m, "_J2K_getVersion@0", &state.mGetVersion) &&
              Resolve(m, "_J2K_OpenCustom@8", &state.mOpenCustom) && Resolve(m, "_J2K_OpenFile@4", &state.mOpenFile) &&
              Resolve(m, "_J2K_Close@4", &state.mClose) && Resolve(m, "_J2K_GetInfo@16", &state.mGetInfo) &&
              Resolve(m, "_J2K_GetResolutionDimensions@16", &state.mGetResolutionDimensions) &&
              Resolve(m, "_J2K_Decode@20", &state.mDecode) && Resolve(m, "_J2K_getLastError@0", &state.mGetLastError) &&
              Resolve(m, "_J2K_getErrorStr@4", &state.mGetErrorStr);
    // The order matters: mGetVersion is called only when every lookup succeeded. After the free
    // mModule is null, so later pictures fail at once until LoadJPEG2000Codec is called again.
    if (!ok || state.mGetVersion() < J2K_VERSION) {
        FreeLocked(state);
        return false;
    }
    state.mResolved = true;
    return true;
}

int __stdcall SeekStream(void* stream, int offset)
{
    return std::fseek(static_cast<FILE*>(stream), offset, SEEK_SET) == 0 ? 0 : -1;
}

// Returns the bytes really read, which is fewer than asked, down to 0, at the end of the file.
int __stdcall ReadStream(void* buffer, int size, void* stream)
{
    if (size <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(stream)));
}

// The file stays the reader's to close.
void __stdcall CloseStream(void*) {}

// The caller holds the codec lock and has resolved the entry points. Once the handle is open,
// every path runs through mClose, and a failed decode deletes the image so that a half-filled one
// is never returned.
Image* Decode(CodecState& state, FILE* file)
{
    J2K_Callbacks callbacks = {SeekStream, ReadStream, CloseStream};
    void* handle = state.mOpenCustom(file, &callbacks);
    if (handle == nullptr) {
        (void)state.mGetErrorStr(state.mGetLastError());
        return nullptr;
    }
    Image* image = nullptr;
    int width = 0, height = 0, components = 0;
    // The second call overwrites width and height, so the image gets the size reported for
    // resolution 0, matching rl=0 in the decode options.
    if (state.mGetInfo(handle, &width, &height, &components) == 0 &&
        state.mGetResolutionDimensions(handle, 0, &width, &height) == 0) {
        image = CreateImage(width, height);
        if (image != nullptr) {
            unsigned char* buffer = reinterpret_cast<unsigned char*>(image->mBits);
            // Both are in bytes at four per pixel: a 10 x 10 picture has a size of 400 and a pitch
            // of 40.
            int size = width * height * 4;
            int pitch = width * 4;
            if (state.mDecode(handle, &buffer, &size, "bpp=4,rl=0", &pitch) != 0) {
                delete image;
                image = nullptr;
            }
        }
    }
    state.mClose(handle);
    // The top byte is forced to 0xFF whatever the codec left in it, so 0x00222222 becomes
    // 0xFF222222 and these pictures are always opaque.
    if (image != nullptr) {
        const size_t count = static_cast<size_t>(image->mWidth) * image->mHeight;
        for (size_t i = 0; i < count; ++i)
            image->mBits[i] |= 0xFF000000u;
    }
    return image;
}

}  // namespace

namespace {

std::string CodecPath(const std::string& folder)
{
    // An empty folder gets no separator, so the result is the bare file name and not a path from
    // the root.
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    return path + "j2k-codec.dll";
}

// Every screen start loads the codec and its shut-down frees it: one reference kept for the
// process keeps the library mapped, so a later load is a count instead of a fresh mapping.
HMODULE LoadKept(const std::string& path)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module != nullptr) {
        HMODULE kept = nullptr;
        // FROM_ADDRESS makes the call take the module handle as an address inside the library, and
        // PIN keeps it mapped until the process ends, however often FreeLibrary is called. The
        // caller still owns the reference from LoadLibraryA.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(module), &kept);
    }
    return module;
}

// Takes over the path string and frees it. Its own library reference is given back at once,
// because the pin is enough to keep the library mapped.
DWORD WINAPI PreloadMain(LPVOID param)
{
    std::unique_ptr<std::string> path(static_cast<std::string*>(param));
    if (HMODULE module = LoadKept(*path))
        FreeLibrary(module);
    return 0;
}

std::mutex gPreloadLock;
HANDLE gPreload = nullptr;

}  // namespace

void PreloadJPEG2000Codec(const std::string& folder)
{
    auto* path = new std::string(CodecPath(folder));
    // On success the string belongs to the thread and must not be touched here; it is deleted here
    // only when no thread was started.
    HANDLE thread = CreateThread(nullptr, 0, PreloadMain, path, 0, nullptr);
    if (thread == nullptr) {
        delete path;
        return;
    }
    std::lock_guard<std::mutex> lock(gPreloadLock);
    // Closing the handle does not stop an earlier preload. It only means that
    // WaitForJPEG2000Preload can wait for the newest one alone.
    if (gPreload != nullptr)
        CloseHandle(gPreload);
    gPreload = thread;
}

void WaitForJPEG2000Preload()
{
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPreloadLock);
        // Taking the handle out under the lock leaves one caller to wait for it and close it. The
        // wait itself happens after the lock is released, so it does not hold up
        // PreloadJPEG2000Codec. A second caller finds null and returns at once.
        std::swap(thread, gPreload);
    }
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// True means only that the library was mapped; its entry points and version are checked at the
// first picture. The new module is loaded before the old one is released, and a failed load still
// drops the old one.
bool LoadJPEG2000Codec(const std::string& folder)
{
    HMODULE module = LoadKept(CodecPath(folder));
    CodecState& state = State();
    std::lock_guard<std::mutex> lock(state.mLock);
    FreeLocked(state);
    state.mModule = module;
    return module != nullptr;
}

void FreeJPEG2000Codec()
{
    CodecState& state = State();
    std::lock_guard<std::mutex> lock(state.mLock);
    FreeLocked(state);
}

// Can turn false without a call to FreeJPEG2000Codec, when the first picture finds the library
// unusable and ResolveLocked frees it.
bool IsJPEG2000CodecLoaded()
{
    CodecState& state = State();
    std::lock_guard<std::mutex> lock(state.mLock);
    return state.mModule != nullptr;
}

Image* LoadJPEG2000(const std::string& path)
{
    CodecState& state = State();
    // Held while decoding, so the library cannot be freed under a running decode.
    std::lock_guard<std::mutex> lock(state.mLock);
    if (!ResolveLocked(state))
        return nullptr;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    Image* image = Decode(state, file);
    // Closed only after Decode has returned, because the codec reads through this file until its
    // handle is closed.
    std::fclose(file);
    return image;
}

}  // namespace ImageLib
