// Fonts by the names layouts give: inline system fonts, bitmap fonts beside the layout (the
// compiled file before the description), one object per (folder, name).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/string_util.h"
#include "framework/image_font.h"
#include "framework/graphics.h"
#include "framework/image_manager.h"
#include "framework/memory_image.h"
#include "framework/sys_font.h"
#include "framework/zest_app.h"
#include "layoutclient/layout_fonts.h"
#include "testsupport/temp_dir.h"

using Layout::Graphics::IFont;
using ZestCommon::InterfacePtr;

namespace {

// Description errors show a box: kept here instead.
class BoxRecordingApp : public Zest::ZestApp {
public:
    int ShowMessageBox(const std::string& text, const std::string&, UINT) override
    {
        boxes.push_back(text);
        return IDOK;
    }
    std::vector<std::string> boxes;
};

class LayoutFontsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mApp.mImageManager = new ImageLib::ImageManager();
        mDevice.Set(new GraphicsDeviceImpl(&mApp));
        CreateDirectoryA((mDir / "fonts").c_str(), nullptr);
    }

    InterfacePtr<IFont> Load(const std::wstring& name, const std::wstring& folder = std::wstring())
    {
        return InterfacePtr<IFont>(
            mCache.Load(&mApp, this, mDevice.Get(), folder.empty() ? ZestCommon::ToWide(mDir.Path()) : folder, name));
    }

    testsupport::TempDir mDir;
    BoxRecordingApp mApp;
    InterfacePtr<GraphicsDeviceImpl> mDevice;
    FontCache mCache;
};

Zest::SysFont* SystemFontOf(IFont* font)
{
    return dynamic_cast<Zest::SysFont*>(static_cast<FontImpl*>(font)->GetFrameworkFont());
}

}  // namespace

TEST_F(LayoutFontsTest, SystemFontsFromTheirSpecification)
{
    InterfacePtr<IFont> font = Load(L"!sys:Liberation Sans:12,bold,Italic");
    ASSERT_TRUE(font);
    Zest::SysFont* sys = SystemFontOf(font.Get());
    ASSERT_NE(sys, nullptr);
    LOGFONTA description{};
    ASSERT_TRUE(GetObjectA(sys->GetGdiFont(), sizeof description, &description));
    EXPECT_EQ(description.lfWeight, FW_BOLD);
    EXPECT_TRUE(description.lfItalic);
    EXPECT_FALSE(description.lfUnderline);
    EXPECT_STREQ(description.lfFaceName, "Liberation Sans");
    EXPECT_GT(font->GetHeight(), 10);
    EXPECT_GT(font->StringWidth(ZestCommon::BStrHolder(std::wstring(L"Play"))), 10);
    EXPECT_EQ(font->GetDevice(), mDevice.Get());

    // Unknown options are ignored; the same name is the same object, a folder does not matter.
    InterfacePtr<IFont> again = Load(L"!sys:Liberation Sans:12,bold,Italic", L"C:\\elsewhere");
    EXPECT_EQ(again.Get(), font.Get());
    InterfacePtr<IFont> plain = Load(L"!sys:Liberation Sans:9,shadow");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(GetObjectA(SystemFontOf(plain.Get())->GetGdiFont(), sizeof description, &description));
    EXPECT_EQ(description.lfWeight, FW_NORMAL);

    for (const wchar_t* bad : {L"!sys:Arial", L"!sys:Arial:big", L"!sys:Arial:", L"!sys:", L"!sys:Arial:0",
                               L"!sys:Arial:-12", L"!sys:Arial:501", L"!sys:Arial:4294967308"})
        EXPECT_FALSE(Load(bad)) << ZestCommon::ToNarrow(bad);
    InterfacePtr<IFont> largest = Load(L"!sys:Liberation Sans:500");
    EXPECT_TRUE(largest);
    // Not the system prefix (it is case-sensitive): a file font, and there is no such file.
    EXPECT_FALSE(Load(L"!SYS:Arial:12"));
    EXPECT_EQ(mCache.Size(), 3u);
}

TEST_F(LayoutFontsTest, ReferencesEndWithTheCache)
{
    IFont* raw = nullptr;
    {
        InterfacePtr<IFont> font = Load(L"!sys:Liberation Sans:10");
        ASSERT_TRUE(font);
        raw = font.Get();
        EXPECT_EQ(static_cast<FontImpl*>(raw)->RefCount(), 2);
    }
    EXPECT_EQ(static_cast<FontImpl*>(raw)->RefCount(), 1);
    mCache.Clear();
    EXPECT_EQ(mCache.Size(), 0u);
}

