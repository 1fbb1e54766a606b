// Image fonts read from description files over generated glyph sheets.
#include "framework/image_font.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/dd_image.h"
#include "framework/graphics.h"
#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"
#include "testsupport/temp_dir.h"

using namespace Zest;

namespace {

// Captures the message boxes instead of showing them.
class FontApp : public ZestApp {
public:
    // The manager gets a PNG decoder because it skips PNG files while none is set. SetPNGDecoder
    // takes ownership, so nothing here deletes the decoder.
    FontApp()
    {
        mImageManager = new ImageLib::ImageManager();
        mImageManager->SetPNGDecoder(new ImageLib::PNGDecoder());
    }
    int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags) override
    {
        // A box is stored as text first and caption second. Tests clear the list themselves when
        // they load several descriptions and count the boxes of one.
        mBoxes.emplace_back(text, caption);
        (void)flags;
        return IDOK;
    }
    std::vector<std::pair<std::string, std::string>> mBoxes;
};

// The pixel a white opaque glyph pixel leaves on bg when drawn in colour c: the blitter's own
// colour arithmetic.
uint32_t Tinted(uint32_t bg, const Color& c)
{
    // Draws one white pixel over one background pixel, so an expected value goes through the same
    // rounding as the glyph under test. Comparing with a literal colour would fail if the blitter
    // rounds a channel down by one.
    MemoryImage target;
    target.SetBits(&bg, 1, 1);
    MemoryImage white;
    const uint32_t one = 0xFFFFFFFF;
    white.SetBits(&one, 1, 1);
    Graphics g(&target);
    g.SetTintImages(true);
    g.SetColor(c);
    g.DrawImage(&white, 0, 0);
    return target.GetPixel(0, 0);
}

// Three 4x4 cells side by side, at x 0, 4 and 8. The widths 5, 6 and 7 are larger than the cells,
// so neighbouring glyphs do not touch unless a test narrows them. Later commands appended to this
// text override its settings.
const char kBase[] =
    "CreateLayer Main;\n"
    "LayerSetImage Main 'sheet.gif';\n"
    "LayerSetImageMap Main ('A', 'B', 'V') ((0, 0, 4, 4), (4, 0, 4, 4), (8, 0, 4, 4));\n"
    "LayerSetCharWidths Main ('A', 'B', 'V') (5, 6, 7);\n"
    "LayerSetAscent Main 4;\n"
    "SetDefaultPointSize 10;\n";

class ImageFontTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test loads a description
    // without its sheet.
    void SetUp() override { ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "sheet.gif", imagetest::GlyphSheetGif())); }

    // Writes the description beside the sheet, so the relative name 'sheet.gif' resolves, and
    // loads a font from it. A second call with the default name overwrites font.txt. EXPECT is
    // used because ASSERT needs a function returning void; callers check IsLoaded themselves,
    // since a failed load still returns a font.
    std::unique_ptr<ImageFont> Load(const std::string& description, const std::string& name = "font.txt")
    {
        EXPECT_TRUE(testsupport::WriteFileBytes(mDir / name, description));
        return std::unique_ptr<ImageFont>(new ImageFont(&mApp, mDir / name));
    }

    // SetBits is given a buffer that dies with this function, so the returned image must hold its
    // own pixels. The cast makes the product a size_t rather than an int.
    static std::unique_ptr<MemoryImage> Canvas(int w, int h, uint32_t argb)
    {
        std::unique_ptr<MemoryImage> image(new MemoryImage());
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
        image->SetBits(pixels.data(), w, h);
        return image;
    }

    // Fonts are built with a pointer to this application. The fonts are locals of the test bodies,
    // so they are gone before the fixture's members are destroyed.
    FontApp mApp;
    testsupport::TempDir mDir;
};

