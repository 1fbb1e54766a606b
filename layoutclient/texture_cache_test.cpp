// Textures by image file name: one texture per file whatever the spelling of its name, shared
// with the framework's shared-image table, and nothing kept for a file that cannot be read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "framework/dd_image.h"
#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"
#include "layoutclient/texture_cache.h"
#include "testsupport/temp_dir.h"

using namespace Layout::Graphics;

namespace {

// A one-colour GIF picture, read by the framework's own decoder.
void WriteGif(const std::string& path, int width, int height, uint32_t rgb)
{
    std::vector<uint32_t> palette(256, rgb);
    ASSERT_TRUE(testsupport::WriteFileBytes(
        path, imagetest::MakeGIF(width, height, std::vector<uint8_t>(static_cast<size_t>(width * height), 1), palette)));
}

class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, cwd);
        mOldDirectory = cwd;
        ASSERT_TRUE(SetCurrentDirectoryA(mDir.Path().c_str()));
        // What the application's start-up would make; the application deletes it.
        mApp.mImageManager = new ImageLib::ImageManager();
        mDevice.Set(new GraphicsDeviceImpl(&mApp));
        CreateDirectoryA((mDir / "images").c_str(), nullptr);
    }
    void TearDown() override { SetCurrentDirectoryA(mOldDirectory.c_str()); }

    testsupport::TempDir mDir;
    std::string mOldDirectory;
    Zest::ZestApp mApp;
    ZestCommon::InterfacePtr<GraphicsDeviceImpl> mDevice;
    TextureCache mCache;
};

TEST_F(TextureCacheTest, NamesOfOneFileGiveOneTextureThatSharesTheImage)
{
    WriteGif(mDir / "images\\Button.gif", 2, 1, 0x112233);

    ZestCommon::InterfacePtr<ITexture> first(mCache.Load(&mApp, mDevice.Get(), L"images\\Button.gif"));
    ASSERT_TRUE(first);
    const std::wstring spellings[] = {
        L"IMAGES\\button.GIF",
        L".\\images\\Button.gif",
        L".\\IMAGES\\BUTTON.GIF",
        ZestCommon::ToWide(ZestCommon::ToLower(mDir.Path())) + L"\\images\\button.gif",
    };
    for (const std::wstring& name : spellings) {
        ZestCommon::InterfacePtr<ITexture> again(mCache.Load(&mApp, mDevice.Get(), name));
        EXPECT_EQ(again.Get(), first.Get()) << ZestCommon::ToNarrow(name);
    }
    EXPECT_EQ(mCache.Size(), 1u);
    ASSERT_EQ(mApp.mSharedImages.size(), 1u) << "the file was read once";
    const Zest::SharedImageEntry& shared = mApp.mSharedImages.begin()->second;
    EXPECT_EQ(mApp.mSharedImages.begin()->first.first, ZestCommon::ToUpper(mDir.Path() + "\\images\\button.gif"));

    TextureImpl* texture = dynamic_cast<TextureImpl*>(first.Get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetImage(), shared.mImage);
    EXPECT_EQ(shared.mRefCount, 1) << "one texture, one handle";
    EXPECT_EQ(texture->GetDevice(), mDevice.Get());
    EXPECT_EQ(texture->GetWidth(), 2);
    EXPECT_EQ(texture->GetHeight(), 1);
    EXPECT_FALSE(texture->HasAlpha());

    // The texture draws like any other of the device.
    Zest::MemoryImage screen(&mApp);
    screen.Create(4, 1);
    screen.SetImageMode(false, false);
    Zest::Graphics g(&screen);
    ISpriteBatch* rawBatch = nullptr;
    ASSERT_EQ(mDevice->CreateSpriteBatch(&rawBatch), S_OK);
    ZestCommon::InterfacePtr<SpriteBatchImpl> batch(static_cast<SpriteBatchImpl*>(rawBatch));
    ASSERT_TRUE(batch->AttachGraphics(g));
    ASSERT_EQ(batch->Begin(), S_OK);
    ASSERT_EQ(batch->DrawImageAt(first.Get(), 1, 0), S_OK);
    ASSERT_EQ(batch->End(), S_OK);
    const uint32_t* px = screen.GetBits();
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[1], 0xFF112233u);
    EXPECT_EQ(px[2], 0xFF112233u);
    EXPECT_EQ(px[3], 0u);

    // The caller's references and the cache's are all there is: releasing them frees the texture
    // and hands the shared image back to the table.
    ITexture* held = first.Detach();
    EXPECT_EQ(held->Release(), 1u);
    mCache.Clear();
    EXPECT_EQ(shared.mRefCount, 0);
    EXPECT_TRUE(mApp.mSharedImagesReleased);
}

TEST_F(TextureCacheTest, AnImageThatCannotBeReadGivesNullAndIsNotKept)
{
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "broken.gif", "GIF89a but nothing after"));
    const std::wstring names[] = {L"late.gif", L"broken.gif", L"broken.gif", L""};
    for (const std::wstring& name : names)
        EXPECT_EQ(mCache.Load(&mApp, mDevice.Get(), name), nullptr) << ZestCommon::ToNarrow(name);
    EXPECT_EQ(mCache.Size(), 0u);

    // Once the picture is there (and the framework has let go of its failed read), the same name
    // loads: nothing was remembered for it here.
    WriteGif(mDir / "late.gif", 3, 3, 0x445566);
    mApp.FlushUnusedSharedImages();
    ZestCommon::InterfacePtr<ITexture> now(mCache.Load(&mApp, mDevice.Get(), L"late.gif"));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->GetWidth(), 3);
    EXPECT_EQ(mCache.Size(), 1u);

    // U+4E61 is no ANSI character; cut to its low byte it would name a.gif.
    WriteGif(mDir / "a.gif", 1, 1, 0x000080);
    EXPECT_EQ(mCache.Load(&mApp, mDevice.Get(), L"\x4E61.gif"), nullptr);
    EXPECT_EQ(mCache.Load(nullptr, mDevice.Get(), L"a.gif"), nullptr);
    EXPECT_EQ(mCache.Load(&mApp, nullptr, L"a.gif"), nullptr);
    ZestCommon::InterfacePtr<ITexture> a(mCache.Load(&mApp, mDevice.Get(), L"a.gif"));
    EXPECT_TRUE(a);
}

}  // namespace
