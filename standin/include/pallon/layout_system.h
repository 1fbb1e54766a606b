#pragma once
// Entry points of the layout library (Pallon.dll).
#include <windows.h>

namespace Layout {
struct ILayoutSystem;
}

// The library version the launcher is written against.
enum { LAYOUT_SYSTEM_VERSION = 101113 };

extern "C" int __cdecl CreateLayoutSystem(Layout::ILayoutSystem** out, int version);