// Measuring without drawing, then drawing, must agree on the same numbers. The lower-case command
// and the upper-case MAIN in the description also check that command and layer names ignore case.
TEST_F(ImageFontTest, WidthsKerningSpacingAndLineMetrics)
{
    std::unique_ptr<ImageFont> font = Load(std::string(kBase) +
                                           "LayerSetSpacing Main 1;\n"
                                           "LayerSetKerningPairs Main ('AV') (-2);\n"
                                           "LayerSetLineSpacingOffset Main 2;\n"
                                           "layersetascentpadding MAIN 1;\n"
                                           "SetCharMap ('a') ('A');\n");
    ASSERT_TRUE(font->IsLoaded()) << (mApp.mBoxes.empty() ? "" : mApp.mBoxes[0].first);
    EXPECT_TRUE(mApp.mBoxes.empty());
    EXPECT_EQ(font->GetPointSize(), 10);
    EXPECT_EQ(font->CharWidth(L'A'), 5);
    EXPECT_EQ(font->CharWidth(L'a'), 5);  // mapped to A
    EXPECT_EQ(font->StringWidth(L"A"), 5);  // spacing only between characters
    EXPECT_EQ(font->StringWidth(L"AB"), 5 + 6 + 1);
    // The pair AV is 2 narrower than A and V measured apart (plus the spacing).
    EXPECT_EQ(font->StringWidth(L"AV"), 5 + 7 + 1 - 2);
    // Kerning belongs to the ordered pair: VA has no entry, so it is the plain 7 + 5 + 1 = 13.
    EXPECT_EQ(font->StringWidth(L"VA"), 7 + 5 + 1);
    // The second argument is the character before the measured one, so this is the advance of V
    // after A.
    EXPECT_EQ(font->CharWidthKern(L'V', L'A'), 7 + 1 - 2);
    EXPECT_EQ(font->GetAscent(), 4);
    EXPECT_EQ(font->GetHeight(), 4);  // from the glyph rectangles
    EXPECT_EQ(font->GetAscentPadding(), 1);
    // 6 is 4 plus the line spacing offset of 2; the ascent padding of 1 is not counted.
    EXPECT_EQ(font->GetLineSpacing(), 6);
    int width = 0;
    MemoryImage target;
    target.Create(30, 10);
    Graphics g(&target);
    font->DrawStringEx(&g, 0, 4, L"AVB", Color::White, g.GetClipRect(), nullptr, &width);
    // By hand: A gives 5, V after A gives 7 + 1 - 2 = 6, and B gives 6 + 1 = 7, so 18 in all.
    EXPECT_EQ(width, font->StringWidth(L"AVB"));
}

// Checks every pixel of the canvas, not only the lit ones, so a glyph that is shifted, doubled or
// drawn with its background shows up.
TEST_F(ImageFontTest, DrawsExactGlyphPixelsInTheTextColour)
{
    std::unique_ptr<ImageFont> font = Load(kBase);
    ASSERT_TRUE(font->IsLoaded());
    // A white sheet is kept as alpha indices under a white palette.
    MemoryImage* sheet = font->GetFontData()->mLayers[0]->mImage.GetMemoryImage();
    ASSERT_TRUE(sheet->IsPalettized());
    EXPECT_TRUE(font->GetFontData()->mLayers[0]->mWhiteImage);
    // The palette entry carries its own index as alpha: 200 is 0xC8, with the colour left white
    // for tinting.
    EXPECT_EQ(sheet->GetPalette()[200], 0xC8FFFFFFu);

    std::unique_ptr<MemoryImage> target = Canvas(20, 8, 0xFF000000);
    Graphics g(target.get());
    std::vector<Rect> rects;
    font->DrawStringEx(&g, 2, 5, L"V", Color(255, 0, 0), g.GetClipRect(), &rects, nullptr);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], Rect(2, 1, 4, 4));  // the glyph's top is the ascent above the baseline
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The V on the sheet is a diagonal. Drawn at x 2 with its top at 1, it lights (2, 1),
            // (3, 2), (4, 3) and (5, 4).
            const bool lit = y >= 1 && y < 5 && x - 2 == y - 1;
            EXPECT_EQ(target->GetPixel(x, y), lit ? Tinted(0xFF000000, Color(255, 0, 0)) : 0xFF000000u) << x << "," << y;
        }
    }
    EXPECT_FALSE(g.GetTintImages());  // the context's flag comes back
}

// WriteString takes the font and starting colour from the context and interprets codes between
// carets. Hex digits work in either case, a doubled caret stands for the character itself, and
// oldclr goes back to the context's blue.
TEST_F(ImageFontTest, ColourCodesInWrittenStrings)
{
    std::unique_ptr<ImageFont> font = Load(kBase);
    std::unique_ptr<MemoryImage> target = Canvas(30, 6, 0xFF000000);
    Graphics g(target.get());
    g.SetFont(font.get());
    g.SetColor(Color(0, 0, 255));
    const int width = g.WriteString(L"^FF0000^A^00ff00^B^^^oldclr^B", 0, 4);
    // The codes add no width: what counts is A, B, the literal caret and the last B.
    EXPECT_EQ(width, 5 + 6 + font->StringWidth(L"^") + 6);
    const uint32_t red = Tinted(0xFF000000, Color(255, 0, 0));
    EXPECT_EQ(red & 0xFF00FFFF, 0xFF000000u);
    // The bound leaves room for the blitter's rounding, while the green and blue channels must be
    // exactly zero.
    EXPECT_GE((red >> 16) & 0xFF, 250u);
    EXPECT_EQ(target->GetPixel(0, 0), red);  // A, red
    EXPECT_EQ(target->GetPixel(3, 3), red);
    EXPECT_EQ(target->GetPixel(5, 0), Tinted(0xFF000000, Color(0, 255, 0)));  // B's column, green
    EXPECT_EQ(target->GetPixel(6, 0), 0xFF000000u);
    // The last B starts at 5 + 6 = 11, which holds because the caret has no glyph in this font and
    // takes no room.
    EXPECT_EQ(target->GetPixel(11, 2), Tinted(0xFF000000, Color(0, 0, 255)));  // the last B in the old colour
}

