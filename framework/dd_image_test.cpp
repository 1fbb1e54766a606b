// The screen image: its DIB-section surface, the routing of drawing to the fast or the software
// path, and the pixel format.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "framework/dd_image.h"

using namespace Zest;

namespace {

// Returns a copy, so a snapshot taken before an operation can still be compared after the image
// replaces its buffer.
std::vector<uint32_t> Pixels(DDImage& image)
{
    uint32_t* bits = image.GetBits();
    return std::vector<uint32_t>(bits, bits + image.GetWidth() * image.GetHeight());
}

// The colour passed in needs an alpha byte of 0xFF; a lower one would send later fills down the
// software path.
void MakeOpaque(DDImage& image, int w, int h, uint32_t argb)
{
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, argb);
    image.SetBits(px.data(), w, h, true);
}

TEST(DDImage, CreateDiscardsTheSurface)
{
    DDImage image(nullptr);
    MakeOpaque(image, 4, 4, 0xFF102030);
    // This fill is here to bring the section into being, so that Create has one to discard.
    image.FillRect(Rect(0, 0, 2, 2), Color(255, 255, 255), 0);
    ASSERT_TRUE(image.HasSurface());
    image.Create(8, 8);
    EXPECT_FALSE(image.HasSurface());
    EXPECT_EQ(Pixels(image), std::vector<uint32_t>(64, 0u));
    // Checked again because Pixels has called GetBits in between: reading must not create a
    // section.
    EXPECT_FALSE(image.HasSurface());
}

TEST(DDImage, FillOnOpaquePictureTakesTheFastPathAndKeepsOtherPixels)
{
    DDImage image(nullptr);
    MakeOpaque(image, 6, 4, 0xFF112233);
    image.FillRect(Rect(1, 1, 2, 2), Color(255, 0, 0), 0);
    ASSERT_TRUE(image.HasSurface());
    std::vector<uint32_t> px = Pixels(image);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            uint32_t p = px[y * 6 + x];
            // The mask covers green and blue only, so the test does not pin down the exact red or
            // alpha that the fast fill writes.
            if (inside)
                EXPECT_EQ(p & 0x0000FFFF, 0u) << x << "," << y;
            else
                EXPECT_EQ(p, 0xFF112233u) << x << "," << y;
        }
    }
}

TEST(DDImage, FillOnAlphaPictureTakesTheSoftwarePath)
{
    DDImage image(nullptr);
    // An alpha of 0x80 makes the destination translucent, which must keep the fill from creating a
    // section.
    std::vector<uint32_t> px(16, 0x80FFFFFF);
    image.SetBits(px.data(), 4, 4, true);
    image.FillRect(Rect(0, 0, 4, 4), Color(0, 0, 0, 255), 0);
    EXPECT_FALSE(image.HasSurface());
    EXPECT_NE(Pixels(image)[0], 0x80FFFFFFu);
}

TEST(DDImage, StraightLinesBecomeOnePixelFills)
{
    struct Case {
        int x0, y0, x1, y1;
        int fx, fy, fw, fh;
    };
    // Each row gives the line's ends, then the expected rectangle. Both lines run backwards,
    // upwards and leftwards, to check that the ends are put in order; the second covers 7 - 2 + 1
    // = 6 pixels.
    const Case cases[] = {
        {2, 5, 2, 1, 2, 1, 1, 5},
        {7, 3, 2, 3, 2, 3, 6, 1},
    };
    for (const Case& c : cases) {
        DDImage image(nullptr);
        image.Create(10, 10);
        // DrawLine refuses a picture with either flag set, so both are turned off before drawing.
        image.SetImageMode(false, false);
        image.DrawLine(c.x0, c.y0, c.x1, c.y1, Color(255, 255, 255), 0);
        std::vector<uint32_t> px = Pixels(image);
        int lit = 0;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                bool want = Rect(c.fx, c.fy, c.fw, c.fh).Contains(x, y);
                bool got = (px[y * 10 + x] & 0xFFFFFF) != 0;
                EXPECT_EQ(got, want) << x << "," << y;
                lit += got;
            }
        }
        EXPECT_EQ(lit, c.fw * c.fh);
        EXPECT_TRUE(image.HasSurface());
    }
}

TEST(DDImage, NoLinesOnAPictureWithAlpha)
{
    DDImage image(nullptr);
    std::vector<uint32_t> px(16, 0x40000000);
    image.SetBits(px.data(), 4, 4, true);
    // One straight and one diagonal line cover both branches of DrawLine. Each must be refused
    // before a section is created.
    image.DrawLine(0, 0, 3, 0, Color(255, 255, 255), 0);
    image.DrawLine(0, 0, 3, 3, Color(255, 255, 255), 0);
    EXPECT_EQ(Pixels(image), px);
    EXPECT_FALSE(image.HasSurface());
}

