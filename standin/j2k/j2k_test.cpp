// The JPEG 2000 codec library through its exported names, as the launcher loads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/jpeg2000_test_file.h"
#include "j2k/j2k_codec.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace {

// Loads the library at run time and finds each function by its decorated name, so a changed export
// name or argument size fails in SetUp. Handles have to be closed in the test body, before
// TearDown unloads the code behind them.
class J2KCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        mModule = LoadLibraryA(TEST_BIN_DIR "\\j2k-codec.dll");
        ASSERT_NE(mModule, nullptr);
        Get("_J2K_getVersion@0", &mGetVersion);
        Get("_J2K_OpenCustom@8", &mOpenCustom);
        Get("_J2K_OpenFile@4", &mOpenFile);
        Get("_J2K_Close@4", &mClose);
        Get("_J2K_GetInfo@16", &mGetInfo);
        Get("_J2K_GetResolutionDimensions@16", &mDimensions);
        Get("_J2K_Decode@20", &mDecode);
        Get("_J2K_getLastError@0", &mLastError);
        Get("_J2K_getErrorStr@4", &mErrorStr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no module to free.
        if (mModule != nullptr)
            FreeLibrary(mModule);
    }
    template <typename Fn>
    void Get(const char* name, Fn* out)
    {
        *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(mModule, name)));
        ASSERT_NE(*out, nullptr) << name;
    }

    HMODULE mModule = nullptr;
    J2KGetVersionFn mGetVersion = nullptr;
    J2KOpenCustomFn mOpenCustom = nullptr;
    J2KOpenFileFn mOpenFile = nullptr;
    J2KCloseFn mClose = nullptr;
    J2KGetInfoFn mGetInfo = nullptr;
    J2KGetResolutionDimensionsFn mDimensions = nullptr;
    J2KDecodeFn mDecode = nullptr;
    J2KGetLastErrorFn mLastError = nullptr;
    J2KGetErrorStrFn mErrorStr = nullptr;
    testsupport::TempDir mDir;
};

// A stream held in memory for the callbacks; closes counts the calls so that a test can prove
// there was exactly one.
struct MemorySource {
    std::string bytes;
    size_t pos = 0;
    int closes = 0;
};

// Returns 0 for success, as J2K_OpenCustom expects; another value makes the open fail with
// J2K_ERROR_READ.
int __stdcall MemorySeek(void* stream, int offset)
{
    MemorySource* s = static_cast<MemorySource*>(stream);
    if (offset < 0 || static_cast<size_t>(offset) > s->bytes.size())
        return -1;
    s->pos = static_cast<size_t>(offset);
    return 0;
}

// Gives a short count near the end and 0 at the end, which is what stops the loop in
// J2K_OpenCustom.
int __stdcall MemoryRead(void* buffer, int size, void* stream)
{
    MemorySource* s = static_cast<MemorySource*>(stream);
    size_t n = s->bytes.size() - s->pos;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    std::memcpy(buffer, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

void __stdcall MemoryClose(void* stream) { ++static_cast<MemorySource*>(stream)->closes; }

TEST_F(J2KCodec, SizesLevelsAndPixelFormats)
{
    EXPECT_GE(mGetVersion(), 0x120000);
    const int w = 21, h = 10;
    std::vector<uint8_t> planes(static_cast<size_t>(w * h * 3));
    // The bytes wrap at 256 (0, 37, 74, and 3 at index 7), so neighbouring samples differ and a
    // shifted row or swapped plane shows up.
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<uint8_t>(i * 37);
    std::string path = mDir / "p.j2k";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, false, w, h, 3, planes));

    void* handle = mOpenFile(path.c_str());
    ASSERT_NE(handle, nullptr);
    int width = 0, height = 0, components = 0;
    ASSERT_EQ(mGetInfo(handle, &width, &height, &components), J2K_OK);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(components, 3);
    ASSERT_EQ(mDimensions(handle, 1, &width, &height), J2K_OK);
    // Level 1 halves and rounds up: 21 gives 11 and 10 gives 5.
    EXPECT_EQ(width, 11);
    EXPECT_EQ(height, 5);

    // Three bytes a pixel into rows with room to spare.
    const int pitch0 = w * 3 + 5;
    // The fill value makes it visible when a decode writes into the spare bytes of a row.
    std::vector<unsigned char> buffer(static_cast<size_t>(pitch0 * h), 0xEE);
    unsigned char* out = buffer.data();
    int size = static_cast<int>(buffer.size());
    int pitch = pitch0;
    ASSERT_EQ(mDecode(handle, &out, &size, "bpp=3", &pitch), J2K_OK);
    // 68 * 9 + 63 = 675, five less than the buffer, because the last row's padding is not counted.
    EXPECT_EQ(size, pitch0 * (h - 1) + w * 3);
    const size_t plane = static_cast<size_t>(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &buffer[static_cast<size_t>(y * pitch0 + x * 3)];
            const size_t i = static_cast<size_t>(y * w + x);
            // The planes lie one after the other as red, green and blue, while pixels come out
            // blue first, so byte 0 is compared with the third plane.
            ASSERT_EQ(p[0], planes[2 * plane + i]);
            ASSERT_EQ(p[1], planes[plane + i]);
            ASSERT_EQ(p[2], planes[i]);
        }
        EXPECT_EQ(buffer[static_cast<size_t>(y * pitch0 + w * 3)], 0xEE);  // the spare bytes stay
    }

    // A reduced level fills its own smaller size, alpha opaque.
    std::vector<unsigned char> small(11 * 5 * 4, 0);
    out = small.data();
    size = static_cast<int>(small.size());
    pitch = 11 * 4;
    ASSERT_EQ(mDecode(handle, &out, &size, "bpp=4,rl=1", &pitch), J2K_OK);
    EXPECT_EQ(small[3], 255);
    EXPECT_EQ(small.back(), 255);

    // Too small a buffer, an unknown option.
    size = static_cast<int>(small.size());
    // A full-size row needs 21 * 4 = 84 bytes, so the pitch of 44 is already too small before the
    // buffer's size is considered.
    pitch = 11 * 4;
    EXPECT_EQ(mDecode(handle, &out, &size, "bpp=4", &pitch), J2K_ERROR_BUFFER);
    EXPECT_EQ(mLastError(), J2K_ERROR_BUFFER);
    // A valid first item does not save the call: the unknown key after it still makes the options
    // fail.
    EXPECT_EQ(mDecode(handle, &out, &size, "rl=1,fast=1", &pitch), J2K_ERROR_ARGUMENT);
    EXPECT_EQ(mDecode(handle, &out, &size, "bpp=2,rl=1", &pitch), J2K_ERROR_ARGUMENT);
    EXPECT_STRNE(mErrorStr(J2K_ERROR_ARGUMENT), "");
    EXPECT_STREQ(mErrorStr(-5), "Unknown error");
    mClose(handle);
}

