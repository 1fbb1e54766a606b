// Finding a picture by name among the formats, and the alpha companion picture.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using ImageLib::Image;
using ImageLib::ImageManager;
using testsupport::TempDir;

namespace {

// One-colour pictures in each format; the colour tells which file was read.
void WriteGif(const std::string& path, int width, int height, uint32_t rgb)
{
    // All 256 palette entries hold rgb, so the index the pixels use has no effect on the colour
    // read back.
    std::vector<uint32_t> palette(256, rgb);
    // A failed ASSERT leaves only this helper. The calling test carries on and then fails at its
    // own expectations.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        path, imagetest::MakeGIF(width, height, std::vector<uint8_t>(static_cast<size_t>(width * height), 1), palette)));
}

void WritePng(const std::string& path, int width, int height, uint32_t rgb)
{
    imagetest::PngSpec spec;
    spec.width = width;
    spec.height = height;
    // The spec defaults to 8-bit RGB, so a pixel is three bytes, red first: 0x102030 is stored as
    // 0x10, 0x20, 0x30.
    for (int i = 0; i < width * height; ++i)
        spec.pixels.insert(spec.pixels.end(), {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                               static_cast<uint8_t>(rgb)});
    ASSERT_TRUE(imagetest::WritePNG(path, spec));
}

void WriteJpg(const std::string& path, uint8_t grey)
{
    // A single 8 x 8 block of one value at the default quality of 100 survives the lossy coding
    // exactly, and the tests compare whole pixel words.
    ASSERT_TRUE(imagetest::WriteJPEG(path, 8, 8, 1, std::vector<uint8_t>(64, grey)));
}

void WriteJ2k(const std::string& path, bool jp2, uint8_t grey)
{
    ASSERT_TRUE(imagetest::WriteJPEG2000(path, jp2, 4, 4, 1, std::vector<uint8_t>(16, grey)));
}

class ImageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager owns the decoder from here on and deletes it.
        mManager.SetPNGDecoder(new ImageLib::PNGDecoder());
        // The codec is state of the whole process, not of mManager, so TearDown has to free it
        // again. If the load fails, the test body is not run.
        ASSERT_TRUE(ImageLib::LoadJPEG2000Codec(TEST_BIN_DIR));
    }
    void TearDown() override { ImageLib::FreeJPEG2000Codec(); }

    // Returns 0 when no picture loads. The pixels expected through it have a non-zero alpha, so 0
    // cannot be mistaken for a colour.
    uint32_t FirstPixel(const std::string& name, bool alpha = false)
    {
        std::unique_ptr<Image> image(mManager.GetImage(mDir / name, alpha));
        return image != nullptr ? image->mBits[0] : 0;
    }

    TempDir mDir;
    ImageManager mManager;
};

TEST_F(ImageManagerTest, ExtensionsAreTriedInOrder)
{
    // Each format of "a" has its own colour, and each later name lacks the winner before it: "a"
    // shows JPEG first, "b" GIF before PNG, "c" PNG before JP2, and "d" has JP2 alone.
    WriteJpg(mDir / "a.jpg", 0x40);
    WriteGif(mDir / "a.gif", 2, 2, 0x0000FF);
    WritePng(mDir / "a.png", 2, 2, 0x00FF00);
    WriteJ2k(mDir / "a.j2k", false, 0x11);
    WriteJ2k(mDir / "a.jp2", true, 0x22);
    WriteGif(mDir / "b.gif", 2, 2, 0x0000FF);
    WritePng(mDir / "b.png", 2, 2, 0x00FF00);
    WritePng(mDir / "c.png", 2, 2, 0x00FF00);
    WriteJ2k(mDir / "c.jp2", true, 0x22);
    WriteJ2k(mDir / "d.jp2", true, 0x22);
    // A picture that does not decode gives way to the next format.
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "e.jpg", "not a picture"));
    WriteGif(mDir / "e.gif", 2, 2, 0x0000FF);

    EXPECT_EQ(FirstPixel("a"), 0xFF404040u);
    EXPECT_EQ(FirstPixel("b"), 0xFF0000FFu);
    EXPECT_EQ(FirstPixel("c"), 0xFF00FF00u);
    EXPECT_EQ(FirstPixel("d"), 0xFF222222u);
    EXPECT_EQ(FirstPixel("e"), 0xFF0000FFu);
    // A name's own extension, in any case, picks that format alone.
    EXPECT_EQ(FirstPixel("a.PNG"), 0xFF00FF00u);
    EXPECT_EQ(FirstPixel("A.Gif"), 0xFF0000FFu);
    EXPECT_EQ(FirstPixel("a.J2K"), 0xFF111111u);
    EXPECT_EQ(FirstPixel("a.jp2"), 0xFF222222u);
    // b.gif and b.png exist, yet a given extension is not swapped for another format. One that
    // matches no format, such as .bmp, finds nothing either.
    EXPECT_EQ(FirstPixel("b.jpg"), 0u);
    EXPECT_EQ(FirstPixel("a.bmp"), 0u);
    EXPECT_EQ(FirstPixel("missing"), 0u);

    // Without a registered decoder PNG files are not read.
    ImageManager bare;
    EXPECT_EQ(std::unique_ptr<Image>(bare.GetImage(mDir / "c.png", false)), nullptr);
    // The PNG is passed over instead of ending the search, so the JP2 with grey 0x22 is found. The
    // codec loaded in SetUp serves this second manager too.
    std::unique_ptr<Image> jp2(bare.GetImage(mDir / "c", false));
    ASSERT_NE(jp2, nullptr);
    EXPECT_EQ(jp2->mBits[0], 0xFF222222u);
}