TEST(DDImage, PalettizingASurfaceKeepsItsPixels)
{
    DDImage image(nullptr);
    MakeOpaque(image, 4, 4, 0xFF000000);
    image.FillRect(Rect(0, 0, 2, 4), Color(255, 255, 255), 0);
    ASSERT_TRUE(image.HasSurface());
    // Taken while the pixels are still in the section; after palettizing, GetBits must give back
    // the same 32-bit values.
    std::vector<uint32_t> before = Pixels(image);
    ASSERT_TRUE(image.Palettize());
    EXPECT_FALSE(image.HasSurface());
    EXPECT_TRUE(image.IsPalettized());
    EXPECT_EQ(Pixels(image), before);
}

TEST(DDImage, DrawToDCWithAndWithoutSurface)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen's DC because a new memory DC holds a monochrome bitmap,
    // and one compatible with that would lose the colours.
    HBITMAP target = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, target);

    DDImage plain(nullptr);
    MakeOpaque(plain, 4, 4, 0xFF0000FF);
    ASSERT_FALSE(plain.HasSurface());
    EXPECT_NE(plain.DrawToDC(dc, 0, 0), 0);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 255));
    // An image without a section cannot be stretched, though DrawToDC has just presented it.
    EXPECT_EQ(plain.StretchToDC(dc, 0, 0, 8, 8), 0);

    DDImage surfaced(nullptr);
    MakeOpaque(surfaced, 4, 4, 0xFF00FF00);
    surfaced.FillRect(Rect(0, 0, 1, 1), Color(0, 255, 0), 0);
    ASSERT_TRUE(surfaced.HasSurface());
    // Through the section: the unfilled pixel as stored, the filled one as the fast fill wrote it.
    uint32_t filled = surfaced.GetBits()[0];
    COLORREF filledRef = RGB((filled >> 16) & 0xFF, (filled >> 8) & 0xFF, filled & 0xFF);
    // The 4 by 4 picture lands on pixels 4 to 7, so (6, 6) shows the unfilled source pixel (2, 2)
    // and (4, 4) the filled source pixel (0, 0).
    EXPECT_NE(surfaced.DrawToDC(dc, 4, 4), 0);
    EXPECT_EQ(GetPixel(dc, 6, 6), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 4, 4), filledRef);
    // Stretching to 8 by 8 doubles each pixel, so (7, 7) comes from source (3, 3) and (0, 0) from
    // the filled corner.
    EXPECT_NE(surfaced.StretchToDC(dc, 0, 0, 8, 8), 0);
    EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 0, 0), filledRef);

    // The target must be out of the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
}

TEST(DDImage, LockedSurfaceDescribesTheScreenFormat)
{
    DDImage image(nullptr);
    image.Create(5, 3);
    ASSERT_TRUE(image.LockSurface());
    const LockedSurface& s = image.GetLockedSurface();
    EXPECT_NE(s.mBits, nullptr);
    // The pitch is in bytes: 5 pixels of 4 bytes each.
    EXPECT_EQ(s.mPitch, 20);
    EXPECT_EQ(s.mBitCount, 32);
    EXPECT_EQ(s.mRedMask, 0xFF0000u);
    EXPECT_EQ(s.mGreenMask, 0xFF00u);
    EXPECT_EQ(s.mBlueMask, 0xFFu);
    EXPECT_TRUE(image.UnlockSurface());
}

TEST(DDInterface, PixelFormatSingleton)
{
    CreatePixelFormatSingleton();
    DDInterface* first = gDDInterface;
    // A second call must keep the first object, so pointers to it stay valid.
    CreatePixelFormatSingleton();
    EXPECT_EQ(gDDInterface, first);
    EXPECT_EQ(first->mRedShift, 16);
    EXPECT_EQ(first->mGreenShift, 8);
    EXPECT_EQ(first->mBlueShift, 0);
    EXPECT_EQ(first->mRedBits, 8);
    EXPECT_EQ(first->mBlueBits, 8);
    // These entries sit around the clamp: 254 passes through, 255 is the top value, and 510, the
    // last index, is the sum of two full channels.
    EXPECT_EQ(first->mGreenTable[254], 254u);
    EXPECT_EQ(first->mGreenTable[255], 255u);
    EXPECT_EQ(first->mGreenTable[510], 255u);
    // Leaves the global null again, so tests that run later do not inherit this object.
    DestroyPixelFormatSingleton();
    EXPECT_EQ(gDDInterface, nullptr);
}

}  // namespace
