/*
 * Turns drawing calls in local coordinates into calls on a destination image or a font. Shapes and
 * images get the accumulated translation; fills, lines and unscaled copies are cut to the clip
 * here, while stretched, rotated and fractional draws hand the clip on to the image. The settings
 * live in one GraphicsState value, so saving, restoring and copying a context are copies of that
 * value. Wrapped text flows from WriteWordWrapped, which picks line ranges, through WriteString,
 * which splits them at colour codes, to DrawString and the font.
 */
#include "framework/graphics.h"

#include <algorithm>
#include <cmath>

#include "common/string_util.h"
#include "framework/font.h"
#include "framework/image.h"

namespace Zest {

const Color Color::White(255, 255, 255, 255);
const Color Color::Black(0, 0, 0, 255);

// Because alpha byte 0 turns into 255, a fully transparent colour does not survive ToInt followed
// by this constructor: Color(1, 2, 3, 0) comes back opaque.
Color::Color(uint32_t argb)
    : mRed(static_cast<int>((argb >> 16) & 0xFF)),
      mGreen(static_cast<int>((argb >> 8) & 0xFF)),
      mBlue(static_cast<int>(argb & 0xFF)),
      mAlpha(argb < 0x1000000u ? 255 : static_cast<int>(argb >> 24))
{
}

uint32_t Color::ToInt() const
{
    return (static_cast<uint32_t>(mAlpha) << 24) | (static_cast<uint32_t>(mRed) << 16) |
           (static_cast<uint32_t>(mGreen) << 8) | static_cast<uint32_t>(mBlue);
}

Rect Rect::Intersection(const Rect& b) const
{
    // 64-bit edges: rectangles near the int limits must not wrap into a bogus overlap.
    const int64_t x1 = std::max<int64_t>(mX, b.mX);
    const int64_t x2 = std::min<int64_t>(int64_t(mX) + mWidth, int64_t(b.mX) + b.mWidth);
    // Only a negative difference means no overlap, so touching edges pass: spans 0 to 10 and 10 to
    // 15 yield x 10, width 0.
    if (x2 - x1 < 0)
        return Rect();
    const int64_t y1 = std::max<int64_t>(mY, b.mY);
    const int64_t y2 = std::min<int64_t>(int64_t(mY) + mHeight, int64_t(b.mY) + b.mHeight);
    if (y2 - y1 < 0)
        return Rect();
    return Rect(int(x1), int(y1), int(x2 - x1), int(y2 - y1));
}

Image* Graphics::GetNullImage()
{
    // Built on the first call and shared by the contexts without a destination, which lets the
    // drawing methods use mDestImage without a null check.
    static Image nullImage;
    return &nullImage;
}

Graphics::Graphics(Image* destImage)
{
    mState.mDestImage = destImage ? destImage : GetNullImage();
    mState.mClipRect = Rect(0, 0, mState.mDestImage->GetWidth(), mState.mDestImage->GetHeight());
}

// Copies the current state but not the saved ones, so a copy cannot restore what its source saved.
Graphics::Graphics(const Graphics& other) : mState(other.mState) {}

Graphics& Graphics::operator=(const Graphics& other)
{
    if (this != &other) {
        mState = other.mState;
        // Saved states belong to the old contents and are dropped; the check above keeps
        // self-assignment from losing them.
        mStateStack.clear();
    }
    return *this;
}

Graphics::~Graphics() = default;

void Graphics::SaveState()
{
    mStateStack.push_back(mState);
}

void Graphics::RestoreState()
{
    if (mStateStack.empty())
        return;
    mState = mStateStack.back();
    mStateStack.pop_back();
}

Graphics* Graphics::Clone() const
{
    return new Graphics(*this);
}

void Graphics::SetScale(float sx, float sy, float originX, float originY)
{
    // Replaces the former scale rather than multiplying it. The origin is in destination pixels,
    // because DrawImageRegion compares it with translated positions.
    mState.mScaleX = sx;
    mState.mScaleY = sy;
    mState.mScaleOrigX = originX;
    mState.mScaleOrigY = originY;
}

void Graphics::Translate(int dx, int dy)
{
    // The sum stays a float and is cut to whole pixels only in TransX and TransY, so two moves of
    // 0.5 add up to 1 pixel.
    mState.mTransX += static_cast<float>(dx);
    mState.mTransY += static_cast<float>(dy);
}

void Graphics::TranslateF(float dx, float dy)
{
    mState.mTransX += dx;
    mState.mTransY += dy;
}

void Graphics::ResetClipRect()
{
    mState.mClipRect = Rect(0, 0, mState.mDestImage->GetWidth(), mState.mDestImage->GetHeight());
}

void Graphics::IntersectClipRect(int x, int y, int w, int h)
{
    // The clip can only shrink here, and it is kept in destination pixels, so a later Translate
    // does not move it.
    mState.mClipRect = mState.mClipRect.Intersection(Rect(TransX(x), TransY(y), w, h));
}

void Graphics::ClearRect(int x, int y, int w, int h)
{
    const Rect r = Rect(TransX(x), TransY(y), w, h).Intersection(mState.mClipRect);
    mState.mDestImage->ClearRect(r);
}

void Graphics::FillRect(int x, int y, int w, int h)
{
    if (mState.mColor.mAlpha == 0)
        return;
    const Rect r = Rect(TransX(x), TransY(y), w, h).Intersection(mState.mClipRect);
    mState.mDestImage->FillRect(r, mState.mColor, mState.mDrawMode);
}

void Graphics::DrawRect(int x, int y, int w, int h)
{
    // The horizontal strips own the corners and the sides start one row lower, so with w and h of
    // at least 1 no pixel is filled twice, which would show in a translucent colour.
    FillRect(x, y, w + 1, 1);
    FillRect(x, y + h, w + 1, 1);
    FillRect(x, y + 1, 1, h - 1);
    FillRect(x + w, y + 1, 1, h - 1);
}

void Graphics::DrawLine(int startX, int startY, int endX, int endY)
{
    if (mState.mColor.mAlpha == 0)
        return;
    const Rect& c = mState.mClipRect;
    if (c.mWidth <= 0 || c.mHeight <= 0)
        return;
    // Clip the segment to the clip rectangle's pixel centres (Liang-Barsky), so images never see
    // end points outside it.
    double x0 = TransX(startX), y0 = TransY(startY), x1 = TransX(endX), y1 = TransY(endY);
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0, t1 = 1;
    // The entries stand for the left, right, top and bottom limits; the point at parameter t is
    // inside limit i when p[i] * t <= q[i]. The - 1 makes the clip's last pixel the limit.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - c.mX, c.mX + c.mWidth - 1 - x0, y0 - c.mY, c.mY + c.mHeight - 1 - y0};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this limit, so it lies wholly inside or wholly outside it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return;
            continue;
        }
        const double t = q[i] / p[i];
        // With a negative p the segment enters at t, which raises the start; with a positive p it
        // leaves, which lowers the end. For x from 10 to 50 and a clip of 10 to 29, the right
        // limit gives t = 19 / 40 and the end lands on 29.
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return;
    }
    const double cx0 = std::floor(x0 + t0 * dx + 0.5), cy0 = std::floor(y0 + t0 * dy + 0.5);
    const double cx1 = std::floor(x0 + t1 * dx + 0.5), cy1 = std::floor(y0 + t1 * dy + 0.5);
    mState.mDestImage->DrawLine(cx0, cy0, cx1, cy1, mState.mColor, mState.mDrawMode);
}

