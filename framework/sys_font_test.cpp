/*
 * Checks SysFont against GDI itself and against in-memory images whose pixels can be read back.
 * Describe and FaceOf ask GDI what the font's handle stands for; Filled prepares an image of one
 * colour, the font draws on it through a Graphics, and Compare counts and bounds the pixels that
 * changed. The tests go from creation and measuring to drawing, and several drawing tests use the
 * measured width, ascent and height as limits for the drawn pixels. Limits are mostly ranges
 * rather than exact values, which leaves room for differences in rasterising.
 */
#include "framework/sys_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics.h"
#include "framework/memory_image.h"

using namespace Zest;

namespace {

// Installed with the build tools and mapped by Wine from the system's font folders.
const char kFace[] = "Liberation Sans";

// Reads back the LOGFONT that GDI keeps for the handle, which holds the values the font was asked
// for, not those of the face GDI picked for it. GetObjectA returns the number of bytes it stored,
// so a dead handle shows up as a failed expectation and an all-zero result.
LOGFONTA Describe(const SysFont& font)
{
    LOGFONTA logFont = {};
    EXPECT_EQ(GetObjectA(font.GetGdiFont(), sizeof(logFont), &logFont), static_cast<int>(sizeof(logFont)));
    return logFont;
}

// Gives the name of the face GDI really maps the handle to, which is known once the font is
// selected into a device context. The old object goes back in before DeleteDC, so the font is not
// left selected when its owner deletes it.
std::string FaceOf(const SysFont& font)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font.GetGdiFont());
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteDC(dc);
    return face;
}

std::unique_ptr<MemoryImage> Filled(int w, int h, uint32_t argb)
{
    std::unique_ptr<MemoryImage> image(new MemoryImage());
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
    image->SetBits(pixels.data(), w, h);
    return image;
}

// The box starts inside out, with minima far above an image's size and maxima at -1, so the first
// changed pixel sets all four sides. With no change it stays that way, so the box means something
// only when count is above 0. count equals exact plus partial.
struct Changes {
    int count = 0;
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    int exact = 0;    // pixels equal to the wanted value
    int partial = 0;  // changed pixels that are neither the background nor the wanted value
};

// Walks the image row by row, rows being packed without padding. A pixel drawn in exactly the
// background value counts as unchanged, so the text colour has to differ from the background.
// Callers that need nothing but count pass 0 as the wanted value.
Changes Compare(MemoryImage& image, uint32_t background, uint32_t wanted)
{
    Changes c;
    const uint32_t* bits = image.GetBits();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            const uint32_t p = bits[y * image.GetWidth() + x];
            if (p == background)
                continue;
            ++c.count;
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            if (p == wanted)
                ++c.exact;
            else
                ++c.partial;
        }
    }
    return c;
}

TEST(SysFont, CreatesTheRequestedGdiFont)
{
    SysFont plain(kFace, 12);
    const LOGFONTA lf = Describe(plain);
    // 12 points at 96 dots per inch are 12 * 96 / 72 = 16 pixels; the minus sign makes GDI take it
    // as the character height, without the internal leading.
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_FALSE(lf.lfItalic);
    EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
    EXPECT_EQ(FaceOf(plain), kFace);
    EXPECT_GE(plain.GetHeight(), 16);
    EXPECT_LT(plain.GetHeight(), 24);
    EXPECT_GT(plain.GetAscent(), plain.GetHeight() / 2);
    EXPECT_LT(plain.GetAscent(), plain.GetHeight());

    SysFont styled(kFace, 12, true, true, true);
    const LOGFONTA s = Describe(styled);
    EXPECT_EQ(s.lfWeight, FW_BOLD);
    EXPECT_TRUE(s.lfItalic);
    EXPECT_TRUE(s.lfUnderline);

    // With the size left out the font is expected at 8 points: at 96 dots per inch MulDiv rounds
    // 10.67 to 11, so lfHeight would be -11.
    SysFont small(kFace);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(Describe(small).lfHeight, -MulDiv(8, dpi, 72));
    EXPECT_LT(small.GetHeight(), plain.GetHeight());
}

