// The image font: layer selection, scaled layer images, measuring and drawing.
#include "framework/image_font.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "framework/framework_util.h"
#include "framework/image_manager.h"
#include "framework/memory_image.h"

namespace Zest {

namespace {

// Rounds half away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The extra 0.001 lets a
// value that floating-point error left just under a half still round outward.
int Nearest(double v)
{
    return v >= 0 ? static_cast<int>(v + 0.501) : static_cast<int>(v - 0.501);
}

// Knots of the alpha-correction curves: the corrected alpha at 60, 120 and 250 for levels 0, 3, 6
// and 7; the levels between are interpolated and each curve runs straight between its knots.
const int kKnotX[5] = {0, 60, 120, 250, 255};

struct Palettes {
    uint32_t table[8][256];
    Palettes()
    {
        // Each row belongs to the level at the same index of kGivenLevel, and its columns are the
        // corrected alphas at kKnotX 60, 120 and 250.
        static const double kGiven[4][3] = {{9, 21, 200}, {30, 63, 221}, {52, 105, 242}, {60, 120, 250}};
        static const int kGivenLevel[4] = {0, 3, 6, 7};
        for (int level = 0; level < 8; ++level) {
            int g = 0;
            // Stops at the given level below this one. Level 4 ends with g = 1 and t = (4 - 3) /
            // (6 - 3) = 1/3, so its first knot is 30 + (52 - 30) / 3 = 37.33. A given level such
            // as 3 keeps g one row lower and reaches its own row with t = 1.
            while (g < 3 && kGivenLevel[g + 1] < level)
                ++g;
            const double t = level <= kGivenLevel[g] ? 0.0
                                                     : double(level - kGivenLevel[g]) /
                                                           (kGivenLevel[g + 1] - kGivenLevel[g]);
            double knotY[5] = {0, 0, 0, 0, 255};
            for (int k = 0; k < 3; ++k)
                knotY[k + 1] = kGiven[g][k] + (g < 3 ? (kGiven[g + 1][k] - kGiven[g][k]) * t : 0.0);
            for (int a = 0; a < 256; ++a) {
                int s = 0;
                while (s < 3 && a > kKnotX[s + 1])
                    ++s;
                const double f = double(a - kKnotX[s]) / (kKnotX[s + 1] - kKnotX[s]);
                // At level 0 an alpha of 90 lies halfway between 60 and 120, giving 9 + (21 - 9) *
                // 0.5 = 15. Level 7 copies the alpha directly, so no rounding can disturb it.
                int out = level == 7 ? a : Nearest(knotY[s] + (knotY[s + 1] - knotY[s]) * f);
                out = std::max(0, std::min(255, out));
                table[level][a] = (uint32_t(out) << 24) | 0xFFFFFF;
            }
        }
    }
};

// Every image-font draw shares these; the font lock guards them.
struct GlyphEntry {
    // Points into the drawing font's mActiveLayers, so an entry is good only until those layers
    // are rebuilt; DrawStringEx() fills and uses its entries within one call.
    const ActiveFontLayer* active;
    int x;
    int y;
    Rect src;
    int drawMode;
    Color color;
    bool alphaCorrection;
    // Index in gGlyphs of the next entry in the same bucket; -1 ends the chain.
    int next;
};

// Limits queued glyphs per draw, counted once per character and active layer: with two layers,
// 2048 characters fill the queue.
const int kMaxGlyphs = 4096;
const int kBuckets = 256;
GlyphEntry gGlyphs[kMaxGlyphs];
// Each bucket is a chain through GlyphEntry::next. The tail index allows appending without a walk,
// and -1 in both marks an empty bucket.
int gBucketHead[kBuckets];
int gBucketTail[kBuckets];

CriticalSection& FontLock()
{
    // Being local, the lock is built on first use, so it does not depend on the order in which
    // other files' globals are initialised.
    static CriticalSection lock;
    return lock;
}

const int kMaxScaledWidth = 1 << 24;

int ScaledExtent(double extent)
{
    // The range test comes before the cast because converting an out-of-range double to int is
    // undefined. Zero, negative, NaN and anything from 65536 up become 0, which later code treats
    // as nothing to draw.
    return extent > 0 && extent < 65536 ? static_cast<int>(extent) : 0;
}

// Multiplier 128, colour 200 and addend 20 give 25600 / 255 = 100, plus 20 = 120. A multiplier of
// 255 with an addend of 0 leaves the colour unchanged.
int Channel(int mult, int color, int add) { return std::min(255, mult * color / 255 + add); }

// Switches a white alpha-indexed image to the palette of the level (7 keeps the alpha as it is).
void ApplyAlphaPalette(MemoryImage* image, int level)
{
    if (image == nullptr || !image->IsPalettized())
        return;
    const uint32_t* current = image->GetPalette();
    const uint32_t* wanted = AlphaCorrectionPalette(level);
    // Entry 254 alone tells the levels apart: for levels 0 to 7 its alpha is 244, 245, 247, 248,
    // 250, 251, 252 and 254. Entries 0 and 255 would not do, being equal in all eight tables.
    // Changing the knots must keep these values distinct.
    if (current[254] == wanted[254])
        return;
    // Only alpha indices may take another level: the indices of any other palette would be garbled.
    bool alphaIndexed = false;
    for (int other = 0; other < 8 && !alphaIndexed; ++other)
        alphaIndexed = std::memcmp(current, AlphaCorrectionPalette(other), 256 * sizeof(uint32_t)) == 0;
    if (alphaIndexed)
        image->ReplacePalette(wanted);
}

}  // namespace

const uint32_t* AlphaCorrectionPalette(int level)
{
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned pointer.
    static const Palettes palettes;
    return palettes.table[std::max(0, std::min(7, level))];
}

int AlphaCorrectionLevel(const Color& color)
{
    // The weights are about 0.11, 0.59 and 0.30 in 1/65536 units and add up to 65534, so the sum
    // stays below 2^24 and the shift leaves 0 to 7. White gives 16711170 >> 21 = 7, pure green 4,
    // pure red 2 and black 0.
    return static_cast<int>((uint32_t(color.mBlue & 0xFF) * 7208 + uint32_t(color.mGreen & 0xFF) * 38666 +
                             uint32_t(color.mRed & 0xFF) * 19660) >> 21);
}

// ---- ImageFont --------------------------------------------------------------

ImageFont::ImageFont(ZestAppBase* app, const std::string& fileName)
{
    mFontData = new FontData();
    // The count starts at 0, so this takes the font's own reference, which the destructor gives
    // back through Release().
    mFontData->AddRef();
    mFontData->mApp = app;
    if (!fileName.empty())
        mFontData->LoadFontDescriptor(fileName, app);
    mPointSize = mFontData->mDefaultPointSize;
    mScale = 1.0;
    // Called from a constructor, this runs ImageFont's own version even when a derived class
    // overrides it. With no descriptor loaded it returns at once, yet mPrepared is still set; font
    // data filled in later is not picked up until mPrepared is cleared or the layers are prepared
    // explicitly.
    PrepareActiveLayers();
    mPrepared = true;
}

ImageFont::ImageFont(const ImageFont& other)
    : Font(other),
      mFontData(other.mFontData),
      mPointSize(other.mPointSize),
      mTags(other.mTags),
      mIgnoreTags(other.mIgnoreTags),
      mPrepared(other.mPrepared),
      mPreparedRepackCount(other.mPreparedRepackCount),
      mScale(other.mScale),
      mWhitenScaled(other.mWhitenScaled)
{
    mFontData->AddRef();
    // The copied layers share their scaled images through mScaledOwned. A copy of an unprepared
    // font starts with no layers and builds them on first measuring or drawing.
    if (mPrepared)
        mActiveLayers = other.mActiveLayers;
}

ImageFont::~ImageFont()
{
    // Active layers hold raw pointers to layers owned by the font data, so they go before the
    // reference that keeps that data alive.
    mActiveLayers.clear();
    mFontData->Release();
}

Font* ImageFont::Duplicate() { return new ImageFont(*this); }

void ImageFont::SetPointSize(int size)
{
    // Only marks the layers stale. The ascent, height and line spacing keep their old values until
    // EnsurePrepared() next rebuilds them.
    mPointSize = size;
    mPrepared = false;
}

void ImageFont::SetScale(double scale)
{
    mScale = scale;
    mPrepared = false;
}

int ImageFont::GetDefaultPointSize() { return mFontData->mDefaultPointSize; }

bool ImageFont::HasTag(const std::string& tag)
{
    // Tags are stored upper-cased by AddTag(), so upper-casing the argument makes the look-up
    // ignore case.
    return std::find(mTags.begin(), mTags.end(), ToUpper(tag)) != mTags.end();
}

bool ImageFont::AddTag(const std::string& tag)
{
    if (HasTag(tag))
        return false;
    mTags.push_back(ToUpper(tag));
    mPrepared = false;
    return true;
}

bool ImageFont::RemoveTag(const std::string& tag)
{
    auto it = std::find(mTags.begin(), mTags.end(), ToUpper(tag));
    if (it == mTags.end())
        return false;
    mTags.erase(it);
    mPrepared = false;
    return true;
}

std::wstring ImageFont::GetDefine(const std::wstring& name)
{
    DataElement* define = mFontData->FindDefine(name);
    return define != nullptr ? mFontData->ValueToDisplayText(define) : std::wstring();
}

void ImageFont::EnsurePrepared()
{
    // Another font's re-pack rewrites the shared glyph rectangles and image under this one.
    if (!mPrepared || mPreparedRepackCount != mFontData->mRepackCount)
        PrepareActiveLayers();
    mPrepared = true;
}

double ImageFont::LayerFactor(const FontLayer& layer) const
{
    // A layer with point size 0 has no size of its own and follows only mScale. A 12-point layer
    // in an 18-point font at scale 1 gives 1.5. This must agree with the r that
    // PrepareActiveLayers() passes to ScaleLayer(), or glyph images and their spacing drift apart.
    return layer.mPointSize != 0 ? mPointSize * mScale / layer.mPointSize : mScale;
}

void ImageFont::PrepareActiveLayers()
{
    if (!mFontData->mLoaded)
        return;
    mActiveLayers.clear();
    mAscent = mAscentPadding = mHeight = mLineSpacingOffset = 0;
    bool first = true;
    for (const auto& owned : mFontData->mLayers) {
        FontLayer& layer = *owned;
        // Both ends of the range are inclusive, and a maximum of -1 leaves it open at the top.
        if (mPointSize < layer.mPointRangeMin || (layer.mPointRangeMax < mPointSize && layer.mPointRangeMax != -1))
            continue;
        bool matches = true;
        if (!mIgnoreTags) {
            // A layer needs all of its required tags among the font's tags and none of the font's
            // tags on its exclude list; mIgnoreTags skips both tests.
            for (const std::string& tag : layer.mRequireTags)
                matches = matches && std::find(mTags.begin(), mTags.end(), tag) != mTags.end();
            for (const std::string& tag : mTags)
                matches = matches && std::find(layer.mExcludeTags.begin(), layer.mExcludeTags.end(), tag) ==
                                         layer.mExcludeTags.end();
        }
        if (matches) {
            mActiveLayers.emplace_back();
            ActiveFontLayer& active = mActiveLayers.back();
            active.mLayer = &layer;
            active.mWhiteImage = layer.mWhiteImage;
            double r = 1.0;
            if (mScale != 1.0 || (layer.mPointSize != 0 && layer.mPointSize != mPointSize)) {
                double s = mScale, base = 1.0;
                if (layer.mPointSize != 0) {
                    base = layer.mPointSize;
                    s = mPointSize * mScale;
                }
                r = s / base;
                ScaleLayer(active, r);
            } else {
                if (layer.mImage.mUnsharedImage != nullptr)
                    active.mScaledImage.SetImage(layer.mImage.mUnsharedImage);  // the layer keeps it
                else
                    active.mScaledImage.Assign(layer.mImage);
                // These are copies, so a later re-pack by another font leaves them outdated; the
                // re-pack count is what reveals that.
                for (const auto& glyph : layer.mGlyphs)
                    active.mGlyphRects[glyph.first] = glyph.second.mGlyphRect;
            }
            mAscent = std::max(mAscent, Nearest(layer.mAscent * r));
            // A layer without an explicit height falls back on the height of its image map.
            const int h = layer.mHeight != 0 ? layer.mHeight : layer.mImageMapHeight;
            mHeight = std::max(mHeight, Nearest(h * r));
            const int padding = Nearest(layer.mAscentPadding * r);
            const int spacing = Nearest(layer.mLineSpacingOffset * r);
            mAscentPadding = first ? padding : std::min(mAscentPadding, padding);
            mLineSpacingOffset = first ? spacing : std::max(mLineSpacingOffset, spacing);
        }
        first = false;
    }
    // Taken after the loop because ScaleLayer() may have raised the count meanwhile; an earlier
    // reading would force a needless rebuild at the next EnsurePrepared().
    mPreparedRepackCount = mFontData->mRepackCount;
}

// Works in two stages: it may first rewrite the layer's own image and glyph data, which all fonts
// on this font data share, and then draws a scaled row of glyphs that belongs to this active
// layer.
void ImageFont::ScaleLayer(ActiveFontLayer& active, double r)
{
    FontLayer& layer = *active.mLayer;
    MemoryImage* source = layer.mImage.GetMemoryImage();

    // Glyphs of unequal vertical extent are first re-packed into one strip of common height.
    // Extents are 64-bit: offsets come from the font file and may sit near the ends of int.
    int64_t top = 0, bottom = 0;
    bool repack = false;
    int64_t stripWidth = 0;
    for (const auto& glyph : layer.mGlyphs) {
        const FontCharData& d = glyph.second;
        const int64_t glyphTop = d.mOffset.mY;
        const int64_t glyphBottom = glyphTop + std::max(0, d.mGlyphRect.mHeight);
        top = std::min(top, glyphTop);
        bottom = std::max(bottom, glyphBottom);
        if (glyphTop != top || glyphBottom != bottom)
            repack = true;
        stripWidth += int64_t(std::max(0, d.mGlyphRect.mWidth)) + 2;
    }
    const int64_t stripHeight = bottom - top;
    // The size check also protects the casts to int below. If the strip is refused, the glyphs are
    // scaled from the image as it stands.
    if (repack && source != nullptr && ImageLib::IsAcceptableSize(stripWidth, stripHeight)) {
        MemoryImage* strip = new MemoryImage(mFontData->mApp);
        strip->Create(static_cast<int>(stripWidth), static_cast<int>(stripHeight));
        uint32_t* bits = strip->GetBits();
        const size_t stripPixels = bits != nullptr ? size_t(stripWidth) * size_t(stripHeight) : 0;
        int64_t x = 0;
        for (auto& glyph : layer.mGlyphs) {
            FontCharData& d = glyph.second;
            // Taken by value because the glyph's rectangle is overwritten below while the old
            // width is still needed to advance x.
            const Rect g = d.mGlyphRect;
            const int64_t dy = d.mOffset.mY - top;
            // One blank column each side, so that stretching does not bleed between glyphs.
            for (int row = 0; row < g.mHeight; ++row) {
                for (int col = 0; col < g.mWidth; ++col) {
                    // The 1 skips the left blank column. Glyphs 5 and 7 wide make a strip of 16
                    // columns, with the second glyph's cell at x = 7 and its pixels from column 8.
                    const int64_t at = (dy + row) * stripWidth + x + 1 + col;
                    if (at >= 0 && uint64_t(at) < stripPixels)
                        bits[at] = source->GetPixel(g.mX + col, g.mY + row);
                }
            }
            // The cell now includes both blank columns and the full strip height. With the offset
            // set to top, every glyph spans the same extent, so scaling this layer again does not
            // re-pack it.
            d.mGlyphRect = Rect(static_cast<int>(x), 0, std::max(0, g.mWidth) + 2, static_cast<int>(stripHeight));
            // Moves the glyph one pixel left to make up for the blank column, so its pixels land
            // where they did before. The test avoids overflow at INT_MIN.
            d.mOffset.mX = d.mOffset.mX > INT_MIN ? d.mOffset.mX - 1 : INT_MIN;
            d.mOffset.mY = static_cast<int>(top);
            x += int64_t(std::max(0, g.mWidth)) + 2;
        }
        strip->BitsChanged();
        if (layer.mWhiteImage)
            MakeAlphaIndexedImage(strip);
        layer.mImage.SetImage(strip);
        layer.mImage.mOwnsUnsharedImage = true;
        ++mFontData->mRepackCount;
        // The glyph rectangles now refer to the strip, so the scaling below must read from it and
        // not from the earlier image.
        source = strip;
    }

    int runX = 0, maxH = 0;
    for (const auto& glyph : layer.mGlyphs) {
        const FontCharData& d = glyph.second;
        const double x0 = std::floor(d.mOffset.mX * r);
        // The sum is made in double because offset plus width could overflow int. Flooring the
        // start and ceiling the end covers partial pixels: offset 2 and width 10 at 1.5 run from 3
        // to 18, and w becomes 14.
        const double x1 = std::ceil((double(d.mOffset.mX) + d.mGlyphRect.mWidth) * r);
        const double y0 = std::floor(d.mOffset.mY * r);
        const double y1 = std::ceil((double(d.mOffset.mY) + d.mGlyphRect.mHeight) * r);
        // A glyph scaled beyond any image that could hold it is left out.
        const int w = ScaledExtent(x1 - x0 - 1);
        const int h = ScaledExtent(y1 - y0 - 1);
        // Glyphs are visited in character order, so this one and all higher characters get no
        // place in the row. The look-up in the drawing loop then gives them a default rectangle.
        if (int64_t(runX) + w > kMaxScaledWidth)
            break;
        active.mGlyphRects[glyph.first] = Rect(runX, 0, w, h);
        runX += w;
        maxH = std::max(maxH, h);
    }
    std::shared_ptr<MemoryImage> scaled(new MemoryImage(mFontData->mApp));
    if (source != nullptr && ImageLib::IsAcceptableSize(runX, maxH)) {
        scaled->Create(runX, maxH);
        Graphics g(scaled.get());
        for (const auto& glyph : layer.mGlyphs) {
            const Rect& dest = active.mGlyphRects[glyph.first];
            if (dest.mWidth > 0 && dest.mHeight > 0 && !glyph.second.mGlyphRect.IsEmpty())
                g.DrawImage(source, dest, glyph.second.mGlyphRect);
        }
        // Stretching can mix colour into edge pixels; this forces red, green and blue to white and
        // leaves the alpha as it was.
        if (mWhitenScaled) {
            uint32_t* bits = scaled->GetBits();
            for (size_t i = 0; bits != nullptr && i < size_t(runX) * maxH; ++i)
                bits[i] |= 0xFFFFFF;
            scaled->BitsChanged();
        }
        // A white layer keeps alpha indices, so that alpha correction can swap its palette.
        if (active.mWhiteImage)
            MakeAlphaIndexedImage(scaled.get());
        else
            scaled->Palettize();
    }
    // The shared pointer keeps the image alive while mScaledImage merely refers to it, so the two
    // must be set together.
    active.mScaledOwned = scaled;
    active.mScaledImage.SetImage(scaled.get());
}

int ImageFont::CharWidthKern(wchar_t c, wchar_t prev)
{
    EnsurePrepared();
    const auto& charMap = mFontData->mCharMap;
    auto mapped = charMap.find(c);
    if (mapped != charMap.end())
        c = mapped->second;
    // A previous character of 0 means the start of a string: neither layer spacing nor kerning
    // applies.
    if (prev != 0) {
        mapped = charMap.find(prev);
        if (mapped != charMap.end())
            prev = mapped->second;
    }
    int result = 0;
    for (const ActiveFontLayer& active : mActiveLayers) {
        const FontLayer& layer = *active.mLayer;
        const double q = LayerFactor(layer);
        const FontCharData* d = layer.FindCharData(c);
        const int width = d != nullptr ? Nearest(d->mWidth * q) : 0;
        int extra = 0;
        if (prev != 0) {
            extra = layer.mSpacing;
            const FontCharData* p = layer.FindCharData(prev);
            if (p != nullptr) {
                // Kerning is kept with the first character of a pair, keyed by the second, both
                // after character mapping. It is scaled and cut toward zero, while the layer
                // spacing is added unscaled: width 10, spacing 1 and kerning -3 at 1.5 give 15 + 1
                // - 4 = 12.
                auto kern = p->mKerning.find(c);
                if (kern != p->mKerning.end())
                    extra += static_cast<int>(kern->second * q);
            }
        }
        // The widest layer decides. Starting from 0 means strong negative kerning cannot make a
        // character's advance negative.
        result = std::max(result, width + extra);
    }
    return result;
}

int ImageFont::CharWidth(wchar_t c) { return CharWidthKern(c, 0); }

int ImageFont::StringWidth(const std::wstring& text)
{
    int width = 0;
    wchar_t prev = 0;
    for (wchar_t c : text) {
        // The unmapped character is passed on as prev, since CharWidthKern() maps both of its
        // arguments itself.
        width += CharWidthKern(c, prev);
        prev = c;
    }
    return width;
}

void ImageFont::DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color,
                           const Rect& clipRect)
{
    DrawStringEx(g, x, y, text, color, clipRect, nullptr, nullptr);
}

