/*
 * Turns pixel data supplied by a test into GIF, PNG or JPEG, and reads a JPEG back as a reference.
 * MakeGIF builds its result in memory: it puts the rows in file order, packs them with LzwEncode,
 * cuts the codes into sub-blocks and returns the bytes for the caller to write. WritePNG and
 * WriteJPEG write straight to a path, and DecodeJpegWithLibrary reads from one. The functions
 * share no state, so they can be called in any order. Buffer sizes are not checked against width
 * and height; the caller must supply enough data.
 */
#pragma once
// Writers of small picture files for the decoder tests: GIF by hand (with a real LZW encoder),
// PNG and JPEG through the libraries' own encoders.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "framework/jpeg2000_test_file.h"

namespace imagetest {

struct GifOptions {
    // A negative value leaves out the graphic control extension, so the picture has no transparent
    // colour.
    int transparentIndex = -1;
    bool interlaced = false;
    // Keep coding with a full table instead of sending a clear code.
    bool deferredClear = false;
    // Sets the size of the colour table as well as the first code width: 8 gives 256 entries and
    // 9-bit codes. Indices must stay below 1 << minCodeSize, since the codes from there on have
    // other meanings.
    int minCodeSize = 8;
    bool localTable = false;
};

// Greedy LZW: prefix is the code of the longest run known so far. When that run plus the next byte
// is not in the table, prefix is sent and the longer run gets the next free code. With minCodeSize
// 8, the data 1 1 1 1 becomes 256 (clear), 1, 258, 1, 257 (end).
inline std::string LzwEncode(const std::vector<uint8_t>& data, int minCodeSize, bool deferredClear)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    int width = minCodeSize + 1;
    auto emit = [&](int code) {
        // Codes are packed lowest bit first. At most 7 bits wait here and a code adds at most 12,
        // so 32 bits are enough.
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    const int clear = 1 << minCodeSize;
    // clear and clear + 1 are reserved for the clear and end codes, so for 8 bits the first free
    // code is 258.
    int next = clear + 2;
    std::map<uint32_t, int> table;
    emit(clear);
    if (!data.empty()) {
        int prefix = data[0];
        for (size_t i = 1; i < data.size(); ++i) {
            // A prefix code is below 4096 and the byte fills the low 8 bits, so each pair of run
            // and next byte has a key of its own.
            uint32_t key = uint32_t(prefix) << 8 | data[i];
            auto it = table.find(key);
            if (it != table.end()) {
                prefix = it->second;
                continue;
            }
            emit(prefix);
            if (next < 4096) {
                table[key] = next++;
                // The reader's table is one entry behind this one. Codes therefore widen from 9 to
                // 10 bits only after 512 is assigned here, when the reader has just stored 511.
                // Widening one code earlier would put the two out of step.
                if (next - 1 == (1 << width) && width < 12)
                    ++width;
            } else if (!deferredClear) {
                // The clear code must go out at the old width, 12 bits by now, before the width is
                // reset. Coding then restarts from the single byte data[i], which needs no table
                // entry.
                emit(clear);
                table.clear();
                next = clear + 2;
                width = minCodeSize + 1;
            }
            prefix = data[i];
        }
        // The loop sends a run only when it breaks, so the last one is still pending here.
        emit(prefix);
    }
    emit(clear + 1);
    if (bits > 0)
        out.push_back(static_cast<char>(acc & 0xFF));
    return out;
}

// Low byte first, as GIF stores its numbers: 300 is written as 0x2C 0x01. Bits above the sixteenth
// are dropped.
inline void PutWord(std::string& s, int v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// indices are given row by row, top to bottom; the palette holds 256 RGB entries (0xRRGGBB).
inline std::string MakeGIF(int width, int height, const std::vector<uint8_t>& indices,
                           const std::vector<uint32_t>& palette, const GifOptions& options = GifOptions())
{
    std::string s = "GIF89a";
    PutWord(s, width);
    PutWord(s, height);
    const int tableBits = options.minCodeSize < 2 ? 1 : options.minCodeSize;
    const int tableSize = 1 << tableBits;
    std::string table;
    for (int i = 0; i < tableSize; ++i) {
        // Entries beyond the end of a short palette are black.
        uint32_t c = i < static_cast<int>(palette.size()) ? palette[static_cast<size_t>(i)] : 0;
        table.push_back(static_cast<char>(c >> 16));
        table.push_back(static_cast<char>(c >> 8));
        table.push_back(static_cast<char>(c));
    }
    // The top bit announces a global table and the low three bits hold its size as bits - 1: 256
    // entries give 0x87.
    s.push_back(static_cast<char>(options.localTable ? 0x00 : 0x80 | (tableBits - 1)));
    s.push_back(0);
    s.push_back(0);
    if (!options.localTable)
        s += table;
    // An application extension and a comment, which the reader skips.
    s += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // The length is given because the block ends in a zero byte, which a string built from the
    // bare literal would lose.
    s += std::string("\x21\xFE\x05hello\x00", 9);
    if (options.transparentIndex >= 0) {
        // The flag byte 0x01 turns transparency on and the two zeros are the delay. The block
        // applies to the image that follows, so it has to come before the image descriptor.
        s += std::string("\x21\xF9\x04\x01\x00\x00", 6);
        s.push_back(static_cast<char>(options.transparentIndex));
        s.push_back(0);
    }
    s.push_back(',');
    PutWord(s, 0);
    PutWord(s, 0);
    PutWord(s, width);
    PutWord(s, height);
    int packed = options.interlaced ? 0x40 : 0;
    if (options.localTable)
        packed |= 0x80 | (tableBits - 1);
    s.push_back(static_cast<char>(packed));
    if (options.localTable)
        s += table;
    std::vector<uint8_t> ordered;
    // Interlaced rows are stored in four passes. For a height of 10 the order is 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9.
    if (options.interlaced) {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < height; y += kStep[pass])
                ordered.insert(ordered.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    } else {
        ordered = indices;
    }
    s.push_back(static_cast<char>(options.minCodeSize));
    std::string data = LzwEncode(ordered, options.minCodeSize, options.deferredClear);
    // A sub-block's length is a single byte, so 600 bytes are cut into 255, 255 and 90. The zero
    // length written after the loop ends the data.
    for (size_t pos = 0; pos < data.size(); pos += 255) {
        size_t n = data.size() - pos < 255 ? data.size() - pos : 255;
        s.push_back(static_cast<char>(n));
        s += data.substr(pos, n);
    }
    s.push_back(0);
    s.push_back(';');
    return s;
}

// rows: height rows of width x channels bytes (channels from the colour type), or palette
// indices for a palette picture.
struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> pixels;            // packed rows as libpng expects them
    std::vector<png_color> palette;         // palette pictures
    std::vector<png_byte> paletteAlpha;     // tRNS for palette pictures
};

inline bool WritePNG(const std::string& path, const PngSpec& spec)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handling jumps back here, so this must be set before the calls that
    // write. A failure returns false but may leave a partial file behind.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    // The list may be shorter than the palette; the entries it does not reach are opaque.
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    // libpng works out the row size from the header, which covers packed depths too: 10 pixels of
    // 1 bit take 2 bytes. spec.pixels must hold height times this many bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(spec.height));
    for (int y = 0; y < spec.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(spec.pixels.data()) + rowBytes * y;
    // Handles the Adam7 passes itself, so the rows are given once in plain top-to-bottom order for
    // interlaced files too.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// components 1 (grey) or 3 (RGB), rows of width x components bytes.
inline bool WriteJPEG(const std::string& path, int width, int height, int components,
                      const std::vector<uint8_t>& pixels, int quality = 100, bool progressive = false)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal error, so false is returned only when the
    // file cannot be opened.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from in_color_space, which must be set first. It would also overwrite
    // the quality and progression, so those come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // The library advances next_scanline with each row written, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) + static_cast<size_t>(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return true;
}

// The picture as libjpeg itself decodes it into 32-bit BGRA words (0xFFRRGGBB), written into
// `pixels` (allocated, uncleared, when empty). False when the file cannot be opened.
inline bool DecodeJpegWithLibrary(const std::string& path, std::unique_ptr<uint32_t[]>& pixels, int* width,
                                  int* height)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default output format and starting the decoder fixes it, so the
    // choice has to be made between the two.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    // A buffer passed in is used as it is and must already hold width x height words.
    if (!pixels)
        pixels.reset(new uint32_t[static_cast<size_t>(*width) * *height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels.get() + static_cast<size_t>(info.output_scanline) * *width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

// A 12 x 4 sheet of white glyphs on transparent ground, for font tests: A is a full block at
// x 0-3, B the left column of x 4-7, V the diagonal of x 8-11.
inline std::string GlyphSheetGif()
{
    std::vector<uint8_t> indices(12 * 4, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            indices[y * 12 + x] = 1;
        indices[y * 12 + 4] = 1;
        // Adding y to x moves the pixel one column right per row: row 2 sets x 10, which is index
        // 34.
        indices[y * 12 + 8 + y] = 1;
    }
    std::vector<uint32_t> palette(256, 0);
    palette[1] = 0xFFFFFF;
    GifOptions options;
    // Index 0 fills the ground, so everything not set to 1 above is transparent.
    options.transparentIndex = 0;
    return MakeGIF(12, 4, indices, palette, options);
}

}  // namespace imagetest