TEST(SysFont, MeasuresTextWidths)
{
    SysFont font(kFace, 12);
    EXPECT_EQ(font.StringWidth(L""), 0);
    int previous = 0;
    std::wstring text;
    for (int i = 0; i < 8; ++i) {
        text += L"Wa";
        const int width = font.StringWidth(text);
        EXPECT_GT(width, previous) << i;
        previous = width;
    }
    const int hello = font.StringWidth(L"Hello");
    EXPECT_GT(hello, 20);
    EXPECT_LT(hello, 60);

    // Widths of single characters add up to the string's, the font not kerning.
    int sum = 0;
    for (wchar_t c : std::wstring(L"Hello"))
        sum += font.CharWidth(c);
    EXPECT_NEAR(sum, hello, 2);
    EXPECT_GT(font.CharWidth(L'W'), font.CharWidth(L'i'));
    EXPECT_GT(font.CharWidth(L'i'), 0);
    // V followed by A is a classic kerning pair, so an equal result shows that the following
    // character does not alter the advance.
    EXPECT_EQ(font.CharWidthKern(L'V', L'A'), font.CharWidth(L'V'));
    ASSERT_FALSE(font.mAbcUnavailable);

    // Characters past the first byte are measured as themselves, not as the default character.
    for (wchar_t c : {L'\x0416', L'\x20AC', L'\x0107'})
        EXPECT_NEAR(font.CharWidth(c), font.StringWidth(std::wstring(1, c)), 1) << int(c);
    // A wide and a narrow Cyrillic letter: equal widths would suggest that both had fallen back to
    // one default character.
    EXPECT_NE(font.CharWidth(L'\x0416'), font.CharWidth(L'\x0456'));
    // Past the range: the default character's width, or (when that is outside the range as well,
    // as Wine reports for this font) the character measured as a string.
    EXPECT_GT(font.mLastChar, 0xFF);
    // Stops the test if the font's range reaches 0xFFFF, since the next check needs a character
    // past its end.
    ASSERT_LT(font.mLastChar, 0xFFFF);
    const bool defaultInRange = font.mDefaultChar >= font.mFirstChar && font.mDefaultChar <= font.mLastChar;
    EXPECT_EQ(font.CharWidth(L'\xFFFF'), defaultInRange ? font.CharWidth(static_cast<wchar_t>(font.mDefaultChar))
                                                         : font.StringWidth(L"\xFFFF"));
    EXPECT_EQ(font.CharWidth(L' '), font.StringWidth(L" "));

    SysFont bold(kFace, 12, true);
    SysFont large(kFace, 24);
    EXPECT_GT(bold.StringWidth(L"Hello World"), font.StringWidth(L"Hello World"));
    EXPECT_GT(large.StringWidth(L"Hello World"), font.StringWidth(L"Hello World") * 3 / 2);
}

// The copy must hold a handle of its own and go on measuring once the original is gone. The
// original measures a string and a character first, so the copy is taken from a font already in
// use.
TEST(SysFont, DuplicateMeasuresAlikeAndOutlivesTheOriginal)
{
    std::unique_ptr<SysFont> font(new SysFont(kFace, 14, true));
    const int width = font->StringWidth(L"Duplicate");
    font->CharWidth(L'D');
    std::unique_ptr<Font> copy(font->Duplicate());
    EXPECT_NE(static_cast<SysFont*>(copy.get())->GetGdiFont(), font->GetGdiFont());
    EXPECT_EQ(copy->GetHeight(), font->GetHeight());
    EXPECT_EQ(copy->GetAscent(), font->GetAscent());
    font.reset();
    EXPECT_EQ(copy->StringWidth(L"Duplicate"), width);
    EXPECT_GT(copy->CharWidth(L'D'), 0);
}

struct DrawCase {
    SysFont::RenderWay way;
    bool bold;
    bool italic;
};