TEST_F(LayoutFontsTest, SystemFontsAreSharedByTheScreensUntilTheFontsChange)
{
    FontCache::ForgetSharedSystemFonts();
    const std::wstring name = L"!sys:Liberation Sans:13,bold";
    const ZestCommon::BStrHolder play(std::wstring(L"Play"));
    InterfacePtr<IFont> later;
    int width = 0;
    {
        // A screen that makes the font and goes, with its application.
        auto* gone = new BoxRecordingApp();
        FontCache cache;
        InterfacePtr<GraphicsDeviceImpl> device(new GraphicsDeviceImpl(gone));
        InterfacePtr<IFont> first(cache.Load(gone, gone, device.Get(), L"", name));
        ASSERT_TRUE(first);
        width = first->StringWidth(play);
        EXPECT_GT(width, 10);
        first.Release();
        cache.Clear();
        device.Release();
        delete gone;
    }
    EXPECT_EQ(FontCache::SharedSystemFontCount(), 1u);

    // The next screen wraps the same font for its own device, and it measures and draws as before.
    later = Load(name);
    ASSERT_TRUE(later);
    Zest::SysFont* shared = SystemFontOf(later.Get());
    EXPECT_EQ(later->GetDevice(), mDevice.Get());
    EXPECT_EQ(later->StringWidth(play), width);
    Zest::MemoryImage target;
    std::vector<uint32_t> white(200 * 40, 0xFFFFFFFFu);
    target.SetBits(white.data(), 200, 40);
    Zest::Graphics g(&target);
    for (int pass = 0; pass < 2; ++pass)
        shared->DrawString(&g, 10, 30, L"Play", Zest::Color(0, 0, 0), g.GetClipRect());
    EXPECT_NE(std::count(target.GetBits(), target.GetBits() + 200 * 40, 0xFF000000u), 0);
    // Other sizes and styles are other fonts; the spelling of the options does not matter.
    InterfacePtr<IFont> italic = Load(L"!sys:Liberation Sans:13,italic");
    InterfacePtr<IFont> larger = Load(L"!sys:Liberation Sans:14,bold");
    EXPECT_NE(SystemFontOf(italic.Get()), shared);
    EXPECT_NE(SystemFontOf(larger.Get()), shared);
    FontCache other;
    InterfacePtr<IFont> respelled(other.Load(&mApp, this, mDevice.Get(), L"", L"!sys:Liberation Sans:13,BOLD,bold"));
    EXPECT_EQ(SystemFontOf(respelled.Get()), shared);
    EXPECT_EQ(FontCache::SharedSystemFontCount(), 3u);

    // A change of the system's fonts: later screens make theirs anew, the ones held stay valid.
    FontCache::ForgetSharedSystemFonts();
    EXPECT_EQ(FontCache::SharedSystemFontCount(), 0u);
    InterfacePtr<IFont> fresh(FontCache().Load(&mApp, this, mDevice.Get(), L"", name));
    ASSERT_TRUE(fresh);
    EXPECT_NE(SystemFontOf(fresh.Get()), shared);
    EXPECT_EQ(later->StringWidth(play), width);
    EXPECT_EQ(fresh->StringWidth(play), width);
    FontCache::ForgetSharedSystemFonts();
}

namespace {

// A compiled font with no layers: magic, plain mode, point size, default point size, no
// character mappings, no layers.
std::string EmptyBinaryFont(int defaultPointSize)
{
    std::string bytes = "TRVLBFNT";
    auto int32 = [&bytes](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    int32(0);
    int32(0);
    int32(defaultPointSize);
    int32(0);
    int32(0);
    return bytes;
}

const char kDescription[] =
    "SetDefaultPointSize 14;\n"
    "CreateLayer Main;\n"
    "LayerSetHeight Main 9;\n"
    "LayerSetCharWidths Main ('A', 'B') (5, 6);\n";

int DefaultPointSizeOf(IFont* font)
{
    auto* image = dynamic_cast<Zest::ImageFont*>(static_cast<FontImpl*>(font)->GetFrameworkFont());
    return image ? image->GetDefaultPointSize() : -1;
}

}  // namespace

TEST_F(LayoutFontsTest, FileFontsBesideTheLayoutCompiledFirst)
{
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Title.txt", kDescription));
    InterfacePtr<IFont> text = Load(L"FONT_Title");
    ASSERT_TRUE(text);
    EXPECT_EQ(DefaultPointSizeOf(text.Get()), 14);
    EXPECT_EQ(text->StringWidth(ZestCommon::BStrHolder(std::wstring(L"AB"))), 11);
    // Both spellings name the file, under keys of their own.
    InterfacePtr<IFont> lower = Load(L"font_Title");
    ASSERT_TRUE(lower);
    EXPECT_NE(lower.Get(), text.Get());
    // The folder's letter case does not matter.
    InterfacePtr<IFont> upper = Load(L"FONT_Title", ZestCommon::ToWide(ZestCommon::ToUpper(mDir.Path())));
    EXPECT_EQ(upper.Get(), text.Get());

    // The compiled file wins over the description; a damaged one gives way to it.
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Both.txt", kDescription));
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Both.bin", EmptyBinaryFont(21)));
    InterfacePtr<IFont> both = Load(L"Both");
    ASSERT_TRUE(both);
    EXPECT_EQ(DefaultPointSizeOf(both.Get()), 21);
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Damaged.txt", kDescription));
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Damaged.bin", EmptyBinaryFont(21).substr(0, 14)));
    InterfacePtr<IFont> damaged = Load(L"Damaged");
    ASSERT_TRUE(damaged);
    EXPECT_EQ(DefaultPointSizeOf(damaged.Get()), 14);

    // Nothing to read: null, and nothing remembered.
    const size_t kept = mCache.Size();
    EXPECT_FALSE(Load(L"Missing"));
    ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "fonts\\Broken.txt", "CreateLayer;\n"));
    EXPECT_FALSE(Load(L"Broken"));
    EXPECT_EQ(mApp.boxes.size(), 1u);
    EXPECT_EQ(mCache.Size(), kept);
}
