#pragma once
// Compiled bitmap fonts: the ".bin" form of a font description, in plain little-endian fields or
// a packed bit stream, read straight into an image font's font data.
#include <string>

namespace Zest {
class ImageFont;
}

// Larger files are refused before anything is read: compiled fonts are a few kilobytes.
constexpr long kMaxBinaryFontBytes = 8L * 1024 * 1024;
// Map entries (character mappings, extra infos, tags, layers, characters, kerning pairs) one file
// may create, so that a hostile file cannot turn a few bytes per entry into much memory.
constexpr long kMaxBinaryFontEntries = 256L * 1024;

// A new font of the current application, owned by the caller; none when the file cannot be read
// or is not a valid font file as a whole.
Zest::ImageFont* LoadBinaryFont(const std::string& path);