// Takes y as the baseline: the measured box runs from y - ascent down to that plus the height, and
// across from x by the string's width. Each case draws in black and in red, each time on a new
// white target, so earlier text cannot widen the box.
TEST(SysFont, DrawsInsideTheMeasuredBoxInTheTextColour)
{
    const DrawCase cases[] = {
        {SysFont::RENDER_PLAIN, false, false}, {SysFont::RENDER_PLAIN, true, false},
        {SysFont::RENDER_PLAIN, false, true},  {SysFont::RENDER_SUBPIXEL, false, false},
        {SysFont::RENDER_SUBPIXEL, true, true},
    };
    const uint32_t white = 0xFFFFFFFF;
    const int x = 30, y = 50;
    const std::wstring text = L"Hello, World";
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.way << c.bold << c.italic);
        SysFont font(kFace, 16, c.bold, c.italic);
        font.SetRenderWay(c.way);
        const int width = font.StringWidth(text);
        // Italic glyphs lean past their advance.
        const int slack = c.italic ? font.GetHeight() / 3 : 1;
        for (const Color& color : {Color(0, 0, 0), Color(255, 0, 0)}) {
            std::unique_ptr<MemoryImage> target = Filled(300, 100, white);
            Graphics g(target.get());
            font.DrawString(&g, x, y, text, color, g.GetClipRect());
            const Changes ch = Compare(*target, white, color.ToInt() | 0xFF000000u);
            EXPECT_GT(ch.count, width * 2);
            EXPECT_GE(ch.minX, x - slack);
            EXPECT_LE(ch.maxX, x + width + slack);
            EXPECT_GE(ch.minY, y - font.GetAscent());
            EXPECT_LT(ch.maxY, y - font.GetAscent() + font.GetHeight());
            // The text reaches the width it was measured at.
            EXPECT_GT(ch.maxX, x + width - font.CharWidth(L'd') / 2 - 1);
            if (c.way == SysFont::RENDER_PLAIN) {
                // Glyph cores in the colour itself, antialiased edges in between.
                EXPECT_GT(ch.exact, 10);
                EXPECT_GT(ch.partial, 10);
            }
            // Looks at all 30000 pixels, drawn or not: an opaque target must stay opaque. The
            // checks are ASSERTs, so the first bad pixel ends the test in place of thousands of
            // failures.
            const uint32_t* bits = target->GetBits();
            for (int i = 0; i < 300 * 100; ++i) {
                const uint32_t p = bits[i];
                ASSERT_EQ(p >> 24, 0xFFu);
                if (color.mRed == 255 && c.way == SysFont::RENDER_PLAIN) {
                    // Red over white: the red channel stays full, green and blue fall together.
                    ASSERT_GE((p >> 16) & 0xFF, 0xFAu);
                    ASSERT_NEAR(static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF), 1);
                }
            }
        }
    }
}

// Starts from pixels of value 0, so the alpha left behind is the glyph coverage itself: 255 inside
// the strokes and something between at their edges.
TEST(SysFont, PlainWayGivesAlphaOverATransparentTarget)
{
    SysFont font(kFace, 20);
    font.SetRenderWay(SysFont::RENDER_PLAIN);
    std::unique_ptr<MemoryImage> target = Filled(300, 80, 0);
    Graphics g(target.get());
    font.DrawString(&g, 10, 40, L"Opaque cores", Color::Black, g.GetClipRect());
    int opaque = 0, partial = 0;
    const uint32_t* bits = target->GetBits();
    for (int i = 0; i < 300 * 80; ++i) {
        const uint32_t alpha = bits[i] >> 24;
        if (alpha == 0)
            continue;
        // Black text stays black; only its coverage varies.
        ASSERT_EQ(bits[i] & 0xFFFFFF, 0u);
        if (alpha == 255)
            ++opaque;
        else
            ++partial;
    }
    EXPECT_GT(opaque, 20);
    EXPECT_GT(partial, 20);
}

TEST(SysFont, DrawsThroughTheContextsTranslationAndNotOutsideTheTarget)
{
    for (SysFont::RenderWay way : {SysFont::RENDER_PLAIN, SysFont::RENDER_SUBPIXEL}) {
        SysFont font(kFace, 12);
        font.SetRenderWay(way);
        const uint32_t grey = 0xFF808080;
        std::unique_ptr<MemoryImage> target = Filled(200, 60, grey);
        Graphics g(target.get());
        g.Translate(40, 5);
        g.SetFont(&font);
        g.SetColor(Color::White);
        // The translation adds to the position: x becomes 0 + 40 = 40 and the baseline 30 + 5 =
        // 35. The limits below allow a pixel or two of overhang at the sides.
        g.DrawString(L"Moved", 0, 30);
        const Changes ch = Compare(*target, grey, 0xFFFFFFFF);
        EXPECT_GT(ch.count, 20);
        EXPECT_GE(ch.minX, 39);
        EXPECT_LE(ch.maxX, 41 + font.StringWidth(L"Moved"));
        EXPECT_GE(ch.minY, 35 - font.GetAscent());

        // Entirely left of, right of or below the target: nothing changes.
        std::unique_ptr<MemoryImage> untouched = Filled(200, 60, grey);
        Graphics g2(untouched.get());
        font.DrawString(&g2, -1000, 30, L"Gone", Color::White, g2.GetClipRect());
        font.DrawString(&g2, 500, 30, L"Gone", Color::White, g2.GetClipRect());
        font.DrawString(&g2, 10, 500, L"Gone", Color::White, g2.GetClipRect());
        EXPECT_EQ(Compare(*untouched, grey, 0).count, 0);

        // The null target and an empty text draw nothing and do not fail.
        Graphics nowhere;
        font.DrawString(&nowhere, 10, 10, L"Nothing", Color::White, nowhere.GetClipRect());
        font.DrawString(&g2, 10, 30, L"", Color::White, g2.GetClipRect());
        // This is the target that the earlier calls left unchanged, so a count of 0 here covers
        // the empty text as well.
        EXPECT_EQ(Compare(*untouched, grey, 0).count, 0);
    }
}

