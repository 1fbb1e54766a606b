/*
 * Computes, checks, writes and copies the frames of the shared video section: a bitmap header
 * followed by 32-bit rows, top row first. ShmVideoFrameBytes sets the accepted dimensions, and the
 * header check relies on it. The copy trims to what the view and the target can hold, makes each
 * pixel opaque and, in the same pass, collects the colour bits that tell whether a frame is
 * entirely black.
 */
#include "layoutclient/shm_video_frame.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define SHM_VIDEO_SSE2 1
#endif

namespace {

const int kMaxSide = 32767;

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t ReadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void WriteLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// One row: each pixel made opaque; the OR of all source pixels returned (for the colour search).
uint32_t CopyRowScalar(const uint32_t* from, uint32_t* to, int count)
{
    uint32_t colour = 0;
    for (int x = 0; x < count; ++x) {
        uint32_t pixel = from[x];
        colour |= pixel;
        to[x] = pixel | 0xFF000000u;
    }
    return colour;
}

#ifdef SHM_VIDEO_SSE2
// Four pixels at a time; every x86 processor that runs the games this launcher fronts has SSE2,
// but the build targets plain i686, so it is checked at run time.
__attribute__((target("sse2"))) uint32_t CopyRowSse2(const uint32_t* from, uint32_t* to, int count)
{
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i colour = _mm_setzero_si128();
    int x = 0;
    // With 13 pixels, one pass copies 8 and the scalar tail takes the other 5. Unaligned loads and
    // stores are used because neither row need start on a 16-byte boundary.
    for (; x + 8 <= count; x += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 4));
        colour = _mm_or_si128(colour, _mm_or_si128(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(a, opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x + 4), _mm_or_si128(b, opaque));
    }
    // Folds the four lanes into the lowest one, so no pixel's bits are lost from the result.
    colour = _mm_or_si128(colour, _mm_srli_si128(colour, 8));
    colour = _mm_or_si128(colour, _mm_srli_si128(colour, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(colour)) | CopyRowScalar(from + x, to + x, count - x);
}

bool HasSse2()
{
    // The processor is asked once; later rows reuse the answer.
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}
#endif

uint32_t CopyRow(const uint32_t* from, uint32_t* to, int count)
{
#ifdef SHM_VIDEO_SSE2
    if (HasSse2())
        return CopyRowSse2(from, to, count);
#endif
    return CopyRowScalar(from, to, count);
}

}  // namespace

// Zero means unacceptable dimensions. The product is taken in 64 bits, since the largest sides
// would overflow 32: 320 x 240 gives the header plus 307200 bytes.
uint64_t ShmVideoFrameBytes(int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return 0;
    return kShmVideoHeaderSize + uint64_t(width) * uint64_t(height) * 4;
}

bool ShmVideoHeaderMatches(const uint8_t* view, size_t viewBytes, int width, int height)
{
    if (!view || viewBytes < kShmVideoHeaderSize || ShmVideoFrameBytes(width, height) == 0)
        return false;
    // biBitCount at 14, biCompression at 16, biWidth at 4, biHeight at 8.
    return ReadLE16(view + 14) == 32 && ReadLE32(view + 16) == 0 && int32_t(ReadLE32(view + 4)) == width &&
           int32_t(ReadLE32(view + 8)) == -height;
}

void WriteShmVideoHeader(uint8_t* view, int width, int height)
{
    // The caller must supply at least kShmVideoHeaderSize bytes. Clearing first leaves the
    // compression field and the high bytes of the 16-bit fields at zero.
    std::memset(view, 0, kShmVideoHeaderSize);
    WriteLE32(view, kShmVideoHeaderSize);
    WriteLE32(view + 4, uint32_t(width));
    WriteLE32(view + 8, uint32_t(-height));
    view[12] = 1;
    view[14] = 32;
    WriteLE32(view + 20, uint32_t(width) * uint32_t(height) * 4);
}

bool CopyShmVideoFrame(const uint8_t* view, size_t viewBytes, int width, int height, void* target, int pitch,
                       int targetWidth, int targetHeight, bool findColour)
{
    if (!view || !target || viewBytes < kShmVideoHeaderSize || width < 1 || height < 1)
        return false;
    const uint64_t sourcePitch = uint64_t(width) * 4;
    const uint64_t pixelBytes = viewBytes - kShmVideoHeaderSize;
    // Only whole rows present in the view count. Nothing is scaled: a 320 x 240 video in a 256 x
    // 200 target gives its top left 256 x 200 pixels, while the source still advances 1280 bytes a
    // row.
    uint64_t rows = pixelBytes / sourcePitch;
    if (rows > uint64_t(height))
        rows = uint64_t(height);
    if (rows > uint64_t(targetHeight < 0 ? 0 : targetHeight))
        rows = uint64_t(targetHeight < 0 ? 0 : targetHeight);
    int columns = width < targetWidth ? width : targetWidth;
    // This also refuses a negative pitch, so bottom-up targets are not supported.
    if (columns <= 0 || pitch < columns * 4)
        return false;
    const uint8_t* source = view + kShmVideoHeaderSize;
    uint8_t* out = static_cast<uint8_t*>(target);
    uint32_t colour = 0;
    for (uint64_t y = 0; y < rows; ++y) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(source + y * sourcePitch);
        uint32_t* to = reinterpret_cast<uint32_t*>(out + y * uint64_t(pitch));
        colour |= CopyRow(from, to, columns);
    }
    if (!findColour)
        return false;
    // The top byte is ignored, so a black frame with alpha set still counts as black.
    return (colour & 0x00FFFFFFu) != 0;
}