void Graphics::DrawString(const std::wstring& text, int x, int y)
{
    if (mState.mFont == nullptr)
        return;
    mState.mFont->DrawString(this, x, y, text, mState.mColor, mState.mClipRect);
}

void Graphics::BlitClipped(Image* image, int destX, int destY, const Rect& srcRect)
{
    const Rect d = Rect(destX, destY, srcRect.mWidth, srcRect.mHeight).Intersection(mState.mClipRect);
    if (d.mWidth < 1 || d.mHeight < 1)
        return;
    // The source corner moves by as much as the clip cut off at the left and top: a 10 by 10 image
    // at (-5, -5) is drawn at (0, 0) from source corner (5, 5).
    const Rect src(srcRect.mX + d.mX - destX, srcRect.mY + d.mY - destY, d.mWidth, d.mHeight);
    mState.mDestImage->Blit(image, d.mX, d.mY, src, ImageColor(), mState.mDrawMode);
}

void Graphics::DrawImage(Image* image, int x, int y)
{
    if (image == nullptr)
        return;
    if (mState.mScaleX != 1.0f || mState.mScaleY != 1.0f) {
        DrawImageRegion(image, x, y, image->GetBounds());
        return;
    }
    BlitClipped(image, TransX(x), TransY(y), image->GetBounds());
}

