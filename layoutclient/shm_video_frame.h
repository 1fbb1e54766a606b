#pragma once
// The frame layout of the game's preview video, with no Win32: a 40-byte bitmap header, then
// W x H pixels of 4 bytes, rows from the top, the colour in the low 24 bits (blue lowest).
#include <cstddef>
#include <cstdint>

const uint32_t kShmVideoHeaderSize = 40;

// Header bytes plus pixels; 0 for a size outside 1..32767 on either side.
uint64_t ShmVideoFrameBytes(int width, int height);

// Bit count 32, no compression, width W and height -H (top-down), read from `viewBytes` bytes.
bool ShmVideoHeaderMatches(const uint8_t* view, size_t viewBytes, int width, int height);

// Writes the header of a top-down 32-bit frame (the game's side, and tests).
void WriteShmVideoHeader(uint8_t* view, int width, int height);

// Copies the frame's pixels into a 32-bit target of `targetWidth` x `targetHeight` whose rows are
// `pitch` bytes apart, the top byte of each pixel set to 0xFF (opaque). Rows and columns beyond
// either side's real size are left alone, so no copy reads or writes outside its buffer. With
// findColour, answers whether any copied pixel has a colour other than black.
bool CopyShmVideoFrame(const uint8_t* view, size_t viewBytes, int width, int height, void* target, int pitch,
                       int targetWidth, int targetHeight, bool findColour);
