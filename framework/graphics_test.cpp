#include "framework/graphics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/font.h"
#include "framework/image.h"
#include "framework/memory_image.h"

using namespace Zest;

namespace {

// One logged image call. Fields an operation does not use keep their defaults, so fx and fy matter
// for "rotate" alone and clip for "stretch" and "rotate".
struct Call {
    std::string op;
    Rect rect;  // destination (x, y, w, h), or the filled rectangle
    Rect src;
    Color color;
    int mode = 0;
    float fx = 0, fy = 0;
    Rect clip;
};

Call MakeCall(const char* op, const Rect& rect, const Rect& src = Rect(), const Color& color = Color(), int mode = 0)
{
    Call c;
    c.op = op;
    c.rect = rect;
    c.src = src;
    c.color = color;
    c.mode = mode;
    return c;
}

// An image that records what the drawing context asks of it.
class RecordingImage : public Image {
public:
    // Only the size is set, with no pixels behind it: the context reads it for its first clip
    // rectangle and for the bounds check on source regions.
    RecordingImage(int w, int h)
    {
        mWidth = w;
        mHeight = h;
    }
    void FillRect(const Rect& r, const Color& c, int mode) override { calls.push_back(MakeCall("fill", r, Rect(), c, mode)); }
    void ClearRect(const Rect& r) override { calls.push_back(MakeCall("clear", r)); }
    void DrawLine(double x0, double y0, double x1, double y1, const Color& c, int mode) override
    {
        // The end point is stored in the width and height fields, so Rect(10, 5, 29, 5) is a line
        // to (29, 5), not a rectangle 29 wide.
        calls.push_back(MakeCall("line", Rect(int(x0), int(y0), int(x1), int(y1)), Rect(), c, mode));
    }
    void Blit(Image* image, int x, int y, const Rect& src, const Color& c, int mode) override
    {
        calls.push_back(MakeCall("blit", Rect(x, y, src.mWidth, src.mHeight), src, c, mode));
        (void)image;
    }
    void BlitStretched(Image*, const Rect& dest, const Rect& src, const Rect& clip, const Color& c, int mode,
                       bool) override
    {
        Call call = MakeCall("stretch", dest, src, c, mode);
        // dest arrives uncut on this route, so the clip has to be logged to be checked at all.
        call.clip = clip;
        calls.push_back(call);
    }
    void BlitRotated(Image*, float x, float y, const Rect& src, const Rect& clip, const Color& c, int mode, double,
                     float, float) override
    {
        Call call = MakeCall("rotate", Rect(), src, c, mode);
        // The position is fractional and goes to fx and fy instead of the integer rectangle; angle
        // and pivot are not logged.
        call.fx = x;
        call.fy = y;
        call.clip = clip;
        calls.push_back(call);
    }
    std::vector<Call> calls;
};

// x and y are logged as the font receives them, before any translation.
struct TextCall {
    std::wstring text;
    int x, y;
    Color color;
};

// Every character 10 pixels wide; height 20, ascent 15.
class FixedFont : public Font {
public:
    FixedFont()
    {
        mAscent = 15;
        mHeight = 20;
        mLineSpacingOffset = 2;
    }
    // Width depends on the character count alone, so a text of 6 characters measures 60 whatever
    // the letters are.
    int StringWidth(const std::wstring& text) override { return 10 * static_cast<int>(text.size()); }
    void DrawString(Graphics*, int x, int y, const std::wstring& text, const Color& color, const Rect&) override
    {
        drawn.push_back({text, x, y, color});
    }
    Font* Duplicate() override { return new FixedFont(*this); }
    std::vector<TextCall> drawn;
};

}  // namespace

TEST(Graphics, ColorAndRectValues)
{
    // The first word has alpha byte 0 and must come out opaque; the second keeps its 0x80.
    EXPECT_EQ(Color(0x00336699u), Color(0x33, 0x66, 0x99, 255));
    EXPECT_EQ(Color(0x80336699u), Color(0x33, 0x66, 0x99, 0x80));
    EXPECT_EQ(Color(1, 2, 3, 4).ToInt(), 0x04010203u);
    EXPECT_EQ(Color(), Color(0, 0, 0, 255));
    EXPECT_NE(Color(255, 255, 255, 254), Color::White);

    // Covers touching edges, separate rectangles, a partial overlap, a vertical gap and sizes at
    // the int limit. In the last case one span ends at 0 where the other starts, so the result has
    // width 0 but keeps height 1.
    struct Case {
        Rect a, b, out;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}},
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {5, -5, 10, 10}, {5, 0, 5, 5}},
        {{0, 0, 10, 10}, {0, 12, 10, 10}, {0, 0, 0, 0}},
        {{-2147483647, 0, 2147483647, 1}, {0, 0, 2147483647, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.Intersection(c.b), c.out);
    EXPECT_TRUE(Rect(0, 0, 2, 2).Contains(1, 1));
    // The right edge is exclusive: a width of 2 from 0 covers x 0 and 1.
    EXPECT_FALSE(Rect(0, 0, 2, 2).Contains(2, 1));
}