void Graphics::DrawImageRegion(Image* image, int x, int y, const Rect& srcRect)
{
    if (image == nullptr)
        return;
    // The region must lie inside the image: nothing is read from beyond its edges.
    if (srcRect.mX < 0 || srcRect.mY < 0 || srcRect.mWidth <= 0 || srcRect.mHeight <= 0 ||
        int64_t(srcRect.mX) + srcRect.mWidth > image->GetWidth() ||
        int64_t(srcRect.mY) + srcRect.mHeight > image->GetHeight())
        return;
    const int tx = TransX(x), ty = TransY(y);
    if (mState.mScaleX != 1.0f || mState.mScaleY != 1.0f) {
        const GraphicsState& s = mState;
        Rect dest;
        // Sizes round up and positions round down, so scaled neighbours overlap slightly instead
        // of leaving a gap. At scale 1.25 about origin 0, 10-pixel pieces at 0 and 10 land at 0
        // and 12, each 13 wide.
        dest.mWidth = static_cast<int>(std::ceil(srcRect.mWidth * static_cast<double>(s.mScaleX)));
        dest.mHeight = static_cast<int>(std::ceil(srcRect.mHeight * static_cast<double>(s.mScaleY)));
        dest.mX = static_cast<int>(s.mScaleOrigX + std::floor((tx - s.mScaleOrigX) * static_cast<double>(s.mScaleX)));
        dest.mY = static_cast<int>(s.mScaleOrigY + std::floor((ty - s.mScaleOrigY) * static_cast<double>(s.mScaleY)));
        s.mDestImage->BlitStretched(image, dest, srcRect, s.mClipRect, ImageColor(), s.mDrawMode, s.mFastStretch);
        return;
    }
    BlitClipped(image, tx, ty, srcRect);
}

void Graphics::DrawImageStretched(Image* image, const Rect& destRect, const Rect& srcRect)
{
    if (image == nullptr)
        return;
    const Rect dest(TransX(destRect.mX), TransY(destRect.mY), destRect.mWidth, destRect.mHeight);
    mState.mDestImage->BlitStretched(image, dest, srcRect, mState.mClipRect, ImageColor(), mState.mDrawMode,
                                     mState.mFastStretch);
}

void Graphics::DrawImageRotated(Image* image, float x, float y, double angle, float centerX, float centerY,
                                const Rect* srcRect)
{
    if (image == nullptr)
        return;
    const Rect src = srcRect ? *srcRect : image->GetBounds();
    // The translation is added as a float here and in DrawImageF, so fractions of a pixel reach
    // the image.
    mState.mDestImage->BlitRotated(image, x + mState.mTransX, y + mState.mTransY, src, mState.mClipRect,
                                   ImageColor(), mState.mDrawMode, angle, centerX, centerY);
}

void Graphics::DrawImageF(Image* image, float x, float y)
{
    if (image == nullptr)
        return;
    mState.mDestImage->BlitF(image, x + mState.mTransX, y + mState.mTransY, image->GetBounds(), mState.mClipRect,
                             ImageColor(), mState.mDrawMode);
}

