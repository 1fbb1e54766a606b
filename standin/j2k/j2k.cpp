#include "j2k/j2k_codec.h"
#include <openjpeg.h>

// Reports version 0 until decoding is wired up, so callers treat JPEG 2000 as unavailable.
extern "C" __declspec(dllexport) int __stdcall J2K_getVersion()
{
    (void)opj_version();
    return 0;
}