TEST(Graphics, FillsAreTranslatedClippedAndSkippedWhenTransparent)
{
    RecordingImage img(100, 100);
    Graphics g(&img);
    g.SetColor(Color(1, 2, 3, 0));
    g.FillRect(0, 0, 10, 10);
    EXPECT_TRUE(img.calls.empty());

    g.SetColor(Color(1, 2, 3));
    g.SetDrawMode(1);
    g.Translate(5, 7);
    g.TranslateF(0.5f, 0.9f);  // truncated toward zero
    g.IntersectClipRect(0, 0, 20, 20);
    // The translation is now (5.5, 7.9), and cutting the fraction puts the clip corner at (5, 7).
    EXPECT_EQ(g.GetClipRect(), Rect(5, 7, 20, 20));
    g.FillRect(10, 10, 30, 5);
    ASSERT_EQ(img.calls.size(), 1u);
    // 10 + 5.5 is cut to 15 and 10 + 7.9 to 17. The clip ends at x 25, so 10 of the 30 pixels of
    // width remain, while the height of 5 fits.
    EXPECT_EQ(img.calls[0].rect, Rect(15, 17, 10, 5));
    EXPECT_EQ(img.calls[0].mode, 1);

    g.FillRect(200, 200, 5, 5);  // outside: an empty rectangle reaches the image
    EXPECT_TRUE(img.calls.back().rect.IsEmpty());

    g.ClearRect(0, 0, 3, 3);
    EXPECT_EQ(img.calls.back().op, "clear");
    EXPECT_EQ(img.calls.back().rect, Rect(5, 7, 3, 3));

    g.ResetClipRect();
    EXPECT_EQ(g.GetClipRect(), Rect(0, 0, 100, 100));
}

TEST(Graphics, StateStackAndClone)
{
    RecordingImage img(50, 50);
    Graphics g(&img);
    g.SaveState();
    g.SetColor(Color(9, 9, 9));
    g.Translate(3, 3);
    g.IntersectClipRect(0, 0, 10, 10);
    // Cloned between save and restore, so it holds the changed state while the saved one stays
    // with g.
    std::unique_ptr<Graphics> clone(g.Clone());
    g.RestoreState();
    EXPECT_EQ(g.GetColor(), Color());
    EXPECT_EQ(g.GetTransX(), 0.0f);
    EXPECT_EQ(g.GetClipRect(), Rect(0, 0, 50, 50));
    g.RestoreState();  // empty stack: nothing
    EXPECT_EQ(clone->GetColor(), Color(9, 9, 9));
    EXPECT_EQ(clone->GetClipRect(), Rect(3, 3, 10, 10));
    clone->RestoreState();  // the clone starts with an empty stack
    EXPECT_EQ(clone->GetColor(), Color(9, 9, 9));

    // Without an image the context falls back to the null image, whose size of 0 by 0 gives an
    // empty clip.
    Graphics none(nullptr);
    EXPECT_EQ(none.GetDestImage(), Graphics::GetNullImage());
    EXPECT_EQ(none.GetClipRect(), Rect(0, 0, 0, 0));
}