namespace {

int TileCount(int span, int step)
{
    // Rounds up so that a partial tile counts: 25 pixels with a step of 10 need 3 tiles, and the
    // caller's clip cuts the last.
    return span > 0 && step > 0 ? (span + step - 1) / step : 0;
}

// The tiles [first, end) of a row of `count` tiles of `step` pixels starting at `origin` that can
// touch the clip span: a huge box with a tiny tile must not loop over what is never drawn.
void VisibleTiles(int64_t origin, int step, int count, const int64_t clipStart, const int64_t clipLength, int* first,
                  int* end)
{
    *first = 0;
    *end = 0;
    if (count <= 0 || step <= 0 || clipLength <= 0)
        return;
    // One spare tile on each side covers partly visible ones; the clip removes any surplus. With
    // origin -4999, step 1 and a clip of 0 to 200, the range is 4998 to 5200, or 202 tiles.
    const int64_t lo = (clipStart - origin) / step - 1;
    const int64_t hi = (clipStart + clipLength - origin) / step + 1;
    *first = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(lo, count)));
    *end = static_cast<int>(std::max<int64_t>(*first, std::min<int64_t>(hi, count)));
}

}  // namespace

// Draws a frame from one image: the corners once, the edges repeated along their side and the
// middle repeated both ways. Tiles are not stretched to fit; copies of this context with a
// narrower clip cut off what overshoots.
void Graphics::DrawImageTiledBox(const Rect& srcRect, const Rect& destRect, Image* image, int left, int right,
                                 int top, int bottom)
{
    if (image == nullptr)
        return;
    // Source and insets come from layout data: keep both inside the image.
    const Rect source = srcRect.Intersection(image->GetBounds());
    const int sx = source.mX, sy = source.mY, sw = source.mWidth, sh = source.mHeight;
    const int dx = destRect.mX, dy = destRect.mY, dw = destRect.mWidth, dh = destRect.mHeight;
    auto inset = [](int value, int size) { return value == -1 ? size / 3 : std::max(value, 0); };
    left = inset(left, sw);
    right = inset(right, sw);
    top = inset(top, sh);
    bottom = inset(bottom, sh);
    // At least one middle pixel must remain each way, which keeps the tile steps mw and mh above
    // 0.
    if (!(left + right < sw && top + bottom < sh))
        return;
    const int mw = sw - left - right;
    const int mh = sh - top - bottom;

    DrawImageRegion(image, dx, dy, Rect(sx, sy, left, top));
    DrawImageRegion(image, dx + dw - right, dy, Rect(sx + left + mw, sy, right, top));
    DrawImageRegion(image, dx, dy + dh - bottom, Rect(sx, sy + top + mh, left, bottom));
    DrawImageRegion(image, dx + dw - right, dy + dh - bottom, Rect(sx + left + mw, sy + top + mh, right, bottom));

    const int across = TileCount(dw - left - right, mw);
    const int down = TileCount(dh - top - bottom, mh);

    const Rect& clip = mState.mClipRect;
    int i0, i1, j0, j1;
    VisibleTiles(int64_t(TransX(dx)) + left, mw, across, clip.mX, clip.mWidth, &i0, &i1);
    VisibleTiles(int64_t(TransY(dy)) + top, mh, down, clip.mY, clip.mHeight, &j0, &j1);

    Graphics edges(*this);
    // Stops the last tile short of the right corners: in a 45-pixel box with insets of 10, three
    // 10-pixel tiles share 25 pixels and the third shows 5.
    edges.IntersectClipRect(dx + left, dy, dw - left - right, dh);
    for (int i = i0; i < i1; ++i) {
        edges.DrawImageRegion(image, dx + left + i * mw, dy, Rect(sx + left, sy, mw, top));
        edges.DrawImageRegion(image, dx + left + i * mw, dy + dh - bottom, Rect(sx + left, sy + top + mh, mw, bottom));
    }

    Graphics sides(*this);
    sides.IntersectClipRect(dx, dy + top, dw, dh - top - bottom);
    for (int j = j0; j < j1; ++j) {
        sides.DrawImageRegion(image, dx, dy + top + j * mh, Rect(sx, sy + top, left, mh));
        sides.DrawImageRegion(image, dx + dw - right, dy + top + j * mh, Rect(sx + left + mw, sy + top, right, mh));
    }

    Graphics centre(*this);
    centre.IntersectClipRect(dx + left, dy + top, dw - left - right, dh - top - bottom);
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i)
            centre.DrawImageRegion(image, dx + left + i * mw, dy + top + j * mh, Rect(sx + left, sy + top, mw, mh));
}