TEST_F(J2KCodec, CustomStreamsAndBadInput)
{
    std::string path = mDir / "p.jp2";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, true, 8, 8, 1, std::vector<uint8_t>(64, 0x90)));
    MemorySource source;
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        source.bytes.append(chunk, got);
    std::fclose(file);
    source.pos = source.bytes.size();  // opening seeks back to the start

    // The struct is filled by position: seek, read, close.
    J2K_Callbacks callbacks = {MemorySeek, MemoryRead, MemoryClose};
    void* handle = mOpenCustom(&source, &callbacks);
    ASSERT_NE(handle, nullptr);
    std::vector<unsigned char> buffer(8 * 8 * 4);
    unsigned char* out = buffer.data();
    int size = static_cast<int>(buffer.size());
    int pitch = 32;
    ASSERT_EQ(mDecode(handle, &out, &size, "bpp=4,rl=0", &pitch), J2K_OK);
    // The single grey component is repeated in the colour bytes, and alpha, which the file lacks,
    // is 255.
    EXPECT_EQ(buffer[0], 0x90);
    EXPECT_EQ(buffer[3], 255);
    mClose(handle);
    EXPECT_EQ(source.closes, 1);

    MemorySource garbage;
    // The marker bytes are right, but each size field reads as the same run of 'x', so the right
    // edge equals the left one and the header is refused as a format error.
    garbage.bytes = std::string("\xFF\x4F\xFF\x51", 4) + std::string(100, 'x');
    EXPECT_EQ(mOpenCustom(&garbage, &callbacks), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_FORMAT);
    MemorySource empty;
    EXPECT_EQ(mOpenCustom(&empty, &callbacks), nullptr);
    EXPECT_EQ(mOpenCustom(&empty, nullptr), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_ARGUMENT);
    EXPECT_EQ(mOpenFile((mDir / "missing.jp2").c_str()), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_READ);
    int width = 0, height = 0, components = 0;
    EXPECT_EQ(mGetInfo(nullptr, &width, &height, &components), J2K_ERROR_ARGUMENT);
    // Closing null must simply return.
    mClose(nullptr);

    // A header that claims a picture of 40000 x 40000.
    std::string streamPath = mDir / "p.j2k";
    ASSERT_TRUE(imagetest::WriteJPEG2000(streamPath, false, 8, 8, 1, std::vector<uint8_t>(64, 0x90)));
    std::string huge;
    file = std::fopen(streamPath.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        huge.append(chunk, got);
    std::fclose(file);
    // Finds the size marker itself. The picture's width and height start 6 bytes later, and the
    // tile's width and height 22 bytes later.
    size_t siz = huge.find("\xFF\x51");
    ASSERT_NE(siz, std::string::npos);
    // 0x9C40 is 40000, and 40000 * 40000 = 1.6 billion pixels, far above the cap of 16777216.
    // Making the tile equally large keeps the tile count at one, so the pixel cap is what refuses
    // it.
    huge.replace(siz + 6, 8, std::string("\x00\x00\x9C\x40\x00\x00\x9C\x40", 8));
    huge.replace(siz + 22, 8, std::string("\x00\x00\x9C\x40\x00\x00\x9C\x40", 8));  // one tile as large
    MemorySource big;
    big.bytes = huge;
    EXPECT_EQ(mOpenCustom(&big, &callbacks), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_TOO_LARGE);
    // 4000 x 4000 in tiles of one pixel.
    big.bytes.replace(siz + 6, 8, std::string("\x00\x00\x0F\xA0\x00\x00\x0F\xA0", 8));
    // 4000 * 4000 = 16 million pixels pass the pixel cap, so this case reaches the tile cap with
    // 16 million tiles.
    big.bytes.replace(siz + 22, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));
    EXPECT_EQ(mOpenCustom(&big, &callbacks), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_TOO_LARGE);
}