// Narrowing A to 2 makes the glyphs overlap, which is what makes the drawing order visible. It
// comes before CreateLayerFrom, so the shadow layer copies the narrow width too. A's block covers
// x 0 to 3 and B's column sits at x 2, so B's shadow falls on x 3, inside A.
TEST_F(ImageFontTest, LayersWithOffsetsColoursAndDrawingOrder)
{
    // A shadow layer one pixel down and right, black, drawn before the main layer everywhere in
    // the string: the B's shadow does not cover the A before it.
    std::unique_ptr<ImageFont> font = Load(std::string(kBase) +
                                           "LayerSetCharWidths Main ('A') (2);\n"
                                           "CreateLayerFrom Shadow Main;\n"
                                           "LayerSetOffset Shadow (1, 1);\n"
                                           "LayerSetColorMult Shadow (0, 0, 0, 1);\n"
                                           "LayerSetBaseOrder Shadow -1;\n"
                                           "LayerSetColorAdd Main 0x000000FF;\n");
    ASSERT_TRUE(font->IsLoaded());
    ASSERT_EQ(font->mActiveLayers.size(), 2u);
    std::unique_ptr<MemoryImage> target = Canvas(12, 8, 0xFF808080);
    Graphics g(target.get());
    font->DrawString(&g, 0, 4, L"AB", Color(255, 0, 0), g.GetClipRect());
    // Main in red with blue added to saturation.
    const uint32_t magenta = Tinted(0xFF808080, Color(255, 0, 255));
    EXPECT_EQ(target->GetPixel(0, 0), magenta);
    EXPECT_EQ(target->GetPixel(3, 1), magenta);  // the A over the B's shadow
    // A's shadow covers x and y 1 to 4, so its lower right corner is the one pixel here that the
    // main A does not reach.
    EXPECT_EQ(target->GetPixel(4, 4), 0xFF000000u);  // shadow only
    // Neither layer has a lit pixel here, so the grey background must survive.
    EXPECT_EQ(target->GetPixel(5, 1), 0xFF808080u);
    // 2 for the narrowed A and 6 for B. The shadow's offset does not widen the string.
    EXPECT_EQ(font->StringWidth(L"AB"), 8);

    // Mirrored orders put the shadow on top.
    FontData* data = font->GetFontData();
    // The layer is changed in place and the font is simply drawn again, so drawing has to take the
    // order, mode and colours from the shared layer.
    data->mLayersByName["SHADOW"]->mBaseOrder = 500;  // clamped into the last bucket
    std::unique_ptr<MemoryImage> second = Canvas(12, 8, 0xFF808080);
    Graphics g2(second.get());
    font->DrawString(&g2, 0, 4, L"AB", Color(255, 0, 0), g2.GetClipRect());
    // The same pixel that was magenta before is now black, since the shadow is drawn last.
    EXPECT_EQ(second->GetPixel(3, 1), 0xFF000000u);

    // An additive layer adds to what is there; the context's own mode comes back.
    data->mLayersByName["SHADOW"]->mBaseOrder = -1;
    data->mLayersByName["MAIN"]->mDrawMode = 1;
    // The blue added by the description is cleared, so that the text colour's 128 is the only blue
    // the main layer contributes.
    data->mLayersByName["MAIN"]->mColorAdd = Color(0, 0, 0, 0);
    std::unique_ptr<MemoryImage> third = Canvas(12, 8, 0xFF404040);
    Graphics g3(third.get());
    font->DrawString(&g3, 0, 4, L"A", Color(0, 0, 128), g3.GetClipRect());
    EXPECT_EQ(g3.GetDrawMode(), 0);
    // Pixel (0, 0) lies outside the shadow, which starts at (1, 1), so only the additive A touches
    // it.
    const uint32_t added = third->GetPixel(0, 0);
    EXPECT_EQ(added & 0xFFFFFF00, 0xFF404000u);
    // 0x40 is 64, so the exact sum would be 192. The bound of 184 allows for rounding in the tint.
    EXPECT_GE(added & 0xFF, 0x40u + 120);
}