TEST(Graphics, DrawImageShiftsTheSourceByTheClip)
{
    RecordingImage target(100, 100);
    RecordingImage sprite(10, 10);
    Graphics g(&target);
    g.DrawImage(&sprite, -5, -5);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].rect, Rect(0, 0, 5, 5));
    EXPECT_EQ(target.calls[0].src, Rect(5, 5, 5, 5));
    EXPECT_EQ(target.calls[0].color, Color::White);

    // The region variant offsets its source rectangle; tinting passes the colour.
    target.calls.clear();
    g.SetTintImages(true);
    g.SetColor(Color(10, 20, 30, 40));
    g.IntersectClipRect(0, 0, 98, 97);
    g.DrawImageRegion(&sprite, 95, 95, Rect(2, 2, 6, 6));
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].rect, Rect(95, 95, 3, 2));
    // The cut is at the right and bottom, so the source corner stays at (2, 2) and only the size
    // shrinks: 98 - 95 = 3 and 97 - 95 = 2.
    EXPECT_EQ(target.calls[0].src, Rect(2, 2, 3, 2));
    EXPECT_EQ(target.calls[0].color, Color(10, 20, 30, 40));

    // Regions past the image, and images wholly clipped, draw nothing.
    target.calls.clear();
    // Each region breaks one limit: a width of 11 in a 10-pixel image, a negative x, and rows 5 to
    // 11. The draw at x 98 starts exactly where the clip ends.
    g.DrawImageRegion(&sprite, 0, 0, Rect(0, 0, 11, 10));
    g.DrawImageRegion(&sprite, 0, 0, Rect(-1, 0, 5, 5));
    g.DrawImageRegion(&sprite, 0, 0, Rect(0, 5, 10, 6));
    g.DrawImage(&sprite, 98, 0);
    g.DrawImage(nullptr, 0, 0);
    EXPECT_TRUE(target.calls.empty());
}

TEST(Graphics, ScaledStretchedAndRotatedRoutes)
{
    RecordingImage target(100, 100);
    RecordingImage sprite(10, 10);
    Graphics g(&target);
    g.Translate(4, 0);
    // The scale origin (2, 0) is in destination pixels, so the translation of 4 is added before
    // scaling.
    g.SetScale(1.5f, 2.0f, 2.0f, 0.0f);
    g.DrawImage(&sprite, 6, 3);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].op, "stretch");
    // x' = 10: 2 + floor(8 x 1.5) = 14; y' = 3: floor(3 x 2) = 6; size ceil(15) by 20.
    EXPECT_EQ(target.calls[0].rect, Rect(14, 6, 15, 20));
    EXPECT_EQ(target.calls[0].src, Rect(0, 0, 10, 10));

    g.SetScale(1, 1, 0, 0);
    target.calls.clear();
    g.DrawImageStretched(&sprite, Rect(1, 2, 30, 40), Rect(0, 0, 5, 5));
    // Only the corner moves by the translation; the size stays as given, and the clip is still the
    // whole target.
    EXPECT_EQ(target.calls[0].rect, Rect(5, 2, 30, 40));
    EXPECT_EQ(target.calls[0].clip, Rect(0, 0, 100, 100));

    g.DrawImageRotated(&sprite, 1.25f, 2.5f, 0.5, 5, 5);
    EXPECT_EQ(target.calls[1].op, "rotate");
    // 1.25 + 4 keeps its fraction, unlike the integer routes.
    EXPECT_FLOAT_EQ(target.calls[1].fx, 5.25f);
    EXPECT_FLOAT_EQ(target.calls[1].fy, 2.5f);
    EXPECT_EQ(target.calls[1].src, Rect(0, 0, 10, 10));
}