namespace {

// A colour code's digits: anything that is not a hexadecimal digit counts as 0.
int HexDigit(wchar_t c)
{
    return std::max(0, ZestCommon::HexDigitValue(c));
}

}  // namespace

// Draws each piece between codes in its own colour. Justification 0 centres, 1 aligns right and
// other values start at x. When drawing, the last colour stays set in the context, which lets
// WriteWordWrapped carry it to the next line; measuring leaves the context unchanged.
int Graphics::WriteString(const std::wstring& text, int x, int y, int width, int justification, bool draw,
                          int offset, int length, int oldColor)
{
    Font* font = mState.mFont;
    const uint32_t oldArgb = oldColor == -1 ? mState.mColor.ToInt() : static_cast<uint32_t>(oldColor);
    const int size = static_cast<int>(text.size());
    if (offset < 0)
        offset = 0;
    if (offset > size)
        offset = size;
    const int end = (length < 0 || length > size - offset) ? size : offset + length;

    if (draw && (justification == 0 || justification == 1)) {
        // The nested call only measures, so it does not recurse again. For 40 pixels of text in a
        // width of 100, x moves by 30 to centre and by 60 to align right.
        const int measured = WriteString(text, 0, 0, width, -1, false, offset, end - offset, oldColor);
        x += justification == 0 ? (width - measured) / 2 : width - measured;
    }

    std::wstring pending;
    int advance = 0;
    int i = offset;
    while (i < end) {
        const wchar_t c = text[i];
        if (c != L'^' || !mState.mWriteColoredString) {
            pending += c;
            ++i;
            continue;
        }
        if (i + 1 < end && text[i + 1] == L'^') {
            pending += L'^';
            i += 2;
            continue;
        }
        // A code takes 8 characters, so a shorter rest cannot hold one and is dropped.
        if (end - i < 8)
            break;
        Color next;
        const std::wstring code = text.substr(i, 8);
        // Must be tested before the 'o' case, which would also match and give black.
        if (code == L"^oldclr^") {
            next = Color(oldArgb);
        } else if (code[1] == L'o') {
            next = Color::Black;
        } else {
            next.mRed = HexDigit(code[1]) * 16 + HexDigit(code[2]);
            next.mGreen = HexDigit(code[3]) * 16 + HexDigit(code[4]);
            next.mBlue = HexDigit(code[5]) * 16 + HexDigit(code[6]);
        }
        next.mAlpha = mState.mColor.mAlpha;
        if (draw) {
            // The text before the code belongs to the old colour and position, so it is drawn
            // before mColor and advance change.
            if (!pending.empty())
                DrawString(pending, x + advance, y);
            mState.mColor = next;
        }
        if (font != nullptr)
            advance += font->StringWidth(pending);
        pending.clear();
        i += 8;
    }
    if (draw && !pending.empty())
        DrawString(pending, x + advance, y);
    return advance + (font != nullptr ? font->StringWidth(pending) : 0);
}

