// Textures by image file name: one texture per file whatever the spelling of its name, shared
// with the framework's shared-image table, and nothing kept for a file that cannot be read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "framework/dd_image.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"
#include "layoutclient/texture_cache.h"
#include "testsupport/temp_dir.h"

using namespace Layout::Graphics;

namespace {

class TextureCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, cwd);
        mOldDirectory = cwd;
        ASSERT_TRUE(SetCurrentDirectoryA(mDir.Path().c_str()));
        mDevice.Set(new GraphicsDeviceImpl(&mApp));
    }
    void TearDown() override { SetCurrentDirectoryA(mOldDirectory.c_str()); }

    // An image in the application's shared-image table, as if read from `path` (2 by 1 pixels).
    Zest::DDImage* PutSharedImage(const std::string& path, uint32_t left, uint32_t right)
    {
        Zest::DDImage* image = new Zest::DDImage(&mApp);
        const uint32_t pixels[2] = {left, right};
        image->SetBits(pixels, 2, 1, true);
        mApp.mSharedImages[std::make_pair(ZestCommon::ToUpper(path), std::string())].mImage = image;
        return image;
    }

    testsupport::TempDir mDir;
    std::string mOldDirectory;
    Zest::ZestApp mApp;
    ZestCommon::InterfacePtr<GraphicsDeviceImpl> mDevice;
    TextureCache mCache;
};

TEST_F(TextureCacheTest, NamesOfOneFileGiveOneTextureThatSharesTheImage)
{
    Zest::DDImage* image = PutSharedImage(mDir.Path() + "\\images\\Button.png", 0xFF112233, 0xFF445566);

    ZestCommon::InterfacePtr<ITexture> first(mCache.Load(&mApp, mDevice.Get(), L"images\\Button.png"));
    ASSERT_TRUE(first);
    const std::wstring spellings[] = {
        L"IMAGES\\button.PNG",
        L".\\images\\Button.png",
        L".\\IMAGES\\BUTTON.PNG",
        ZestCommon::ToWide(ZestCommon::ToLower(mDir.Path())) + L"\\images\\button.png",
    };
    for (const std::wstring& name : spellings) {
        ZestCommon::InterfacePtr<ITexture> again(mCache.Load(&mApp, mDevice.Get(), name));
        EXPECT_EQ(again.Get(), first.Get()) << ZestCommon::ToNarrow(name);
    }
    EXPECT_EQ(mCache.Size(), 1u);

    TextureImpl* texture = dynamic_cast<TextureImpl*>(first.Get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetImage(), image);
    EXPECT_EQ(texture->GetDevice(), mDevice.Get());
    EXPECT_EQ(texture->GetWidth(), 2);
    EXPECT_EQ(texture->GetHeight(), 1);
    EXPECT_FALSE(texture->HasAlpha());
    EXPECT_EQ(mApp.mSharedImages.begin()->second.mRefCount, 1) << "one texture, one handle";

    // The cached texture draws like any other of the device.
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
    EXPECT_EQ(px[2], 0xFF445566u);

    // The caller's references and the cache's are all there is: releasing them frees the texture
    // and hands the shared image back to the table.
    ITexture* held = first.Detach();
    EXPECT_EQ(held->Release(), 1u);
    mCache.Clear();
    EXPECT_EQ(mApp.mSharedImages.begin()->second.mRefCount, 0);
    EXPECT_TRUE(mApp.mSharedImagesReleased);
}

TEST_F(TextureCacheTest, AnImageThatCannotBeReadGivesNullAndIsNotKept)
{
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "broken.png", "not a picture"));
    const std::wstring names[] = {L"missing.png", L"broken.png", L"broken.png", L""};
    for (const std::wstring& name : names)
        EXPECT_EQ(mCache.Load(&mApp, mDevice.Get(), name), nullptr) << ZestCommon::ToNarrow(name);
    EXPECT_EQ(mCache.Size(), 0u);

    // Once the picture is there, the same name loads: nothing was remembered for it.
    mApp.mSharedImages.clear();
    PutSharedImage(mDir.Path() + "\\broken.png", 0xFF000000, 0xFF000000);
    ZestCommon::InterfacePtr<ITexture> now(mCache.Load(&mApp, mDevice.Get(), L"broken.png"));
    EXPECT_TRUE(now);
    EXPECT_EQ(mCache.Size(), 1u);

    // A name the ANSI code page cannot spell would open some other file: refused.
    PutSharedImage(mDir.Path() + "\\?.png", 0xFF000000, 0xFF000000);
    EXPECT_EQ(mCache.Load(&mApp, mDevice.Get(), L"\x4E00.png"), nullptr);
    EXPECT_EQ(mCache.Load(nullptr, mDevice.Get(), L"broken.png"), nullptr);
    EXPECT_EQ(mCache.Load(&mApp, nullptr, L"broken.png"), nullptr);
}

}  // namespace