TEST(Graphics, TiledBoxDrawsCornersEdgesAndCentre)
{
    RecordingImage target(200, 200);
    RecordingImage sheet(30, 30);
    Graphics g(&target);
    // Insets of -1 become 10, a third of the 30-pixel sheet, which leaves 80 by 20 pixels for the
    // middle: 8 columns and 2 rows of 10-pixel tiles.
    g.DrawImageTiledBox(Rect(0, 0, 30, 30), Rect(10, 20, 100, 40), &sheet, -1, -1, -1, -1);
    // 4 corners, 8 top and 8 bottom tiles, 2 left and 2 right, 16 centre.
    ASSERT_EQ(target.calls.size(), 40u);
    for (const Call& c : target.calls) {
        EXPECT_EQ(c.rect.mWidth, 10);
        EXPECT_EQ(c.rect.mHeight, 10);
        // Equality with its own intersection proves that the tile lies wholly inside the box.
        EXPECT_TRUE(Rect(10, 20, 100, 40).Intersection(c.rect) == c.rect);
    }
    EXPECT_EQ(target.calls[1].rect, Rect(100, 20, 10, 10));   // top-right corner
    EXPECT_EQ(target.calls[1].src, Rect(20, 0, 10, 10));

    // A destination whose middle is not a whole number of tiles cuts the last tile.
    target.calls.clear();
    // The middle is 45 - 20 = 25 pixels wide, so the third column has 5 pixels left; the height of
    // 30 gives a single middle row.
    g.DrawImageTiledBox(Rect(0, 0, 30, 30), Rect(0, 0, 45, 30), &sheet, 10, 10, 10, 10);
    int cut = 0;
    for (const Call& c : target.calls)
        cut += c.rect.mWidth == 5;
    EXPECT_EQ(cut, 3);  // top, bottom and centre rows of the third column

    target.calls.clear();
    // Insets of 15 and 15 use up the 30-pixel source, and without a middle nothing is drawn, not
    // even the corners.
    g.DrawImageTiledBox(Rect(0, 0, 30, 30), Rect(0, 0, 45, 30), &sheet, 15, 15, 10, 10);
    EXPECT_TRUE(target.calls.empty());

    // A source reaching past the image is cut to it first; negative insets count as 0.
    target.calls.clear();
    g.DrawImageTiledBox(Rect(0, 0, 60, 30), Rect(0, 0, 90, 30), &sheet, -1, -1, -5, -5);
    ASSERT_FALSE(target.calls.empty());
    for (const Call& c : target.calls) {
        EXPECT_LE(c.src.mX + c.src.mWidth, 30);
        EXPECT_GE(c.src.mX, 0);
    }
}

TEST(Graphics, TiledBoxTouchesOnlyTilesInsideTheClip)
{
    RecordingImage target(200, 200);
    RecordingImage sheet(30, 30);
    Graphics g(&target);
    // A box far larger than the screen with 1-pixel middle tiles: only what the clip shows is drawn.
    g.Translate(-5000, -7000);
    g.DrawImageTiledBox(Rect(0, 0, 3, 3), Rect(0, 0, 1 << 30, 1 << 30), &sheet, 1, 1, 1, 1);
    // About 202 by 202 middle tiles are visited, and those outside the clip are dropped before
    // they reach the image. The limit would be far exceeded if the loops ran over the whole box.
    EXPECT_LT(target.calls.size(), 50000u);
    EXPECT_GE(target.calls.size(), 200u * 200u);
    for (const Call& c : target.calls)
        EXPECT_TRUE(Rect(0, 0, 200, 200).Intersection(c.rect) == c.rect);
}

TEST(Graphics, LinesAndOutlinesAreClipped)
{
    RecordingImage target(100, 100);
    Graphics g(&target);
    g.Translate(10, 0);
    g.IntersectClipRect(0, 0, 20, 20);  // (10, 0) to (29, 19)
    // Translated, the line runs from x 10 to 50 and is cut at 29, the last pixel inside the clip.
    g.DrawLine(0, 5, 40, 5);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].rect, Rect(10, 5, 29, 5));  // end points as (x0, y0, x1, y1)
    g.DrawLine(-50, 50, -40, 60);
    EXPECT_EQ(target.calls.size(), 1u);

    target.calls.clear();
    g.DrawRect(0, 0, 4, 2);
    ASSERT_EQ(target.calls.size(), 4u);
    EXPECT_EQ(target.calls[0].rect, Rect(10, 0, 5, 1));
    // Entry 3 is the right side: x 10 + 4, and one pixel high because the top and bottom strips
    // already cover the corners.
    EXPECT_EQ(target.calls[3].rect, Rect(14, 1, 1, 1));
}

TEST(Graphics, FontBaseMeasuresThroughStringWidth)
{
    FixedFont font;
    // FixedFont overrides neither CharWidth nor CharWidthKern, so these values come from the base
    // class on top of StringWidth.
    EXPECT_EQ(font.CharWidth(L'x'), 10);
    EXPECT_EQ(font.CharWidthKern(L'x', L'y'), 10);
    // Height 20 plus the offset 2 gives 22, and height 20 less ascent 15 gives 5.
    EXPECT_EQ(font.GetLineSpacing(), 22);
    EXPECT_EQ(font.GetDescent(), 5);
    std::unique_ptr<Font> copy(font.Duplicate());
    EXPECT_EQ(copy->GetAscent(), 15);
}