// A layer is active when the point size is inside its range and its tag conditions hold. Both ends
// of a range are inclusive, and -1 leaves that end open. The copies inherit Main's range of 10 to
// 20, which is why they set their own afterwards.
TEST_F(ImageFontTest, PointRangesAndTagsChooseTheLayers)
{
    std::unique_ptr<ImageFont> font = Load(std::string(kBase) +
                                           "LayerPointRange Main 10 20;\n"
                                           "CreateLayerFrom Big Main;\n"
                                           "LayerPointRange Big 21 -1;\n"
                                           "CreateLayerFrom Bold Main;\n"
                                           "LayerRequireTags Bold ('bold');\n"
                                           "LayerPointRange Bold -1 -1;\n"
                                           "CreateLayerFrom Plain Main;\n"
                                           "LayerExcludeTags Plain ('Bold');\n"
                                           "LayerPointRange Plain -1 -1;\n");
    ASSERT_TRUE(font->IsLoaded());
    // Preparing first brings the list of active layers up to date after a change of size or tags.
    // The names come out in upper case, in the order the layers were created.
    auto names = [&font]() {
        font->EnsurePrepared();
        std::string out;
        for (const ActiveFontLayer& active : font->mActiveLayers)
            out += active.mLayer->mName + " ";
        return out;
    };
    // The default size of 10 is the lower end of Main's range. Bold is left out because its
    // required tag is not set.
    EXPECT_EQ(names(), "MAIN PLAIN ");
    font->SetPointSize(20);
    EXPECT_EQ(names(), "MAIN PLAIN ");
    font->SetPointSize(21);
    // One point past Main's upper end switches to Big, so the two ranges neither overlap nor leave
    // a gap between 20 and 21.
    EXPECT_EQ(names(), "BIG PLAIN ");
    font->SetPointSize(9);
    EXPECT_EQ(names(), "PLAIN ");
    EXPECT_TRUE(font->AddTag("Bold"));
    // Tags are compared without regard to case, and adding one that is present reports false.
    EXPECT_FALSE(font->AddTag("BOLD"));
    EXPECT_TRUE(font->HasTag("bold"));
    // At size 9 Main and Big are out of range, and the new tag turns Plain off as it turns Bold
    // on.
    EXPECT_EQ(names(), "BOLD ");
    font->mIgnoreTags = true;
    font->SetPointSize(10);
    // With tags ignored, Bold and Plain are both active although their conditions contradict each
    // other. Only the point ranges still count, and 10 keeps Big out.
    EXPECT_EQ(names(), "MAIN BOLD PLAIN ");
    font->mIgnoreTags = false;
    EXPECT_TRUE(font->RemoveTag("bOLD"));
    EXPECT_FALSE(font->RemoveTag("bold"));
    EXPECT_EQ(names(), "MAIN PLAIN ");
}

