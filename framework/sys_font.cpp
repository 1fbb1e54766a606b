/*
 * Measures text through GDI and draws it by way of cached images. DrawString picks plain or
 * sub-pixel rendering, looks for a kept image with the same inputs, and otherwise draws the text
 * twice into off-screen DIBs over two different backgrounds. Comparing the two results pixel by
 * pixel gives the alpha that GDI doesn't supply. The finished image goes into a small
 * most-recent-last list and is then drawn through Graphics. Measuring uses one long-lived memory
 * context, from which the per-character width pages are also filled on demand.
 */
#include "framework/sys_font.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/dib.h"
#include "framework/framework_util.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"

namespace Zest {

namespace {

const int kAbcPage = 256;
// A rendering larger than this (64 MB of pixels per bitmap) is not attempted.
const int64_t kMaxRenderPixels = 16 * 1024 * 1024;

// A 32-bit top-down DIB section selected into its own memory context.
class DibSurface {
public:
    // Any step may fail and return early. The members then keep their null defaults, which Ok()
    // reports and the destructor copes with, so callers must check Ok() before touching the bits.
    DibSurface(int width, int height) : mWidth(width), mHeight(height)
    {
        BITMAPINFO info = TopDownBitmapInfo(width, height);
        mDC = CreateCompatibleDC(nullptr);
        if (mDC == nullptr)
            return;
        void* bits = nullptr;
        mBitmap = CreateDIBSection(mDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (mBitmap == nullptr || bits == nullptr)
            return;
        mBits = static_cast<uint32_t*>(bits);
        mOldBitmap = SelectObject(mDC, mBitmap);
    }
    ~DibSurface()
    {
        if (mDC != nullptr) {
            // A bitmap can't be deleted while it is selected into a context, so the old one goes
            // back first.
            if (mOldBitmap != nullptr)
                SelectObject(mDC, mOldBitmap);
            DeleteDC(mDC);
        }
        if (mBitmap != nullptr)
            DeleteObject(mBitmap);
    }
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    bool Ok() const { return mBits != nullptr && mOldBitmap != nullptr; }
    uint32_t* Bits() const { return mBits; }
    size_t Count() const { return static_cast<size_t>(mWidth) * mHeight; }

    void Fill(uint32_t value)
    {
        // GDI batches its calls. Without the flush, pending drawing could land on top of the
        // pixels written here.
        GdiFlush();
        for (size_t i = 0, n = Count(); i < n; ++i)
            mBits[i] = value;
    }

    void DrawText(HFONT font, const std::wstring& text, const Color& color, int x)
    {
        HGDIOBJ oldFont = font != nullptr ? SelectObject(mDC, font) : nullptr;
        SetBkMode(mDC, TRANSPARENT);
        SetTextColor(mDC, RGB(color.mRed & 0xFF, color.mGreen & 0xFF, color.mBlue & 0xFF));
        TextOutW(mDC, x, 0, text.c_str(), static_cast<int>(text.size()));
        if (oldFont != nullptr)
            SelectObject(mDC, oldFont);
        // The bits are read directly afterwards.
        GdiFlush();
    }

private:
    int mWidth;
    int mHeight;
    HDC mDC = nullptr;
    HBITMAP mBitmap = nullptr;
    HGDIOBJ mOldBitmap = nullptr;
    uint32_t* mBits = nullptr;
};

std::unique_ptr<MemoryImage> ImageFromPixels(ZestAppBase* app, const std::vector<uint32_t>& pixels, int w, int h)
{
    std::unique_ptr<MemoryImage> image(new MemoryImage(app));
    image->SetBits(pixels.data(), w, h);
    return image;
}

// Only the colour's RGB reaches GDI.
uint32_t RgbOf(const Color& color)
{
    // Dropping alpha also lets colours that differ only in alpha share one kept rendering.
    return static_cast<uint32_t>(color.ToInt()) & 0xFFFFFFu;
}

}  // namespace

SysFont::SysFont(const std::string& face, int pointSize, bool bold, bool italic, bool underline)
    : mApp(gZestAppBase)
{
    // Points are converted at a fixed 96 dpi, whatever the device: 12 points give 12 * 96 / 72 =
    // 16 pixels.
    CreateFromFace(face, MulDiv(pointSize, 96, 72), bold, italic, underline);
}

SysFont::SysFont(const std::string& face) : mApp(gZestAppBase)
{
    int dpi = 96;
    HDC dc = WindowDC();
    if (dc != nullptr) {
        const int caps = GetDeviceCaps(dc, LOGPIXELSY);
        if (caps > 0)
            dpi = caps;
        ReleaseDC(mApp != nullptr ? mApp->mHWnd : nullptr, dc);
    }
    // MulDiv rounds to nearest: at 96 dpi 8 points are 10.67, so 11 pixels; at 120 dpi 13.33, so
    // 13.
    CreateFromFace(face, MulDiv(8, dpi, 72), false, false, false);
}

SysFont::SysFont(const LOGFONTA* logFont, ZestAppBase* app) : mApp(app)
{
    // Height and ascent are not set on this path; Duplicate copies them over afterwards.
    if (logFont != nullptr)
        mGdiFont = CreateFontIndirectA(logFont);
}

SysFont::~SysFont()
{
    // The font is still selected into the measuring context, so it has to be released there before
    // it can be deleted below.
    if (mMeasureDC != nullptr) {
        if (mMeasureOldFont != nullptr)
            SelectObject(mMeasureDC, mMeasureOldFont);
        DeleteDC(mMeasureDC);
    }
    if (mGdiFont != nullptr)
        DeleteObject(mGdiFont);
}

void SysFont::CreateFromFace(const std::string& face, int pixelHeight, bool bold, bool italic, bool underline)
{
    // A negative height asks GDI for that character height; a positive one would be matched
    // against the cell height, which includes internal leading, and give smaller letters.
    mGdiFont = CreateFontA(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic ? TRUE : FALSE,
                           underline ? TRUE : FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, 0, face.c_str());
    HDC dc = WindowDC();
    if (dc == nullptr)
        return;
    HGDIOBJ old = mGdiFont != nullptr ? SelectObject(dc, mGdiFont) : nullptr;
    TEXTMETRICA metrics;
    if (GetTextMetricsA(dc, &metrics)) {
        mHeight = metrics.tmHeight;
        mAscent = metrics.tmAscent;
    }
    if (old != nullptr)
        SelectObject(dc, old);
    ReleaseDC(mApp != nullptr ? mApp->mHWnd : nullptr, dc);
}

HDC SysFont::WindowDC() const
{
    // With no application the handle is null and GetDC returns the context of the whole screen.
    // ReleaseDC must be given the same handle.
    return GetDC(mApp != nullptr ? mApp->mHWnd : nullptr);
}

HDC SysFont::MeasureDC()
{
    if (mMeasureDC == nullptr) {
        mMeasureDC = CreateCompatibleDC(nullptr);
        // The font is selected just once, when the context is made, so replacing mGdiFont later
        // would leave measurements on the old font.
        if (mMeasureDC != nullptr && mGdiFont != nullptr)
            mMeasureOldFont = SelectObject(mMeasureDC, mGdiFont);
    }
    return mMeasureDC;
}

Font* SysFont::Duplicate()
{
    LOGFONTA logFont;
    const bool described =
        mGdiFont != nullptr && GetObjectA(mGdiFont, sizeof(logFont), &logFont) == sizeof(logFont);
    // Without a font of its own the copy measures and draws as GDI does without one, like this one.
    SysFont* copy = new SysFont(described ? &logFont : nullptr, mApp);
    // Height, ascent and the other metrics.
    static_cast<Font&>(*copy) = *this;
    // The render way is not part of Font, so the assignment above misses it. Kept renderings,
    // width pages and the measuring context are not carried over; the copy builds its own.
    copy->mRenderWay = mRenderWay;
    return copy;
}

int SysFont::StringWidth(const std::wstring& text)
{
    HDC dc = MeasureDC();
    if (dc == nullptr || text.empty())
        return 0;
    // Windows 9x has no working DrawTextExW, but it does implement GetTextExtentPoint32W.
    if (IsWin9x()) {
        SIZE size;
        if (!GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
            return 0;
        return size.cx;
    }
    // DrawTextExW takes a writable buffer.
    std::vector<wchar_t> buffer(text.begin(), text.end());
    buffer.push_back(0);
    RECT rect = {0, 0, 0, 0};
    // DT_CALCRECT measures without drawing and, as the rectangle starts at 0, leaves the width in
    // rect.right. DT_NOPREFIX makes an ampersand count as a character rather than an underline
    // mark.
    DrawTextExW(dc, buffer.data(), static_cast<int>(text.size()), &rect, DT_NOPREFIX | DT_CALCRECT, nullptr);
    return rect.right;
}

bool SysFont::InitAbcCache()
{
    HDC dc = MeasureDC();
    TEXTMETRICW metrics;
    // The wide metrics give the font's real character range; the ANSI ones stop at one byte.
    if (dc == nullptr || !GetTextMetricsW(dc, &metrics) || metrics.tmLastChar < metrics.tmFirstChar) {
        mAbcUnavailable = true;
        return false;
    }
    mFirstChar = metrics.tmFirstChar;
    mLastChar = metrics.tmLastChar;
    mDefaultChar = metrics.tmDefaultChar;
    // One slot per started page: a range of 32 to 600 gives 568 / 256 + 1 = 3 pages. The pages
    // themselves stay null until AbcOf needs them.
    mAbcCache.resize(static_cast<size_t>((mLastChar - mFirstChar) / kAbcPage + 1));
    // Probes one character, since GDI has no ABC widths for fonts that aren't TrueType. The range
    // and page table must be set before this call. A failure is remembered, so CharWidth doesn't
    // try again.
    if (AbcOf(mFirstChar) == nullptr) {
        mAbcCache.clear();
        mAbcUnavailable = true;
        return false;
    }
    return true;
}

const ABC* SysFont::AbcOf(int c)
{
    // The caller must pass c within [mFirstChar, mLastChar]; nothing is checked here. With
    // mFirstChar 32, character 300 has index 268: page 1, which starts at character 288, entry 12.
    const int index = c - mFirstChar;
    std::unique_ptr<ABC[]>& page = mAbcCache[static_cast<size_t>(index / kAbcPage)];
    if (!page) {
        page.reset(new ABC[kAbcPage]);
        // All bits set makes abcB the "not filled" mark. abcA and abcC couldn't serve, as -1 is a
        // valid value for them.
        std::memset(page.get(), 0xFF, sizeof(ABC) * kAbcPage);
        const int start = mFirstChar + index / kAbcPage * kAbcPage;
        const int end = std::min(mLastChar, start + kAbcPage - 1);
        // On failure the entries stay unfilled and are asked for one by one.
        GetCharABCWidthsW(MeasureDC(), static_cast<UINT>(start), static_cast<UINT>(end), page.get());
    }
    ABC* entry = &page[index % kAbcPage];
    if (entry->abcB == static_cast<UINT>(-1)) {
        if (!GetCharABCWidthsW(MeasureDC(), static_cast<UINT>(c), static_cast<UINT>(c), entry)) {
            // Restores the mark in case the failed call wrote part of the entry, so the next
            // request asks GDI again.
            std::memset(entry, 0xFF, sizeof(ABC));
            return nullptr;
        }
    }
    return entry;
}

int SysFont::CharWidth(wchar_t c)
{
    if (IsWin9x() || mAbcUnavailable)
        return Font::CharWidth(c);
    if (mAbcCache.empty() && !InitAbcCache())
        return Font::CharWidth(c);
    int ch = c;
    if (ch < mFirstChar || ch > mLastChar) {
        // Characters outside the font are measured as its default character, which is
        // range-checked too because AbcOf would index out of the table.
        ch = mDefaultChar;
        if (ch < mFirstChar || ch > mLastChar)
            return Font::CharWidth(c);
    }
    const ABC* abc = AbcOf(ch);
    if (abc == nullptr)
        return Font::CharWidth(c);
    // The advance is the sum of all three; abcA and abcC are negative where a glyph overhangs. The
    // cast keeps the sum signed: -1 + 8 + 1 = 8.
    return abc->abcA + static_cast<int>(abc->abcB) + abc->abcC;
}

bool SysFont::UseSubPixel(Image* target) const
{
    // DrawString relies on this type check: it casts the target to MemoryImage without a test of
    // its own whenever the answer is true.
    if (mRenderWay == RENDER_PLAIN || dynamic_cast<MemoryImage*>(target) == nullptr)
        return false;
    if (mRenderWay == RENDER_SUBPIXEL)
        return true;
    LOGFONTA logFont;
    if (mGdiFont != nullptr && GetObjectA(mGdiFont, sizeof(logFont), &logFont) == sizeof(logFont) &&
        logFont.lfQuality > ANTIALIASED_QUALITY)
        return true;
    BOOL smoothing = FALSE;
    UINT type = 0;
    if (!SystemParametersInfoA(SPI_GETFONTSMOOTHING, 0, &smoothing, 0) || !smoothing)
        return false;
    // Type 1 is standard smoothing, 2 is ClearType.
    return SystemParametersInfoA(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0) && type > 1;
}

int SysFont::AverageCharWidth()
{
    if (mAverageCharWidth >= 0)
        return mAverageCharWidth;
    HDC dc = MeasureDC();
    TEXTMETRICW metrics;
    // A failure isn't stored, so the next call tries again.
    if (dc == nullptr || !GetTextMetricsW(dc, &metrics))
        return 0;
    mAverageCharWidth = metrics.tmAveCharWidth;
    return mAverageCharWidth;
}

MemoryImage* SysFont::FindKept(const std::wstring& text, uint32_t rgb, const std::vector<uint32_t>& background)
{
    for (size_t i = mKept.size(); i-- > 0;) {
        const KeptRendering& kept = mKept[i];
        // The background, as large as the image, is compared last. The height test rejects images
        // made before mHeight changed.
        if (kept.mColor == rgb && kept.mText == text && kept.mImage->GetHeight() == mHeight &&
            kept.mBackground == background) {
            if (i + 1 != mKept.size())
                std::rotate(mKept.begin() + i, mKept.begin() + i + 1, mKept.end());
            return mKept.back().mImage.get();
        }
    }
    return nullptr;
}

MemoryImage* SysFont::Keep(KeptRendering rendering)
{
    // Drops the least recently drawn entry along with its image, so a returned pointer is good
    // only until later calls push it out.
    if (mKept.size() >= kKeptRenderings)
        mKept.erase(mKept.begin());
    mKept.push_back(std::move(rendering));
    return mKept.back().mImage.get();
}

void SysFont::DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color, const Rect&)
{
    Image* target = g != nullptr ? g->GetDestImage() : nullptr;
    if (target == nullptr || target == Graphics::GetNullImage() || text.empty())
        return;
    // Room on both sides for glyphs that reach outside their advance width. With an average of 6
    // the margin is 18, a text 50 wide gets an 86 wide image, and drawing at x - 18 puts the text
    // back at x.
    const int margin = 3 * AverageCharWidth();
    const bool subPixel = UseSubPixel(target);
    if (!subPixel) {
        // A plain rendering doesn't depend on the target, so it can be found before the text is
        // measured. The sub-pixel lookup needs the target's pixels and happens in RenderSubPixel.
        MemoryImage* kept = FindKept(text, RgbOf(color), {});
        if (kept != nullptr) {
            g->DrawImage(kept, x - margin, y - mAscent);
            return;
        }
    }
    const int w = StringWidth(text) + 2 * margin;
    const int h = mHeight;
    // Widened to 64 bits before multiplying, so a very long text can't overflow past the limit.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxRenderPixels)
        return;

    MemoryImage* image = nullptr;
    if (subPixel) {
        MemoryImage* memory = static_cast<MemoryImage*>(target);
        // Placed where the drawing context's DrawImage will put the result.
        const int left = static_cast<int>(static_cast<float>(x - margin) + g->GetTransX());
        const int top = static_cast<int>(static_cast<float>(y - mAscent) + g->GetTransY());
        if (left >= memory->GetWidth() || left + w < 0)
            return;
        image = RenderSubPixel(text, color, w, h, margin, memory, left, top);
    } else {
        image = RenderPlain(text, color, w, h, margin);
    }
    if (image != nullptr)
        g->DrawImage(image, x - margin, y - mAscent);
}

MemoryImage* SysFont::RenderPlain(const std::wstring& text, const Color& color, int w, int h, int margin)
{
    // With coverage a and colour c, black gives k = c * a / 255 and white gives w = k + 255 - a.
    // So a = k - w + 255 and c = k * 255 / a.
    DibSurface white(w, h);
    DibSurface black(w, h);
    if (!white.Ok() || !black.Ok())
        return nullptr;
    white.Fill(0x00FFFFFF);
    black.Fill(0);
    white.DrawText(mGdiFont, text, color, margin);
    black.DrawText(mGdiFont, text, color, margin);

    const size_t count = white.Count();
    std::vector<uint32_t> out(count);
    const uint32_t* wBits = white.Bits();
    const uint32_t* kBits = black.Bits();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t wp = wBits[i] & 0xFFFFFF;
        const uint32_t kp = kBits[i] & 0xFFFFFF;
        // The same result over both backgrounds means nothing shows through: fully opaque.
        if (wp == kp) {
            out[i] = wp | 0xFF000000u;
            continue;
        }
        if (wp == 0xFFFFFF && kp == 0) {
            out[i] = 0;
            continue;
        }
        int alpha = 255;
        uint32_t value = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int wc = static_cast<int>((wp >> shift) & 0xFF);
            const int kc = static_cast<int>((kp >> shift) & 0xFF);
            // For colour 200 at coverage 128, k is 100 and w is 227: a = 100 - 227 + 255 = 128,
            // and the colour comes back as 100 * 255 / 128 = 199, one off through rounding.
            const int a = kc - wc + 255;
            int v = a > 0 ? kc * 255 / a : 0;
            if (v > 255)
                v = 255;
            value |= static_cast<uint32_t>(v) << shift;
            // An image pixel has one alpha for three channels; the smallest coverage is taken.
            if (a < alpha)
                alpha = a;
        }
        if (alpha < 0)
            alpha = 0;
        out[i] = value | (static_cast<uint32_t>(alpha) << 24);
    }
    return Keep({text, RgbOf(color), {}, ImageFromPixels(mApp, out, w, h)});
}