TEST(Graphics, ColourCodedStrings)
{
    FixedFont font;
    Graphics g(nullptr);
    g.SetFont(&font);
    const Color start(1, 2, 3, 200);
    g.SetColor(start);

    const std::wstring text = L"^FF0000^red^^ok";
    // Six characters remain visible: the code takes no width and the doubled caret counts once.
    EXPECT_EQ(g.WriteString(text, 5, 6), 60);
    ASSERT_EQ(font.drawn.size(), 1u);
    EXPECT_EQ(font.drawn[0].text, L"red^ok");
    EXPECT_EQ(font.drawn[0].x, 5);
    // The code sets red, green and blue, while the alpha of 200 comes from the starting colour.
    EXPECT_EQ(font.drawn[0].color, Color(255, 0, 0, 200));
    EXPECT_EQ(g.GetColor(), Color(255, 0, 0, 200));  // codes leave the colour changed

    font.drawn.clear();
    g.SetColor(start);
    g.SetWriteColoredString(false);
    // With codes switched off, all 15 characters are plain text, carets included.
    EXPECT_EQ(g.WriteString(text, 0, 0), 150);
    ASSERT_EQ(font.drawn.size(), 1u);
    EXPECT_EQ(font.drawn[0].text, text);
    g.SetWriteColoredString(true);

    font.drawn.clear();
    // Too few characters follow the caret for a full code, so the rest is neither drawn nor
    // measured.
    EXPECT_EQ(g.WriteString(L"ab^12", 0, 0), 20);
    ASSERT_EQ(font.drawn.size(), 1u);
    EXPECT_EQ(font.drawn[0].text, L"ab");

    // Pieces between codes, the old colour, and an unknown 'o' code (black).
    font.drawn.clear();
    g.SetColor(Color(7, 7, 7));
    EXPECT_EQ(g.WriteString(L"a^00ff00^b^oldclr^c^ozzzzz^d", 0, 0), 40);
    ASSERT_EQ(font.drawn.size(), 4u);
    EXPECT_EQ(font.drawn[1].text, L"b");
    EXPECT_EQ(font.drawn[1].x, 10);
    EXPECT_EQ(font.drawn[1].color, Color(0, 255, 0));
    EXPECT_EQ(font.drawn[2].color, Color(7, 7, 7));
    EXPECT_EQ(font.drawn[3].color, Color(0, 0, 0));

    // Measuring draws nothing and keeps the colour; justification moves the start.
    font.drawn.clear();
    g.SetColor(Color(7, 7, 7));
    EXPECT_EQ(g.WriteString(L"^FF0000^abc", 0, 0, 100, -1, false), 30);
    EXPECT_TRUE(font.drawn.empty());
    EXPECT_EQ(g.GetColor(), Color(7, 7, 7));
    g.WriteString(L"abcd", 0, 0, 100, 0);
    g.WriteString(L"abcd", 0, 0, 100, 1);
    // Offset 2 and length 4 select "abcd", and alignment uses the width of that part: 100 - 40 =
    // 60.
    g.WriteString(L"xxabcdyy", 0, 0, 100, 1, true, 2, 4);
    ASSERT_EQ(font.drawn.size(), 3u);
    EXPECT_EQ(font.drawn[0].x, 30);
    EXPECT_EQ(font.drawn[1].x, 60);
    EXPECT_EQ(font.drawn[2].x, 60);
    EXPECT_EQ(font.drawn[2].text, L"abcd");
}