// Covers the two ways to scale. Glyphs with equal extents are scaled straight from the sheet into
// an image the font holds, while unequal ones first change the layer's own sheet, which other
// fonts may be using.
TEST_F(ImageFontTest, ScaledLayersAndRepackedGlyphs)
{
    std::unique_ptr<ImageFont> font = Load(std::string(kBase) + "LayerSetPointSize Main 10;\n");
    ASSERT_TRUE(font->IsLoaded());
    EXPECT_TRUE(font->mActiveLayers[0].mScaledOwned == nullptr);  // at its own size: the sheet itself
    // Twice the layer's own size of 10, so advances, height and ascent double.
    font->SetPointSize(20);
    EXPECT_EQ(font->CharWidth(L'A'), 10);
    EXPECT_EQ(font->CharWidth(L'V'), 14);
    EXPECT_EQ(font->GetHeight(), 8);
    EXPECT_EQ(font->GetAscent(), 8);
    // This refers into the font's own list, so it must not be used after the font is reset further
    // down, nor kept across a change that rebuilds the list.
    const ActiveFontLayer& active = font->mActiveLayers[0];
    ASSERT_NE(active.mScaledOwned, nullptr);
    // A 4-pixel cell becomes 7 pixels at scale 2, not 8. The three cells lie side by side at x 0,
    // 7 and 14, which makes the image 21 wide.
    EXPECT_EQ(active.mGlyphRects.at(L'A'), Rect(0, 0, 7, 7));
    EXPECT_EQ(active.mGlyphRects.at(L'V'), Rect(14, 0, 7, 7));
    EXPECT_EQ(active.mScaledOwned->GetWidth(), 21);
    EXPECT_EQ(active.mScaledOwned->GetHeight(), 7);
    EXPECT_TRUE(active.mScaledOwned->IsPalettized());
    const uint32_t green = Tinted(0xFF000000, Color(0, 255, 0));
    std::unique_ptr<MemoryImage> target = Canvas(40, 12, 0xFF000000);
    Graphics g(target.get());
    font->DrawString(&g, 0, 8, L"A", Color(0, 255, 0), g.GetClipRect());
    EXPECT_EQ(active.mScaledOwned->GetPixel(3, 3) >> 24, 255u);  // the middle of the scaled block
    EXPECT_EQ(target->GetPixel(3, 3), green);
    // The scaled A ends at x 6, so x 12 shows whether part of the next cell was drawn along with
    // it.
    EXPECT_EQ(target->GetPixel(12, 3), 0xFF000000u);

    // A copy shares the scaled image and keeps it after the original is gone.
    std::unique_ptr<Font> copy(font->Duplicate());
    // The original goes first on purpose: the measuring and drawing below would fail if the copy
    // only borrowed the scaled image.
    font.reset();
    EXPECT_EQ(copy->CharWidth(L'A'), 10);
    std::unique_ptr<MemoryImage> again = Canvas(40, 12, 0xFF000000);
    Graphics g2(again.get());
    copy->DrawString(&g2, 0, 8, L"A", Color(0, 255, 0), g2.GetClipRect());
    EXPECT_EQ(again->GetPixel(3, 3), green);

    // Glyphs of unequal extent are re-packed into a strip first, rewriting the shared data.
    std::unique_ptr<ImageFont> uneven =
        Load(std::string(kBase) + "LayerSetCharOffsets Main ('B') ((0, 1));\n", "uneven.txt");
    ASSERT_TRUE(uneven->IsLoaded());
    uneven->SetScale(2.0);
    uneven->EnsurePrepared();
    FontLayer& layer = *uneven->GetFontData()->mLayers[0];
    // B sits one row lower, so a cell that holds every glyph needs 4 + 1 = 5 rows. A column is
    // added on each side, giving 4 + 2 = 6, and the offset of -1 makes up for the left one.
    EXPECT_EQ(layer.mGlyphs[L'A'].mGlyphRect, Rect(0, 0, 6, 5));
    EXPECT_EQ(layer.mGlyphs[L'A'].mOffset.mX, -1);
    EXPECT_EQ(layer.mGlyphs[L'B'].mGlyphRect, Rect(6, 0, 6, 5));
    // The row B was shifted by is now part of its pixels, so its offset drops from 1 to 0. Keeping
    // both would move it twice.
    EXPECT_EQ(layer.mGlyphs[L'B'].mOffset.mY, 0);
    MemoryImage* strip = layer.mImage.GetMemoryImage();
    // Three cells of 6 columns.
    ASSERT_EQ(strip->GetWidth(), 18);
    ASSERT_EQ(strip->GetHeight(), 5);
    EXPECT_EQ(strip->GetPixel(7, 0) >> 24, 0u);  // B's column starts one row down
    EXPECT_EQ(strip->GetPixel(7, 1), 0xFFFFFFFFu);
    // Column 6 is the empty one on the left of B's cell, and the glyph itself begins at column 7.
    EXPECT_EQ(strip->GetPixel(6, 1) >> 24, 0u);
    EXPECT_EQ(uneven->CharWidth(L'B'), 12);
}

// Re-packing replaces the layer's sheet, rectangles and offsets. A font prepared earlier must not
// mix its old rectangles with the new sheet, or the reverse, and comparing two whole canvases
// catches either.
TEST_F(ImageFontTest, FontPreparedBeforeASharedRepackDrawsItsGlyphsInPlace)
{
    const std::string uneven = std::string(kBase) + "LayerSetCharOffsets Main ('B') ((0, 1));\n";
    std::unique_ptr<ImageFont> plain = Load(uneven);
    ASSERT_TRUE(plain->IsLoaded());
    std::unique_ptr<MemoryImage> before = Canvas(20, 12, 0xFF000000);
    Graphics g1(before.get());
    // This draw is what prepares the font against the original sheet, so it has to come before the
    // scaled copy is made.
    plain->DrawString(&g1, 2, 6, L"AB", Color::White, g1.GetClipRect());

    // A scaled copy re-packs the layer both fonts share; the first must still draw as before.
    std::unique_ptr<ImageFont> scaled(static_cast<ImageFont*>(plain->Duplicate()));
    scaled->SetScale(2.0);
    scaled->EnsurePrepared();
    // Guards the test itself: the offset of -1, seen through the first font's data, proves that
    // the shared layer really was re-packed.
    ASSERT_EQ(plain->GetFontData()->mLayers[0]->mGlyphs[L'B'].mOffset.mX, -1);
    std::unique_ptr<MemoryImage> after = Canvas(20, 12, 0xFF000000);
    Graphics g2(after.get());
    plain->DrawString(&g2, 2, 6, L"AB", Color::White, g2.GetClipRect());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(after->GetPixel(x, y), before->GetPixel(x, y)) << x << "," << y;
}