// Returns an empty string when the file cannot be opened. Binary mode matters on Windows, where
// text mode would alter line endings.
std::string ReadAll(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

// Checks that the box walk picks the code stream box itself and not the first bytes that look like
// a header.
TEST_F(J2KCodec, TheSizeMarkerCheckedIsTheOneDecoded)
{
    J2K_Callbacks callbacks = {MemorySeek, MemoryRead, MemoryClose};
    const std::string path = mDir / "p.jp2";
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, true, 8, 8, 1, std::vector<uint8_t>(64, 0x90)));
    const std::string good = ReadAll(path);
    const size_t box = good.find("jp2c");
    ASSERT_NE(box, std::string::npos);
    const size_t siz = good.find("\xFF\x4F\xFF\x51", box);
    ASSERT_NE(siz, std::string::npos);

    // The real code stream claims 65535 x 1 tiles of one pixel; a box before it holds a small,
    // harmless copy of the header.
    std::string hostile = good;
    // Here siz is the start of the code stream, two bytes before the size marker, so the offsets
    // are two higher than in the test above. 65535 pixels are acceptable, but 65535 tiles exceed
    // 4096.
    hostile.replace(siz + 8, 8, std::string("\x00\x00\xFF\xFF\x00\x00\x00\x01", 8));
    hostile.replace(siz + 24, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));
    // 60 bytes cover the 4 marker bytes and the 38 size bytes the check needs, so the decoy would
    // pass if it were the one read.
    const std::string header = good.substr(siz, 60);
    // The literal is split because a hex escape would otherwise take the 'f' of "free" as another
    // digit.
    std::string decoy("\x00\x00\x00\x00" "free", 8);
    decoy[3] = static_cast<char>(8 + header.size());
    // The box's length field sits 4 bytes before its type, so the decoy of 8 + 60 = 68 bytes goes
    // in ahead of that field.
    hostile.insert(box - 4, decoy + header);
    MemorySource source;
    source.bytes = hostile;
    EXPECT_EQ(mOpenCustom(&source, &callbacks), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_TOO_LARGE);

    // The same decoy before an unchanged code stream opens; a box running past the end does not.
    source.bytes = good;
    source.bytes.insert(box - 4, decoy + header);
    void* handle = mOpenCustom(&source, &callbacks);
    EXPECT_NE(handle, nullptr);
    mClose(handle);
    source.bytes = good;
    // The claimed length of 0x7FFFFFFF is larger than the rest of the file, so the walk ends
    // without finding a code stream.
    source.bytes.replace(box - 4, 4, "\x7F\xFF\xFF\xFF");
    EXPECT_EQ(mOpenCustom(&source, &callbacks), nullptr);

    // Tiles within their cap whose components multiply the decoder's records beyond it.
    const std::string streamPath = mDir / "p.j2k";
    ASSERT_TRUE(imagetest::WriteJPEG2000(streamPath, false, 64, 64, 5, std::vector<uint8_t>(64 * 64 * 5, 0x40)));
    std::string many = ReadAll(streamPath);
    ASSERT_EQ(many.compare(0, 4, "\xFF\x4F\xFF\x51"), 0);
    // The file starts with the code stream, so the tile size is at offset 24. 64 * 64 tiles
    // exactly meet the cap of 4096, but five components make 20480 records, above 16384.
    many.replace(24, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));  // 4096 tiles of 5
    source.bytes = many;
    EXPECT_EQ(mOpenCustom(&source, &callbacks), nullptr);
    EXPECT_EQ(mLastError(), J2K_ERROR_TOO_LARGE);
}

}  // namespace
