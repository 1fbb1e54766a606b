#include "layoutclient/shm_video_frame.h"

#include <cstring>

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

}  // namespace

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
    uint64_t rows = pixelBytes / sourcePitch;
    if (rows > uint64_t(height))
        rows = uint64_t(height);
    if (rows > uint64_t(targetHeight < 0 ? 0 : targetHeight))
        rows = uint64_t(targetHeight < 0 ? 0 : targetHeight);
    int columns = width < targetWidth ? width : targetWidth;
    if (columns <= 0 || pitch < columns * 4)
        return false;
    const uint8_t* source = view + kShmVideoHeaderSize;
    uint8_t* out = static_cast<uint8_t*>(target);
    uint32_t colour = 0;
    for (uint64_t y = 0; y < rows; ++y) {
        // The section may be written by the game at any time: read each word once.
        const uint32_t* from = reinterpret_cast<const uint32_t*>(source + y * sourcePitch);
        uint32_t* to = reinterpret_cast<uint32_t*>(out + y * uint64_t(pitch));
        if (findColour) {
            for (int x = 0; x < columns; ++x) {
                uint32_t pixel = from[x];
                colour |= pixel;
                to[x] = pixel | 0xFF000000u;
            }
        } else {
            for (int x = 0; x < columns; ++x)
                to[x] = from[x] | 0xFF000000u;
        }
    }
    return (colour & 0x00FFFFFFu) != 0;
}