MemoryImage* SysFont::RenderSubPixel(const std::wstring& text, const Color& color, int w, int h, int margin,
                                     MemoryImage* target, int left, int top)
{
    const uint32_t* targetBits = target->GetBits();
    const int tw = target->GetWidth();
    const int th = target->GetHeight();
    // GDI may still be drawing into the target.
    GdiFlush();
    // Parts of the rectangle that lie outside the target stay 0.
    std::vector<uint32_t> background(static_cast<size_t>(w) * h, 0);
    for (int row = 0; row < h; ++row) {
        const int ty = top + row;
        if (targetBits == nullptr || ty < 0 || ty >= th)
            continue;
        // Clips to the target's columns: with left at -5 copying starts at column 5, which is
        // target column 0.
        for (int col = std::max(0, -left); col < w && left + col < tw; ++col)
            background[static_cast<size_t>(row) * w + col] = targetBits[static_cast<size_t>(ty) * tw + left + col];
    }
    if (MemoryImage* kept = FindKept(text, RgbOf(color), background))
        return kept;

    DibSurface over(w, h);
    DibSurface inverted(w, h);
    if (!over.Ok() || !inverted.Ok())
        return nullptr;
    uint32_t* a = over.Bits();
    uint32_t* b = inverted.Bits();
    const size_t count = over.Count();
    for (size_t i = 0; i < count; ++i) {
        a[i] = background[i];
        // The second surface starts as the exact inverse, so a pixel GDI leaves alone remains the
        // inverse of its partner. One surface wouldn't do: black text on a black target changes
        // nothing there, but shows on the white inverse.
        b[i] = background[i] ^ 0xFFFFFFu;
    }
    over.DrawText(mGdiFont, text, color, margin);
    inverted.DrawText(mGdiFont, text, color, margin);

    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const bool touched = (a[i] ^ 0xFFFFFFu) != b[i];
        // Touched pixels already contain the blended target, so they replace it opaquely; the
        // others keep the target's own alpha. This ties the image to that background, which is why
        // it is kept as part of the key.
        const uint32_t alpha = touched ? 0xFFu : (background[i] >> 24);
        out[i] = (a[i] & 0xFFFFFF) | (alpha << 24);
    }
    return Keep({text, RgbOf(color), std::move(background), ImageFromPixels(mApp, out, w, h)});
}

}  // namespace Zest