// The offsets are so large that adding a 4-pixel cell leaves the range of int: 2147483646 + 4 is
// more than 2147483647. Working out a common cell over such glyphs must cope with that, and A's
// metrics must still scale.
TEST_F(ImageFontTest, GlyphOffsetsAtTheEndsOfIntDoNotBreakTheScaledLayer)
{
    for (const char* offsets : {"((0, 2147483646))", "((0, -2147483647))", "((-2147483647, 2147483646))"}) {
        SCOPED_TRACE(offsets);
        std::unique_ptr<ImageFont> font =
            Load(std::string(kBase) + "LayerSetCharOffsets Main ('B') " + offsets + ";\n");
        ASSERT_TRUE(font->IsLoaded());
        font->SetScale(2.0);
        // A keeps its own advance of 5 times 2, whatever B's offset is.
        EXPECT_EQ(font->CharWidth(L'A'), 10);
        std::unique_ptr<MemoryImage> target = Canvas(40, 12, 0xFF000000);
        Graphics g(target.get());
        font->DrawString(&g, 0, 8, L"AB", Color::White, g.GetClipRect());
        EXPECT_EQ(target->GetPixel(3, 3) >> 24, 255u);
    }
}

// Each description stops at one bad statement. The listed messages are the boxes expected, in
// order; a name that cannot be resolved gives one box for the name and a second for the parameter
// it was meant to fill.
TEST_F(ImageFontTest, DescriptionErrorsShowTheirBoxAndLeaveTheFontEmpty)
{
    struct Case {
        std::string description;
        std::vector<std::string> messages;
    };
    // The bad rectangle runs from x 9 to 13, one column past the last good cell, which ends at 8 +
    // 4 = 12. The unquoted AV is taken as the name of a define, unlike the quoted one.
    const Case cases[] = {
        {"Foo 1;", {"Unknown Command"}},
        {"CreateLayer;", {"Invalid Number of Parameters"}},
        {"LayerSetSpacing Nope 1;", {"Undefined Layer", "Invalid Paramater Type"}},
        {"CreateLayer M; CreateLayer m;", {"Layer Already Exists"}},
        {"CreateLayer M; CreateLayerFrom M M;", {"Layer Already Exists"}},
        {"CreateLayer M; LayerSetImage M 'missing.gif';", {"Failed to Load Image"}},
        {"CreateLayer M; LayerSetImageMap M ('A') ((0, 0, 1, 1));", {"Layer image not set"}},
        {"CreateLayer M; LayerSetImage M 'sheet.gif'; LayerSetImageMap M ('A') ((9, 0, 4, 4));",
         {"Image rectangle out of bounds"}},
        {"CreateLayer M; LayerSetImage M 'sheet.gif'; LayerSetImageMap M ('A' 'B') ((0, 0, 4, 4));",
         {"List Size Mismatch"}},
        {"CreateLayer M; LayerSetImage M 'sheet.gif'; LayerSetImageMap M ('AB') ((0, 0, 4, 4));",
         {"Invalid Paramater Type"}},
        {"SetCharMap ('a', 'b') ('c');", {"List Size Mismatch"}},
        {"CreateLayer M; LayerSetDrawMode M 2;", {"Invalid Paramater Type"}},
        {"CreateLayer M; LayerSetOffset M (1, 2, 3);", {"Invalid Paramater Type"}},
        {"CreateLayer M; LayerSetColorMult M (1, 1, 1);", {"Invalid Paramater Type"}},
        {"CreateLayer M; LayerSetKerningPairs M ('A') (-2);", {"Invalid Paramater Type"}},
        {"CreateLayer M; LayerSetKerningPairs M (AV) (-2);", {"Unable to Dereference \"AV\"", "Invalid Paramater Type"}},
        {"SetDefaultPointSize big;", {"Invalid Paramater Type"}},
        {"Foo(1, 2);", {"Unexpected List Start"}},
    };
    for (const Case& c : cases) {
        // The application is shared by the whole loop, so boxes from the case before would spoil
        // the count.
        mApp.mBoxes.clear();
        std::unique_ptr<ImageFont> font = Load(c.description);
        SCOPED_TRACE(c.description);
        EXPECT_FALSE(font->IsLoaded());
        // Fatal, because the loop below indexes the boxes by the expected messages.
        ASSERT_EQ(mApp.mBoxes.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(mApp.mBoxes[i].second, "ERROR");
            // The leading line break ties the match to the start of the message's line, so a
            // longer message that merely ends in the same words does not pass.
            EXPECT_NE(mApp.mBoxes[i].first.find("\r\n" + c.messages[i] + " on Line 1:\r\n\r\n"), std::string::npos)
                << mApp.mBoxes[i].first;
        }
        EXPECT_TRUE(font->mActiveLayers.empty());
        // A font without layers can still be measured, and gives 0.
        EXPECT_EQ(font->StringWidth(L"AB"), 0);
    }

    // The whole text: the file, the message, the line where the statement began and the statement.
    mApp.mBoxes.clear();
    std::unique_ptr<ImageFont> font = Load("# comment\nCreateLayer M;\n\nFoo\n  1;\nCreateLayer N;");
    ASSERT_EQ(mApp.mBoxes.size(), 1u);
    EXPECT_EQ(mApp.mBoxes[0].first,
              "Font Descriptor Error in " + (mDir / "font.txt") + "\r\nUnknown Command on Line 4:\r\n\r\nFoo\n1");
    // Layer M was created before the error and stays; N comes after it and is never created.
    EXPECT_EQ(font->GetFontData()->mLayers.size(), 1u);  // the load stopped at the error

    // Nothing more can be loaded into loaded font data.
    std::unique_ptr<ImageFont> good = Load(kBase);
    ASSERT_TRUE(good->IsLoaded());
    // font.txt now holds the valid base description, so the refusal comes from the data being
    // loaded already, not from the file.
    EXPECT_FALSE(good->GetFontData()->LoadFontDescriptor(mDir / "font.txt", &mApp));
}

