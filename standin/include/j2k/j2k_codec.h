#pragma once
// The JPEG 2000 codec library "j2k-codec.dll". The launcher loads it at run time and resolves
// these stdcall entry points by their decorated names ("_J2K_getVersion@0", ...); every one
// catches its own failures, and none lets an exception out.
//
// A handle is an opened picture (a JPEG 2000 code stream, or a JP2 file whose boxes hold one).
// Results: 0 success for J2K_GetInfo, J2K_GetResolutionDimensions and J2K_Decode, else one of the
// error codes below, which J2K_getLastError also reports afterwards (per thread).

// The versions the launcher accepts start here; the low 16 bits count revisions.
#define J2K_VERSION 0x00120000

#define J2K_OK 0
#define J2K_ERROR_ARGUMENT 1       // a null or out-of-range argument, or an unknown option
#define J2K_ERROR_READ 2           // the stream could not be read, or is empty or too long
#define J2K_ERROR_FORMAT 3         // not a JPEG 2000 code stream or JP2 file, or a corrupt one
#define J2K_ERROR_TOO_LARGE 4      // the picture exceeds the library's size limits
#define J2K_ERROR_MEMORY 5         // out of memory
#define J2K_ERROR_BUFFER 6         // the output buffer is too small for the picture
#define J2K_ERROR_COUNT 7

// The picture's own stream. The library reads the whole picture during J2K_OpenCustom (seek to
// 0, then read until a read gives 0 or less) and calls close once from J2K_Close.
typedef struct J2K_Callbacks {
    // Moves to offset bytes from the start; 0 on success.
    int(__stdcall* seek)(void* stream, int offset);
    // Reads at most size bytes into buffer; the number read, 0 at the end.
    int(__stdcall* read)(void* buffer, int size, void* stream);
    void(__stdcall* close)(void* stream);
} J2K_Callbacks;

// 0x120000 or more for a codec that decodes.
typedef int(__stdcall* J2KGetVersionFn)(void);
// Opens a picture from the caller's stream; the record is copied. Null on failure.
typedef void*(__stdcall* J2KOpenCustomFn)(void* stream, const J2K_Callbacks* callbacks);
// Opens a picture file by its path. Null on failure.
typedef void*(__stdcall* J2KOpenFileFn)(const char* path);
// Frees the handle (null is allowed).
typedef void(__stdcall* J2KCloseFn)(void* handle);
// The full-resolution width and height and the number of components (1 grey, 2 grey and alpha,
// 3 colour, 4 colour and alpha; more are possible and only the first four are used).
typedef int(__stdcall* J2KGetInfoFn)(void* handle, int* width, int* height, int* components);
// The size of resolution level `level` (0 full, each level halves, rounding up).
typedef int(__stdcall* J2KGetResolutionDimensionsFn)(void* handle, int level, int* width, int* height);
// Decodes into *buffer, which holds *size bytes, rows *pitch bytes apart. Options are
// comma-separated: "bpp=4" (blue, green, red, alpha bytes per pixel; the default), "bpp=3" (blue,
// green, red) and "rl=N" (resolution level N, default 0). On success *size is the number of bytes
// written: pitch x (height - 1) + width x bpp. Alpha is 255 where the picture has none.
typedef int(__stdcall* J2KDecodeFn)(void* handle, unsigned char** buffer, int* size, const char* options,
                                    int* pitch);
// The error code of this thread's most recent call that failed, 0 when none has.
typedef int(__stdcall* J2KGetLastErrorFn)(void);
// A fixed English text for an error code (never null).
typedef const char*(__stdcall* J2KGetErrorStrFn)(int code);
