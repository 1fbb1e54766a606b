#pragma once
// Entry point of the dynamic-content library (Ferrow.dll).
#include <windows.h>

namespace DynamicContent {
struct IDynamicContentSystem;
}

extern "C" bool __cdecl CreateDynamicContentSystem(DynamicContent::IDynamicContentSystem** out);