// Defines stand in for literals as parameters, and CreateHorzSpanRectList builds a define itself.
// From the start (0, 0), the height 4 and the widths 4, 4, 4 it places the cells at x 0, 4 and 8,
// the same ones the base description spells out.
TEST_F(ImageFontTest, DefinesAndSpanRectangleLists)
{
    std::unique_ptr<ImageFont> font = Load(
        "CreateLayer Main;\n"
        "Define Sheet 'sheet.gif';\n"
        "LAYERSETIMAGE Main Sheet;\n"
        "CreateHorzSpanRectList Rects (0, 0, 0, 4) (4, 4, 4);\n"
        "Define Letters ('A', 'B', 'V');\n"
        "LayerSetImageMap Main Letters Rects;\n"
        "LayerSetCharWidths Main Letters (5, 6, 7);\n"
        "LayerSetExInfo Main ('k') ('v');\n"
        "LayerSetCharOrders Main ('A') (3);\n"
        "LayerSetAlphaCorrection Main 1;\n");
    ASSERT_TRUE(font->IsLoaded()) << (mApp.mBoxes.empty() ? "" : mApp.mBoxes[0].first);
    // A define is kept as text in the description's own syntax, so a generated list can be used
    // wherever a written one can. The lookup ignores case.
    EXPECT_EQ(font->GetDefine(L"rects"), L"((0, 0, 4, 4), (4, 0, 4, 4), (8, 0, 4, 4))");
    EXPECT_EQ(font->GetDefine(L"none"), L"");
    const FontLayer& layer = *font->GetFontData()->mLayers[0];
    EXPECT_EQ(layer.mGlyphs.at(L'V').mGlyphRect, Rect(8, 0, 4, 4));
    EXPECT_EQ(layer.mGlyphs.at(L'A').mOrder, 3);
    EXPECT_EQ(layer.mExInfo.at(L"k"), L"v");
    EXPECT_TRUE(layer.mAlphaCorrection);
    // 5 + 6 + 7, with no spacing or kerning set.
    EXPECT_EQ(font->StringWidth(L"ABV"), 18);
}

