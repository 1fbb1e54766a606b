// The first picture of a GIF file, read by our own LZW decoder.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "framework/image_manager.h"

namespace ImageLib {

namespace {

// A byte source over the open file; reads past the end give -1 and set the end flag.
class GifReader {
public:
    // The file is borrowed: LoadGIF opens and closes it.
    explicit GifReader(FILE* file) : mFile(file) {}

    int Byte()
    {
        int c = std::fgetc(mFile);
        if (c == EOF)
            mEnd = true;
        return c;
    }
    int Word()
    {
        int lo = Byte();
        int hi = Byte();
        // Low byte first. The end flag is never reset, so a word read after an earlier end also
        // gives -1.
        return mEnd ? -1 : lo | (hi << 8);
    }
    bool Read(unsigned char* out, size_t count)
    {
        if (std::fread(out, 1, count, mFile) != count) {
            mEnd = true;
            return false;
        }
        return true;
    }
    // Reads one sub-block into out (at most 255 bytes); its length, 0 at the chain's end, -1 at
    // the end of the file.
    int SubBlock(unsigned char* out)
    {
        int length = Byte();
        if (length < 0)
            return -1;
        // A block cut short by the end of the file counts as -1, and its partial bytes are not
        // used.
        if (length > 0 && !Read(out, static_cast<size_t>(length)))
            return -1;
        return length;
    }
    bool SkipSubBlocks()
    {
        unsigned char block[255];
        for (;;) {
            int length = SubBlock(block);
            if (length <= 0)
                return length == 0;
        }
    }
    bool AtEnd() const { return mEnd; }

private:
    FILE* mFile;
    // Stays set once raised, which lets ReadGIF read several fields and check AtEnd once.
    bool mEnd = false;
};

bool ReadColorTable(GifReader& reader, int packed, uint32_t* table, int* size)
{
    // The low three bits give 2 to 256 entries: 7 means 1 << 8 = 256, the size of the callers'
    // tables.
    const int count = 1 << ((packed & 7) + 1);
    unsigned char rgb[256 * 3];
    if (!reader.Read(rgb, static_cast<size_t>(count) * 3))
        return false;
    // Entries are packed as 0xAARRGGBB with full alpha.
    for (int i = 0; i < count; ++i)
        table[i] = 0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    *size = count;
    return true;
}

// The rows in the order the pixels arrive.
std::vector<int> RowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    // Interlaced rows come in four passes; a height of 10 gives 0 8, then 4, then 2 6, then 1 3 5
    // 7 9.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
    }
    return rows;
}

// Codes least significant bit first across the data sub-blocks.
class CodeReader {
public:
    explicit CodeReader(GifReader& reader) : mReader(reader) {}

    // -1 when the data sub-blocks have ended.
    int Next(int width)
    {
        while (mBitCount < width) {
            if (mPos == mLength) {
                if (mDone)
                    return -1;
                int length = mReader.SubBlock(mBlock);
                if (length <= 0) {
                    // Remembered so that later calls do not read past the end of the chain into
                    // whatever follows it.
                    mDone = true;
                    return -1;
                }
                mLength = length;
                mPos = 0;
            }
            // New bytes go above the bits still waiting. With width 3, bytes 0x8C 0x2D give 4,
            // then 1, then 6, the last one taking its top bit from the second byte.
            mBits |= uint32_t(mBlock[mPos++]) << mBitCount;
            mBitCount += 8;
        }
        int code = static_cast<int>(mBits & ((1u << width) - 1));
        mBits >>= width;
        mBitCount -= width;
        return code;
    }

private:
    GifReader& mReader;
    unsigned char mBlock[255];
    int mLength = 0;
    int mPos = 0;
    uint32_t mBits = 0;
    int mBitCount = 0;
    bool mDone = false;
};

constexpr int kMaxCodes = 4096;