TEST_F(ImageManagerTest, ADotInAFolderNameIsNoExtension)
{
    ASSERT_TRUE(CreateDirectoryA((mDir / "v1.5").c_str(), nullptr));
    WriteGif(mDir / "v1.5\\pic.gif", 2, 2, 0x123456);
    // Taking everything after the last dot of the path would give "5\pic" as the extension. The
    // dot counts only after the last separator, and both kinds of slash are tried.
    EXPECT_EQ(FirstPixel("v1.5\\pic"), 0xFF123456u);
    EXPECT_EQ(FirstPixel("v1.5/pic"), 0xFF123456u);
}

TEST_F(ImageManagerTest, AlphaComesFromTheCompanionsBlueChannel)
{
    WritePng(mDir / "pic.png", 40, 20, 0x102030);
    // Only the blue byte 0xC8 matters here; it becomes the top byte of 0xC8102030.
    WritePng(mDir / "_pic.png", 40, 20, 0x0000C8);
    std::unique_ptr<Image> image(mManager.GetImage(mDir / "pic", true));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->mBits[0], 0xC8102030u);
    // Index 799 is the last pixel, so the merge has to cover the whole picture and not just its
    // first row.
    EXPECT_EQ(image->mBits[40 * 20 - 1], 0xC8102030u);
    // Without asking, the companion is not read.
    EXPECT_EQ(FirstPixel("pic"), 0xFF102030u);
    // With the extension given, the companion keeps the same file part.
    EXPECT_EQ(FirstPixel("pic.png", true), 0xC8102030u);

    // The second form: the name with an underscore appended, before the extension.
    WriteGif(mDir / "two.gif", 3, 3, 0x445566);
    WriteGif(mDir / "two_.gif", 3, 3, 0x000080);
    EXPECT_EQ(FirstPixel("two", true), 0x80445566u);

    // A companion of another size is dropped.
    WriteGif(mDir / "odd.gif", 40, 20, 0x445566);
    // The height agrees and only the width differs, which is enough to reject it. The main picture
    // still loads and stays opaque.
    WriteGif(mDir / "_odd.gif", 20, 20, 0x000080);
    std::unique_ptr<Image> odd(mManager.GetImage(mDir / "odd", true));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->mWidth, 40);
    EXPECT_EQ(odd->mBits[0], 0xFF445566u);

    // A companion alone is a white picture covered by its blue channel.
    WriteGif(mDir / "_mask.gif", 5, 4, 0x7F7F30);
    // No mask.gif exists. Of 0x7F7F30 only the blue 0x30 is used, as alpha over white, and index
    // 19 is the last of 5 x 4 pixels.
    std::unique_ptr<Image> mask(mManager.GetImage(mDir / "mask", true));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->mWidth, 5);
    EXPECT_EQ(mask->mBits[19], 0x30FFFFFFu);
}

TEST(ImageManager, JPEG2000IsUnavailableWithoutTheCodec)
{
    TempDir dir;
    WriteJ2k(dir / "only.j2k", false, 0x33);
    WriteJ2k(dir / "only2.jp2", true, 0x33);
    WriteGif(dir / "other.gif", 2, 2, 0x0000FF);
    // The test files come from OpenJPEG's encoder, so writing them does not need the codec.
    // Freeing is harmless when nothing is loaded.
    ImageLib::FreeJPEG2000Codec();
    ImageManager manager;
    EXPECT_EQ(std::unique_ptr<Image>(manager.GetImage(dir / "only", true)), nullptr);
    EXPECT_EQ(std::unique_ptr<Image>(manager.GetImage(dir / "only2.jp2", false)), nullptr);
    std::unique_ptr<Image> gif(manager.GetImage(dir / "other", true));
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->mBits[0], 0xFF0000FFu);
}

TEST(ImageManager, ARegisteredDecoderIsReplacedAndFreed)
{
    // Static, because the member functions of a local class cannot use the automatic variables
    // around it.
    static int live = 0;
    struct Counted : ImageLib::ImageDecoder {
        Counted() { ++live; }
        ~Counted() override { --live; }
        Image* Decode(const std::string&) override { return ImageLib::CreateImage(1, 1); }
    };
    {
        ImageManager manager;
        manager.SetPNGDecoder(new Counted());
        manager.SetPNGDecoder(new Counted());
        // One of two decoders is left: registering the second deleted the first. The manager's
        // destructor deletes the other, which brings the count to 0 below.
        EXPECT_EQ(live, 1);
        // No such file is written. Decode ignores its path, so a non-null image shows that the
        // registered decoder was asked.
        std::unique_ptr<Image> image(manager.GetImage("anything.png", false));
        EXPECT_NE(image, nullptr);
    }
    EXPECT_EQ(live, 0);
}

}  // namespace