int Graphics::WriteWordWrapped(const std::wstring& text, const Rect& rect, int lineSpacing, int justification)
{
    Font* font = mState.mFont;
    if (font == nullptr)
        return 0;
    const Color savedColor = mState.mColor;
    uint32_t oldArgb = savedColor.ToInt();
    // Opaque white is 0xFFFFFFFF, which as an int is the -1 that WriteString reads as the current
    // colour. Without the alpha byte it is 0xFFFFFF, which Color still takes as opaque.
    if (savedColor.mAlpha == 255)
        oldArgb &= 0xFFFFFF;
    const int oldColor = static_cast<int>(oldArgb);
    if (lineSpacing == -1)
        lineSpacing = font->GetLineSpacing();

    const bool codes = mState.mWriteColoredString;
    const int len = static_cast<int>(text.size());
    int yOffset = font->GetAscent() - font->GetAscentPadding();
    int lineStart = 0;
    int breakPos = -1;
    int lineWidth = 0;
    bool forceBreak = false;
    int lineChars = 0;
    wchar_t prev = 0;
    int pos = 0;

    auto visible = [&]() {
        const int64_t ty = TransY(rect.mY + yOffset);
        const Rect& c = mState.mClipRect;
        // A line's y includes the ascent, so its letters can reach up into the clip from below;
        // one line spacing is allowed for that. With a clip of 0 to 10 and a spacing of 22, y 15
        // passes and 37 does not.
        return ty >= c.mY && ty < int64_t(c.mY) + c.mHeight + lineSpacing;
    };
    auto drawLine = [&](int from, int to) {
        // Passing the starting colour keeps ^oldclr^ on a later line from picking up the colour
        // the previous line ended with.
        WriteString(text, rect.mX, rect.mY + yOffset, rect.mWidth, justification, true, from, to - from, oldColor);
    };

    while (pos < len) {
        wchar_t c = text[pos];
        int step = 1;
        if (codes && c == L'^' && pos + 1 < len) {
            if (text[pos + 1] != L'^') {
                // A code adds no width and does not count as a character; min keeps a truncated
                // one from moving pos past the end.
                pos = std::min(len, pos + 8);
                continue;
            }
            step = 2;
        }
        if (c == L' ') {
            breakPos = pos;
        } else if (c == L'\n') {
            breakPos = pos;
            forceBreak = true;
        }
        if (!forceBreak)
            lineWidth += font->CharWidthKern(c, prev);
        ++lineChars;
        prev = c;

        if (forceBreak || lineWidth > rect.mWidth) {
            if (breakPos < 0) {
                // One word wider than the line: cut before this character, keeping at least one.
                const int cut = lineChars > 1 ? pos : pos + step;
                drawLine(lineStart, cut);
                // Taking at least one character moves pos forward; otherwise a rectangle narrower
                // than a character would loop forever.
                lineStart = pos = cut;
            } else {
                if (visible())
                    drawLine(lineStart, breakPos);
                pos = breakPos + 1;
                // Blanks after a wrap are swallowed so the new line starts with a word; after a
                // newline they stay as indentation.
                if (text[breakPos] != L'\n')
                    while (pos < len && text[pos] == L' ')
                        ++pos;
                lineStart = pos;
            }
            yOffset += lineSpacing;
            lineWidth = 0;
            breakPos = -1;
            forceBreak = false;
            lineChars = 0;
            prev = 0;
            continue;
        }
        pos += step;
    }
    // The last line counts whether or not it is visible, so the height never depends on the clip.
    if (lineStart < len) {
        if (visible())
            drawLine(lineStart, len);
        yOffset += lineSpacing;
    } else if (len > 0 && text[len - 1] == L'\n') {
        yOffset += lineSpacing;
    }
    mState.mColor = savedColor;
    // yOffset already points one line past the last, hence the subtraction: two lines with ascent
    // 15, descent 5 and spacing 22 give 15 + 44 + 5 - 22 = 42.
    return yOffset + font->GetDescent() - lineSpacing;
}

int Graphics::GetWordWrappedHeight(const Graphics* g, int width, const std::wstring& text, int lineSpacing)
{
    Graphics measure(nullptr);
    // Font and colour-code setting are copied because both change where lines break; without g
    // there is no font and the height is 0.
    if (g != nullptr) {
        measure.SetFont(g->GetFont());
        measure.SetWriteColoredString(g->GetWriteColoredString());
    }
    return measure.WriteWordWrapped(text, Rect(0, 0, width, 0), lineSpacing, -1);
}

}  // namespace Zest