// Fills the pixels in arrival order until the stream ends or the picture is full.
void DecodeLZW(GifReader& reader, int minCodeSize, const uint32_t* palette, int paletteSize, int transparent,
               Image* image, bool interlaced)
{
    const std::vector<int> rows = RowOrder(image->mHeight, interlaced);
    const int64_t total = int64_t(image->mWidth) * image->mHeight;
    int64_t written = 0;
    // Maps the running pixel count to a place in the image: the quotient picks the arrival row,
    // which rows turns into a real one. The transparent index becomes 0 and an index past the
    // palette opaque black. A transparent value of -1 matches no byte.
    auto put = [&](unsigned char index) {
        const int64_t row = rows[static_cast<size_t>(written / image->mWidth)];
        const int64_t x = written % image->mWidth;
        uint32_t pixel = 0;
        if (index != transparent)
            pixel = index < paletteSize ? palette[index] : 0xFF000000u;
        image->mBits[row * image->mWidth + x] = pixel;
        ++written;
    };

    std::vector<uint16_t> prefix(kMaxCodes);
    std::vector<unsigned char> suffix(kMaxCodes);
    // One more than the table size, leaving room for the extra first byte pushed for a code not
    // yet defined.
    std::vector<unsigned char> stack(kMaxCodes + 1);
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    for (int i = 0; i < clear; ++i) {
        prefix[static_cast<size_t>(i)] = 0;
        suffix[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    }
    int width = minCodeSize + 1;
    // The two codes after the single-byte ones are clear and end, so new strings start at clear +
    // 2.
    int nextFree = clear + 2;
    int previous = -1;
    unsigned char firstByte = 0;
    CodeReader codes(reader);

    while (written < total) {
        int code = codes.Next(width);
        if (code < 0 || code == end)
            return;
        if (code == clear) {
            width = minCodeSize + 1;
            nextFree = clear + 2;
            previous = -1;
            continue;
        }
        // The first code after a clear must be a single byte, since the table holds no strings
        // yet. It adds no entry because there is no previous string to extend.
        if (previous < 0) {
            if (code >= clear)
                return;
            firstByte = static_cast<unsigned char>(code);
            put(firstByte);
            previous = code;
            continue;
        }
        // Only the very next free code may be used before it is defined; anything higher means
        // broken data, and decoding stops with the pixels written so far.
        if (code > nextFree || (code == nextFree && nextFree >= kMaxCodes))
            return;
        // Unwind the string onto the stack; a code not yet defined is the previous string plus
        // its own first byte.
        size_t depth = 0;
        int walk = code;
        // With a minimum size of 2, codes 1 then 6 hit this case: 6 is the next free code, so it
        // stands for 1 followed by 1.
        if (code == nextFree) {
            stack[depth++] = firstByte;
            walk = previous;
        }
        // Every prefix is a lower code than its own entry, so the walk always gets down to a
        // single byte.
        while (walk >= clear) {
            stack[depth++] = suffix[static_cast<size_t>(walk)];
            walk = prefix[static_cast<size_t>(walk)];
        }
        stack[depth++] = static_cast<unsigned char>(walk);
        firstByte = static_cast<unsigned char>(walk);
        // The walk runs from last byte to first, so popping restores the order. The second
        // condition drops whatever a string has beyond the last pixel.
        while (depth > 0 && written < total)
            put(stack[--depth]);
        // A full table takes no new entries until the next clear code (a deferred clear).
        if (nextFree < kMaxCodes) {
            prefix[static_cast<size_t>(nextFree)] = static_cast<uint16_t>(previous);
            suffix[static_cast<size_t>(nextFree)] = firstByte;
            ++nextFree;
            // With a minimum size of 2, codes start 3 bits wide and become 4 bits once entry 7 is
            // stored and nextFree is 8. Growth stops at 12 bits, the width of the 4096-entry
            // table.
            if (nextFree == (1 << width) && width < 12)
                ++width;
        }
        previous = code;
    }
}

Image* ReadGIF(FILE* file)
{
    GifReader reader(file);
    unsigned char header[6];
    if (!reader.Read(header, sizeof(header)))
        return nullptr;
    // Only five bytes are compared, so the version letter after them may be anything.
    if (std::memcmp(header, "GIF87", 5) != 0 && std::memcmp(header, "GIF89", 5) != 0)
        return nullptr;
    // The logical screen's size is not used.
    reader.Word();
    reader.Word();
    int packed = reader.Byte();
    reader.Byte();
    reader.Byte();
    if (reader.AtEnd())
        return nullptr;
    uint32_t globalTable[256];
    int globalSize = 0;
    if ((packed & 0x80) != 0 && !ReadColorTable(reader, packed, globalTable, &globalSize))
        return nullptr;

    int transparent = -1;
    for (;;) {
        int introducer = reader.Byte();
        // The end of the file or the trailer before any picture means there is nothing to return.
        if (introducer < 0 || introducer == 0x3B)
            return nullptr;
        if (introducer == 0x2C)
            break;
        // Bytes that start no known block are skipped one at a time until one does.
        if (introducer != 0x21)
            continue;
        int label = reader.Byte();
        if (label < 0)
            return nullptr;
        if (label == 0xF9) {
            unsigned char block[255];
            int lastLength = 0;
            unsigned char last[4] = {0, 0, 0, 0};
            for (;;) {
                int length = reader.SubBlock(block);
                if (length < 0)
                    return nullptr;
                if (length == 0)
                    break;
                lastLength = length;
                std::memcpy(last, block, length < 4 ? static_cast<size_t>(length) : 4);
            }
            // In a graphic control block, bit 0 of the first byte says that the fourth byte is the
            // transparent index.
            if (lastLength >= 4 && (last[0] & 1) != 0)
                transparent = last[3];
        } else if (!reader.SkipSubBlocks()) {
            return nullptr;
        }
    }

    reader.Word();  // left
    reader.Word();  // top
    const int width = reader.Word();
    const int height = reader.Word();
    const int imagePacked = reader.Byte();
    if (reader.AtEnd() || width <= 0 || height <= 0)
        return nullptr;
    uint32_t localTable[256];
    int localSize = 0;
    // If the file has no color table at all, paletteSize stays 0, the table is never indexed and
    // non-transparent pixels come out black.
    const uint32_t* palette = globalTable;
    int paletteSize = globalSize;
    if ((imagePacked & 0x80) != 0) {
        if (!ReadColorTable(reader, imagePacked, localTable, &localSize))
            return nullptr;
        palette = localTable;
        paletteSize = localSize;
    }
    const int minCodeSize = reader.Byte();
    // At most 11, so the first code width, one bit more, stays within 12 bits and the single-byte
    // codes fit the table.
    if (minCodeSize < 1 || minCodeSize > 11)
        return nullptr;
    Image* image = CreateImage(width, height);
    if (image == nullptr)
        return nullptr;
    // Decoding reports no failure, so a stream that breaks off still gives an image holding the
    // pixels decoded up to there.
    DecodeLZW(reader, minCodeSize, palette, paletteSize, transparent, image, (imagePacked & 0x40) != 0);
    return image;
}

}  // namespace

Image* LoadGIF(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    Image* image = nullptr;
    // Running out of memory becomes a null result here, so the file is still closed below.
    try {
        image = ReadGIF(file);
    } catch (const std::bad_alloc&) {
        image = nullptr;
    }
    std::fclose(file);
    return image;
}

}  // namespace ImageLib