TEST(Graphics, WordWrapBreaksAtBlanksAndInsideLongWords)
{
    FixedFont font;  // line spacing 22, ascent 15, descent 5
    RecordingImage img(500, 500);
    Graphics g(&img);
    g.SetFont(&font);
    g.SetColor(Color(1, 1, 1));

    // "aaa bbb" takes 70 of 75 pixels and the next blank makes 80, so the line breaks there; the
    // second blank is skipped and "ccc" starts the new line.
    const int h = g.WriteWordWrapped(L"aaa bbb  ccc", Rect(0, 100, 75, 0));
    ASSERT_EQ(font.drawn.size(), 2u);
    EXPECT_EQ(font.drawn[0].text, L"aaa bbb");
    EXPECT_EQ(font.drawn[0].y, 115);
    EXPECT_EQ(font.drawn[1].text, L"ccc");
    EXPECT_EQ(font.drawn[1].y, 137);
    EXPECT_EQ(h, 15 + 2 * 22 + 5 - 22);

    font.drawn.clear();
    // Two characters fit into 25 pixels and a third would make 30, so a word without blanks is cut
    // into pairs.
    g.WriteWordWrapped(L"abcdefg", Rect(0, 0, 25, 0));
    std::vector<std::wstring> lines;
    for (const TextCall& t : font.drawn)
        lines.push_back(t.text);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"ab", L"cd", L"ef", L"g"}));

    // Narrower than one character: one character per line, and the walk ends.
    font.drawn.clear();
    g.WriteWordWrapped(L"xyz", Rect(0, 0, 5, 0));
    EXPECT_EQ(font.drawn.size(), 3u);

    // Newlines end lines; a final newline adds a line; colour codes take no width and carry over.
    font.drawn.clear();
    const int h2 = g.WriteWordWrapped(L"^FF0000^ab\ncd\n", Rect(0, 0, 1000, 0));
    ASSERT_EQ(font.drawn.size(), 2u);
    EXPECT_EQ(font.drawn[0].text, L"ab");
    EXPECT_EQ(font.drawn[0].color, Color(255, 0, 0));
    EXPECT_EQ(font.drawn[1].text, L"cd");
    EXPECT_EQ(font.drawn[1].color, Color(255, 0, 0));
    // Three lines count although two are drawn, since the final newline opens an empty one.
    EXPECT_EQ(h2, 15 + 3 * 22 + 5 - 22);
    EXPECT_EQ(g.GetColor(), Color(1, 1, 1));  // restored

    font.drawn.clear();
    // "abc" fills the 30 pixels exactly and still fits, because a line breaks only when the width
    // is exceeded.
    g.WriteWordWrapped(L"^FF0000^abcdef", Rect(0, 0, 30, 0));
    lines.clear();
    for (const TextCall& t : font.drawn)
        lines.push_back(t.text);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"abc", L"def"}));
}

TEST(Graphics, WordWrapHeightDoesNotDependOnTheClip)
{
    FixedFont font;
    RecordingImage img(500, 500);
    Graphics g(&img);
    g.SetFont(&font);
    const std::wstring text = L"one two three four five six seven";
    const int expected = g.WriteWordWrapped(text, Rect(0, 0, 95, 0));
    // At 9 characters a line the text falls into "one two", "three", "four five" and "six seven".
    EXPECT_EQ(expected, 15 + 4 * 22 + 5 - 22);

    // Lines outside the clip are not drawn, but count.
    font.drawn.clear();
    g.IntersectClipRect(0, 0, 500, 10);
    EXPECT_EQ(g.WriteWordWrapped(text, Rect(0, 0, 95, 0)), expected);
    // The first line has y 15 and passes, as the clip height of 10 is extended by one line spacing
    // to 32; the second has y 37.
    EXPECT_EQ(font.drawn.size(), 1u);
    font.drawn.clear();
    g.IntersectClipRect(0, 0, 0, 0);
    // The text starts at y 300 because even an empty clip at 0 lets a line with y below 22
    // through.
    EXPECT_EQ(g.WriteWordWrapped(text, Rect(0, 300, 95, 0)), expected);
    EXPECT_TRUE(font.drawn.empty());

    // g still has its empty clip here, yet the height matches, as measuring uses a context of its
    // own.
    EXPECT_EQ(Graphics::GetWordWrappedHeight(&g, 95, text), expected);
    EXPECT_EQ(Graphics::GetWordWrappedHeight(&g, 95, L"single"), 15 + 5);
}

TEST(Graphics, DrawsIntoAMemoryImage)
{
    MemoryImage screen;
    screen.Create(8, 8);
    screen.SetImageMode(false, false);
    Graphics g(&screen);
    g.SetColor(Color(0, 0, 255));
    g.Translate(2, 2);
    g.IntersectClipRect(0, 0, 3, 3);
    g.FillRect(-10, -10, 100, 100);
    int painted = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            painted += screen.GetPixel(x, y) == 0xFF0000FFu;
    // The clip covers 2 to 4 in both directions, so 3 by 3 pixels are painted and (5, 5) lies just
    // outside.
    EXPECT_EQ(painted, 9);
    EXPECT_EQ(screen.GetPixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(screen.GetPixel(5, 5), 0u);

    MemoryImage sprite;
    const uint32_t px[4] = {0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444};
    sprite.SetBits(px, 2, 2);
    g.ResetClipRect();
    g.DrawImage(&sprite, 5, 5);  // at (7, 7): only the top-left pixel fits
    // Tinting is off, so the blue drawing colour must not affect the copied pixel.
    EXPECT_EQ(screen.GetPixel(7, 7), 0xFF111111u);
}