void ImageFont::DrawStringEx(Graphics* g, int x, int y, const std::wstring& text, const Color& color, const Rect&,
                             std::vector<Rect>* rects, int* width)
{
    // Held for the whole call because the queue and buckets are shared by all fonts. Glyphs are
    // first queued for the entire string and then drawn bucket by bucket, so a lower order lies
    // beneath a higher one even across neighbouring characters.
    AutoCrit lock(FontLock());
    for (int b = 0; b < kBuckets; ++b)
        gBucketHead[b] = gBucketTail[b] = -1;
    // Both outputs are reset before the early return, so a missing context or unloaded font yields
    // no rectangles and a width of 0.
    if (rects != nullptr)
        rects->clear();
    if (width != nullptr)
        *width = 0;
    if (g == nullptr || !mFontData->mLoaded)
        return;
    EnsurePrepared();
    const bool tint = g->GetTintImages();
    g->SetTintImages(true);

    const auto& charMap = mFontData->mCharMap;
    auto mapChar = [&charMap](wchar_t c) {
        auto it = charMap.find(c);
        return it != charMap.end() ? it->second : c;
    };
    int used = 0;
    int pen = x;
    const size_t length = text.size();
    for (size_t j = 0; j < length && used < kMaxGlyphs; ++j) {
        const wchar_t c = mapChar(text[j]);
        const wchar_t next = j + 1 < length ? mapChar(text[j + 1]) : 0;
        int nextPen = pen;
        for (const ActiveFontLayer& active : mActiveLayers) {
            if (used >= kMaxGlyphs)
                break;
            const FontLayer& layer = *active.mLayer;
            // A character unknown to the layer uses this empty entry: it has no width and draws
            // nothing, but it still takes a queue slot, adds a rectangle to rects and receives the
            // layer spacing.
            static const FontCharData kNone;
            const FontCharData* found = layer.FindCharData(c);
            const FontCharData& d = found != nullptr ? *found : kNone;
            int kernEntry = 0;
            if (next != 0) {
                auto kern = d.mKerning.find(next);
                if (kern != d.mKerning.end())
                    kernEntry = kern->second;
            }
            const double q = LayerFactor(layer);
            int drawX, drawY, advance, kern;
            if (q != 1.0) {
                // Floor keeps rounding in one direction for negative offsets too: -3 at 1.5 goes
                // to -5, where a plain cast would give -4.
                drawX = pen + static_cast<int>(std::floor(q * (layer.mOffset.mX + d.mOffset.mX)));
                // The y argument is the line the ascent is measured up from. With ascent 10,
                // character offset 3 and no layer offset, the glyph's top is at y - 7 unscaled,
                // and at y - 10 for a factor of 1.5.
                drawY = y - static_cast<int>(std::floor(q * (layer.mAscent - layer.mOffset.mY - d.mOffset.mY)));
                advance = static_cast<int>(d.mWidth * q);
                kern = next != 0 ? layer.mSpacing + static_cast<int>(kernEntry * q) : 0;
            } else {
                drawX = pen + layer.mOffset.mX + d.mOffset.mX;
                drawY = y + layer.mOffset.mY + d.mOffset.mY - layer.mAscent;
                advance = d.mWidth;
                kern = next != 0 ? layer.mSpacing + kernEntry : 0;
            }
            const Color tinted(Channel(layer.mColorMult.mRed, color.mRed, layer.mColorAdd.mRed),
                               Channel(layer.mColorMult.mGreen, color.mGreen, layer.mColorAdd.mGreen),
                               Channel(layer.mColorMult.mBlue, color.mBlue, layer.mColorAdd.mBlue),
                               Channel(layer.mColorMult.mAlpha, color.mAlpha, layer.mColorAdd.mAlpha));
            // Combined orders -128 to 127 map to buckets 0 to 255, and anything beyond lands in
            // the nearest end bucket. The default order 0 goes to bucket 128.
            const int bucket = std::max(0, std::min(kBuckets - 1, d.mOrder + layer.mBaseOrder + 128));
            auto rect = active.mGlyphRects.find(c);
            // Slots still hold glyphs of earlier strings, so each field has to be set, next
            // included.
            GlyphEntry& entry = gGlyphs[used];
            entry.active = &active;
            entry.x = drawX;
            entry.y = drawY;
            entry.src = rect != active.mGlyphRects.end() ? rect->second : Rect();
            entry.drawMode = layer.mDrawMode;
            entry.color = tinted;
            entry.alphaCorrection = layer.mAlphaCorrection;
            entry.next = -1;
            // Appending at the tail keeps glyphs of equal order in text order, and in layer order
            // within a character.
            if (gBucketTail[bucket] < 0)
                gBucketHead[bucket] = used;
            else
                gGlyphs[gBucketTail[bucket]].next = used;
            gBucketTail[bucket] = used;
            ++used;
            if (rects != nullptr)
                rects->push_back(Rect(drawX, drawY, entry.src.mWidth, entry.src.mHeight));
            // All layers of a character start at the same pen position and the widest advance
            // wins. As nextPen begins at pen, the pen never moves left.
            nextPen = std::max(nextPen, pen + advance + kern);
        }
        pen = nextPen;
    }
    if (width != nullptr)
        *width = pen - x;

    const Color saved = g->GetColor();
    for (int b = 0; b < kBuckets; ++b) {
        for (int i = gBucketHead[b]; i >= 0; i = gGlyphs[i].next) {
            const GlyphEntry& entry = gGlyphs[i];
            MemoryImage* image = entry.active->mScaledImage.GetMemoryImage();
            if (image == nullptr || entry.src.IsEmpty())
                continue;
            // The palette belongs to an image that other glyphs and copies of the font also draw
            // from, so it is set before each draw. Layers without correction ask for level 7 to
            // undo whatever level was left there.
            if (entry.active->mWhiteImage)
                ApplyAlphaPalette(image, entry.alphaCorrection ? AlphaCorrectionLevel(entry.color) : 7);
            // Saved for each glyph so that one layer's draw mode does not carry over to a layer
            // whose mode is -1.
            const int mode = g->GetDrawMode();
            if (entry.drawMode != -1)
                g->SetDrawMode(entry.drawMode);
            g->SetColor(entry.color);
            g->DrawImage(image, entry.x, entry.y, entry.src);
            g->SetDrawMode(mode);
        }
    }
    g->SetColor(saved);
    g->SetTintImages(tint);
}

}  // namespace Zest
