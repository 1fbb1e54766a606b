#pragma once
// The JPEG 2000 codec's entry points, resolved by name at run time ("_J2K_getVersion@0", ...).
typedef int(__stdcall* J2KGetVersionFn)();