// A kept rendering must give the pixels a fresh font renders, whatever was drawn in between.
TEST(SysFont, KeptRenderingsDrawAsAFreshFontDoes)
{
    // Both lambdas return a copy of all 13000 pixels. draw uses the font it is given, with
    // whatever that font has kept, while fresh builds a new one for each call and so supplies the
    // reference. Comparing whole vectors catches a single differing pixel.
    for (SysFont::RenderWay way : {SysFont::RENDER_PLAIN, SysFont::RENDER_SUBPIXEL}) {
        SCOPED_TRACE(way);
        auto draw = [&](SysFont& font, const std::wstring& text, const Color& color, uint32_t background) {
            std::unique_ptr<MemoryImage> target = Filled(260, 50, background);
            Graphics g(target.get());
            // Partly off the left edge: the pixels outside the target count as well.
            font.DrawString(&g, -5, 33, text, color, g.GetClipRect());
            return std::vector<uint32_t>(target->GetBits(), target->GetBits() + 260 * 50);
        };
        auto fresh = [&](const std::wstring& text, const Color& color, uint32_t background) {
            SysFont font(kFace, 18, true);
            font.SetRenderWay(way);
            return draw(font, text, color, background);
        };
        SysFont font(kFace, 18, true);
        font.SetRenderWay(way);
        const std::wstring text = L"Kept text Wy";
        const Color red(255, 40, 0), white(255, 255, 255);
        const uint32_t navy = 0xFF203040, sand = 0xFFC0B080;
        const std::vector<uint32_t> redRef = fresh(text, red, navy), whiteRef = fresh(text, white, navy);
        // If both colours gave the same pixels, the later comparisons could not tell a rendering
        // reused for the wrong colour.
        ASSERT_NE(redRef, whiteRef);
        EXPECT_EQ(draw(font, text, red, navy), redRef);
        // Drawn twice: the second call may reuse what the first one kept, and must not show it.
        EXPECT_EQ(draw(font, text, red, navy), redRef);
        // The same text in another colour, or over other pixels, is another rendering.
        EXPECT_EQ(draw(font, text, white, navy), whiteRef);
        EXPECT_EQ(draw(font, text, red, sand), fresh(text, red, sand));
        EXPECT_EQ(draw(font, text, red, navy), redRef);
        // Enough other strings to push the first ones out, then both again.
        for (int i = 0; i < 40; ++i)
            draw(font, L"Other " + std::to_wstring(i), white, navy);
        EXPECT_EQ(draw(font, text, white, navy), whiteRef);
        EXPECT_EQ(draw(font, text, red, navy), redRef);
        EXPECT_EQ(draw(font, L"Other 39", white, navy), fresh(L"Other 39", white, navy));
    }
}

// Asks for no exact sizes, as the substitute depends on the fonts installed; it just has to have a
// height, a width and some ink.
TEST(SysFont, UnknownFaceStillMeasuresAndDraws)
{
    // GDI substitutes a font for a face it does not have.
    SysFont font("No Such Face Anywhere", 12);
    EXPECT_GT(font.GetHeight(), 0);
    EXPECT_GT(font.StringWidth(L"Fallback"), 0);
    std::unique_ptr<MemoryImage> target = Filled(200, 40, 0xFFFFFFFF);
    Graphics g(target.get());
    font.DrawString(&g, 5, 25, L"Fallback", Color::Black, g.GetClipRect());
    EXPECT_GT(Compare(*target, 0xFFFFFFFF, 0).count, 0);
}

}  // namespace