// A correction palette maps a glyph's alpha index to the alpha it is drawn with. Lower levels thin
// the partly covered pixels and level 7 leaves them alone, as its row shows: 60, 120 and 250 map
// to themselves. The level follows from the text colour.
TEST(AlphaCorrection, PalettesAndTheirUseOnWhiteGlyphs)
{
    struct Row {
        int level, at60, at120, at250;
    };
    const Row rows[] = {{0, 9, 21, 200}, {3, 30, 63, 221}, {6, 52, 105, 242}, {7, 60, 120, 250}};
    for (const Row& row : rows) {
        const uint32_t* p = AlphaCorrectionPalette(row.level);
        EXPECT_EQ(p[60] >> 24, uint32_t(row.at60));
        EXPECT_EQ(p[120] >> 24, uint32_t(row.at120));
        EXPECT_EQ(p[250] >> 24, uint32_t(row.at250));
    }
    for (int level = 0; level < 8; ++level) {
        const uint32_t* p = AlphaCorrectionPalette(level);
        // The ends are fixed at every level, so empty pixels stay empty and solid ones stay solid.
        // Between them the alpha never falls as the index rises.
        EXPECT_EQ(p[0], 0x00FFFFFFu);
        EXPECT_EQ(p[255], 0xFFFFFFFFu);
        for (int a = 1; a < 256; ++a)
            EXPECT_LE(p[a - 1] >> 24, p[a] >> 24);
        // Told apart by entry 254.
        if (level > 0) {
            // Neighbouring levels must differ here, because the checks below use this entry to see
            // which palette a sheet carries.
            EXPECT_NE(p[254], AlphaCorrectionPalette(level - 1)[254]);
        }
    }
    EXPECT_EQ(AlphaCorrectionLevel(Color::White), 7);
    EXPECT_EQ(AlphaCorrectionLevel(Color::Black), 0);
    EXPECT_EQ(AlphaCorrectionLevel(Color(0, 255, 0)), 4);

    // A half-transparent glyph drawn in black with correction takes the level-0 palette.
    FontApp app;
    testsupport::TempDir dir;
    imagetest::PngSpec png;
    png.width = 2;
    png.height = 1;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    // Two white pixels in RGBA byte order, the first with alpha 120 and the second opaque.
    png.pixels = {255, 255, 255, 120, 255, 255, 255, 255};
    ASSERT_TRUE(imagetest::WritePNG(dir / "soft.png", png));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "soft.txt",
                                            "CreateLayer M; LayerSetImage M 'soft.png';"
                                            "LayerSetImageMap M ('x') ((0, 0, 2, 1)); LayerSetAscent M 1;"
                                            "LayerSetAlphaCorrection M 1;"));
    ImageFont font(&app, dir / "soft.txt");
    ASSERT_TRUE(font.IsLoaded());
    MemoryImage target;
    target.Create(4, 2);
    Graphics g(&target);
    font.DrawString(&g, 0, 1, L"x", Color::Black, g.GetClipRect());
    MemoryImage* sheet = font.GetFontData()->mLayers[0]->mImage.GetMemoryImage();
    EXPECT_EQ(sheet->GetPalette()[254], AlphaCorrectionPalette(0)[254]);
    // Black on an empty canvas leaves only the alpha: 21 is 0x15.
    EXPECT_EQ(target.GetPixel(0, 0), 0x15000000u);  // alpha 120 corrected to 21
    EXPECT_EQ(target.GetPixel(1, 0), 0xFF000000u);
    font.DrawString(&g, 0, 1, L"x", Color::White, g.GetClipRect());
    // The same sheet now carries the level-7 palette, so the palette is chosen for each draw by
    // its colour and is not fixed at load.
    EXPECT_EQ(sheet->GetPalette()[254], AlphaCorrectionPalette(7)[254]);

    // A white picture that something else has reduced to its own palette keeps it: its indices
    // are not alphas.
    bool created = false;
    ASSERT_TRUE(imagetest::WritePNG(dir / "other.png", png));
    // Holding the shared image and reducing it before the font loads means that the font's layer
    // finds a picture already palettized by someone else.
    SharedImageHandle other = app.GetSharedImage(dir / "other.png", "", &created);
    ASSERT_NE(other.GetMemoryImage(), nullptr);
    ASSERT_TRUE(other.GetMemoryImage()->Palettize());
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "other.txt",
                                            "CreateLayer M; LayerSetImage M 'other.png';"
                                            "LayerSetImageMap M ('x') ((0, 0, 2, 1)); LayerSetAscent M 1;"
                                            "LayerSetAlphaCorrection M 1;"));
    ImageFont reduced(&app, dir / "other.txt");
    ASSERT_TRUE(reduced.IsLoaded());
    // The layer still counts as white, so this flag alone cannot decide whether the palette may be
    // replaced.
    ASSERT_TRUE(reduced.GetFontData()->mLayers[0]->mWhiteImage);
    // All 256 entries are copied out before drawing, as the pointer would show any change made in
    // place.
    std::vector<uint32_t> before(other.GetMemoryImage()->GetPalette(), other.GetMemoryImage()->GetPalette() + 256);
    reduced.DrawString(&g, 0, 1, L"x", Color::Black, g.GetClipRect());
    EXPECT_EQ(std::vector<uint32_t>(other.GetMemoryImage()->GetPalette(), other.GetMemoryImage()->GetPalette() + 256),
              before);
}

// The limit is on characters in the string, not on visible ones: nearly all of them lie outside
// the 8-pixel canvas. The reported width stops with the drawing, at 4096 * 5 = 20480 instead of
// 25000.
TEST_F(ImageFontTest, AStringDrawsAtMost4096Glyphs)
{
    std::unique_ptr<ImageFont> font = Load(kBase);
    MemoryImage target;
    target.Create(8, 8);
    Graphics g(&target);
    int width = 0;
    font->DrawStringEx(&g, 0, 4, std::wstring(5000, L'A'), Color::White, g.GetClipRect(), nullptr, &width);
    EXPECT_EQ(width, 4096 * 5);
}

}  // namespace
