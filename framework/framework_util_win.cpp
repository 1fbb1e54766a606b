// The helpers that need Win32.
#include <windows.h>

#include "framework/framework_util.h"

namespace Zest {

// The header reserves a plain 48-byte array, so a larger Win32 structure must stop the build here
// instead of overrunning it.
static_assert(sizeof(CRITICAL_SECTION) <= 48, "CriticalSection storage too small");

CriticalSection::CriticalSection()
{
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(mStorage));
}

CriticalSection::~CriticalSection()
{
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(mStorage));
}

void CriticalSection::Lock()
{
    // The owning thread may enter again without blocking, but each Lock needs its own Unlock
    // before another thread gets in.
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(mStorage));
}

void CriticalSection::Unlock()
{
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(mStorage));
}

bool IsWin9x()
{
    static bool known = false;
    static bool win9x = false;
    if (known)
        return win9x;
    // The size field tells the system which structure it is given; if the extended form is
    // refused, the plain one is tried below.
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) {
        win9x = ex.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
        known = true;
        return win9x;
    }
    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    if (GetVersionExA(&plain)) {
        win9x = plain.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
        known = true;
        return win9x;
    }
    // Nothing is cached on this path, so the next call asks again.
    return false;
}

}  // namespace Zest
