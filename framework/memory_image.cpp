/*
 * Holds an image either as 32-bit ARGB words or as a 256-entry palette with index bytes, and draws
 * into it in software. GetBits makes the word buffer on first need and expands a palette into it,
 * so a draw that reaches a renderer leaves the image in word form. Code that writes pixels must
 * then call BitsChanged, which marks the alpha analysis stale and drops the caches that the native
 * and run-length getters build on demand. CommitBits redoes the analysis unless SetImageMode has
 * fixed it.
 */
#include "framework/memory_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/blit.h"
#include "framework/transform_blit.h"

namespace Zest {

namespace {

// Largest pixel count a 32-bit process can hold as one buffer (with the slack word), checked in
// 64 bits before anything is allocated.
constexpr int64_t kMaxPixels = (int64_t(1) << 29) - 1;

// The product is taken in 64 bits because 65536 × 65536 would wrap to 0 in 32 bits and pass. A
// size of 0 is valid.
bool ValidSize(int width, int height)
{
    return width >= 0 && height >= 0 && int64_t(width) * height <= kMaxPixels;
}

// Scales each channel by alpha, then fits it to its mask. Both steps divide by 256 and drop the
// fraction, so opaque white loses two levels: 255 × 255 >> 8 is 254, and 254 × 255 >> 8 is 253
// (0xFD). The alpha byte is kept unchanged.
uint32_t Premultiply(uint32_t argb, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    const uint64_t a = argb >> 24;
    auto channel = [a](uint64_t c, uint64_t mask) -> uint32_t {
        return static_cast<uint32_t>(((((c * a) >> 8) * mask) >> 8) & mask);
    };
    return (argb & 0xFF000000u) | channel((argb >> 16) & 0xFF, redMask) | channel((argb >> 8) & 0xFF, greenMask) |
           channel(argb & 0xFF, blueMask);
}

int AlphaClass(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    return a == 0 ? 0 : (a == 255 ? 1 : 2);
}

// Bytes counting down to the end of each run of equal class along a row, capped at 255.
template <typename ClassOf>
void BuildRuns(uint8_t* out, int width, int height, ClassOf classOf)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * width;
        int run = 0;
        // Matches no class, so the rightmost pixel of each row starts a run of 1 and no run
        // crosses rows.
        int last = -1;
        // Going right to left, each count follows from its right neighbour in one pass: classes 0
        // 0 1 1 1 2 give 2 1 3 2 1 1.
        for (int x = width - 1; x >= 0; --x) {
            const int c = classOf(static_cast<size_t>(y) * width + x);
            run = (c == last) ? run + 1 : 1;
            last = c;
            row[x] = static_cast<uint8_t>(std::min(run, 255));
        }
    }
}

}  // namespace

MemoryImage::MemoryImage(ZestAppBase* app) : mApp(app) {}

// Virtual calls in a destructor stop at this class, so a derived FreeBits does not run here. A
// derived image whose buffer did not come from new[] must release it and null mBits in its own
// destructor.
MemoryImage::~MemoryImage()
{
    DeleteDerivedData();
    MemoryImage::FreeBits();
    FreePalette();
}

void MemoryImage::FreeBits()
{
    delete[] mBits;
    mBits = nullptr;
}

void MemoryImage::FreePalette()
{
    delete[] mColorTable;
    mColorTable = nullptr;
    delete[] mColorIndices;
    mColorIndices = nullptr;
}

void MemoryImage::DeleteDerivedData()
{
    MemoryImage::DeleteNativeData();
    delete[] mRLAlphaData;
    mRLAlphaData = nullptr;
}

// Drops what depends on the channel masks. The alpha runs stay, since they come from straight
// alpha.
void MemoryImage::DeleteNativeData()
{
    delete[] mNativeAlphaData;
    mNativeAlphaData = nullptr;
    delete[] mRLAdditiveData;
    mRLAdditiveData = nullptr;
}

// Must follow each write to the pixels or the palette. Pointers handed out earlier by the native
// and run-length getters are dead after this call.
void MemoryImage::BitsChanged()
{
    ++mBitsChangedCount;
    mBitsChanged = true;
    DeleteDerivedData();
}

void MemoryImage::CommitBits()
{
    if (!mBitsChanged || mForcedMode)
        return;
    if (mBits != nullptr || mColorTable != nullptr) {
        const uint32_t* words = mBits != nullptr ? mBits : mColorTable;
        // A palettized image is judged by all 256 table entries, whether or not an index uses
        // them, so one zero entry counts as transparency.
        const size_t count = mBits != nullptr ? static_cast<size_t>(mWidth) * mHeight : 256;
        bool trans = false, alpha = false;
        for (size_t i = 0; i < count && !(trans && alpha); ++i) {
            const uint32_t a = words[i] >> 24;
            if (a == 0)
                trans = true;
            else if (a != 255)
                alpha = true;
        }
        mHasTrans = trans;
        mHasAlpha = alpha;
    } else {
        mHasTrans = true;
    }
    mBitsChanged = false;
}

// Fixes the analysis: once mForcedMode is set, Create and CommitBits leave both flags alone, and
// no method here clears it.
void MemoryImage::SetImageMode(bool hasTransparency, bool hasAlpha)
{
    mHasTrans = hasTransparency;
    mHasAlpha = hasAlpha;
    mForcedMode = true;
}

void MemoryImage::SetOpaqueCopy(bool perPixelBlend)
{
    mPerPixelBlend = perPixelBlend;
}

// Sets the size only; the first GetBits makes the buffer. A size that fails ValidSize gives a 0 ×
// 0 image, not an error.
void MemoryImage::Create(int width, int height)
{
    FreeBits();
    // Old indices would be expanded into the new size by GetBits.
    FreePalette();
    if (!ValidSize(width, height))
        width = height = 0;
    mWidth = width;
    mHeight = height;
    if (!mForcedMode) {
        mHasTrans = true;
        mHasAlpha = true;
    }
    BitsChanged();
}

// Copies the caller's words, or leaves zeroed pixels when bits is null. The old storage is freed
// first, so bits must not point into this image. With commit false the analysis waits for the next
// CommitBits.
void MemoryImage::SetBits(const uint32_t* bits, int width, int height, bool commit)
{
    FreeBits();
    FreePalette();
    if (!ValidSize(width, height))
        width = height = 0;
    mWidth = width;
    mHeight = height;
    uint32_t* buffer = GetBits();
    if (buffer != nullptr && bits != nullptr)
        std::memcpy(buffer, bits, static_cast<size_t>(width) * height * sizeof(uint32_t));
    BitsChanged();
    if (commit)
        CommitBits();
}

// The image keeps ownership of the returned buffer. Expanding a palette changes no colour, so
// BitsChanged is not called here; a caller that writes through the pointer must call it.
uint32_t* MemoryImage::GetBits()
{
    if (mBits != nullptr)
        return mBits;
    if (!ValidSize(mWidth, mHeight))
        return nullptr;
    const size_t count = static_cast<size_t>(mWidth) * mHeight;
    mBits = new uint32_t[count + 1]();
    if (mColorTable != nullptr) {
        for (size_t i = 0; i < count; ++i)
            mBits[i] = mColorTable[mColorIndices[i]];
        FreePalette();
        // This copy holds 256 words, one per palette entry; readers would now index it by pixel
        // and run past its end. The run data is per pixel in both forms and stays valid.
        delete[] mNativeAlphaData;
        mNativeAlphaData = nullptr;
    }
    return mBits;
}

void MemoryImage::Clear()
{
    uint32_t* bits = GetBits();
    if (bits == nullptr)
        return;
    std::memset(bits, 0, static_cast<size_t>(mWidth) * mHeight * sizeof(uint32_t));
    BitsChanged();
}

uint32_t MemoryImage::GetPixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return 0;
    const size_t i = static_cast<size_t>(y) * mWidth + x;
    // Reading through the table keeps the image palettized, which a call to GetBits would end.
    if (mColorTable != nullptr)
        return mColorTable[mColorIndices[i]];
    uint32_t* bits = GetBits();
    return bits != nullptr ? bits[i] : 0;
}

void MemoryImage::SetPaletteAndIndices(const uint32_t* palette, const uint8_t* indices, int width, int height)
{
    // Bad arguments are turned down before anything is freed, so the image keeps its old content.
    if (palette == nullptr || indices == nullptr || !ValidSize(width, height))
        return;
    FreeBits();
    FreePalette();
    mWidth = width;
    mHeight = height;
    const size_t count = static_cast<size_t>(width) * height;
    mColorTable = new uint32_t[256];
    std::memcpy(mColorTable, palette, 256 * sizeof(uint32_t));
    mColorIndices = new uint8_t[count + 1]();
    std::memcpy(mColorIndices, indices, count);
    BitsChanged();
}

bool MemoryImage::ReplacePalette(const uint32_t* palette)
{
    if (palette == nullptr || mColorTable == nullptr)
        return false;
    std::memcpy(mColorTable, palette, 256 * sizeof(uint32_t));
    BitsChanged();
    return true;
}

// The cache does not record the masks it was made with, so a caller that changes screen format
// must call DeleteNativeData first. A palettized image gets one word per entry, to be read through
// mColorIndices.
uint32_t* MemoryImage::GetNativeAlphaData(int, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    CommitBits();
    if (mNativeAlphaData != nullptr)
        return mNativeAlphaData;
    if (mColorTable != nullptr) {
        mNativeAlphaData = new uint32_t[256];
        for (int i = 0; i < 256; ++i)
            mNativeAlphaData[i] = Premultiply(mColorTable[i], redMask, greenMask, blueMask);
        return mNativeAlphaData;
    }
    const uint32_t* bits = GetBits();
    if (bits == nullptr)
        return nullptr;
    const size_t count = static_cast<size_t>(mWidth) * mHeight;
    mNativeAlphaData = new uint32_t[count + 1]();
    for (size_t i = 0; i < count; ++i)
        mNativeAlphaData[i] = Premultiply(bits[i], redMask, greenMask, blueMask);
    return mNativeAlphaData;
}

uint8_t* MemoryImage::GetRunLengthAlphaData()
{
    CommitBits();
    if (mRLAlphaData != nullptr)
        return mRLAlphaData;
    // GetBits is not called for a palettized image because it would free the palette.
    const uint32_t* bits = mColorTable != nullptr ? nullptr : GetBits();
    if (bits == nullptr && mColorTable == nullptr)
        return nullptr;
    mRLAlphaData = new uint8_t[static_cast<size_t>(mWidth) * mHeight + 1]();
    if (bits != nullptr)
        BuildRuns(mRLAlphaData, mWidth, mHeight, [bits](size_t i) { return AlphaClass(bits[i]); });
    else
        BuildRuns(mRLAlphaData, mWidth, mHeight,
                  [this](size_t i) { return AlphaClass(mColorTable[mColorIndices[i]]); });
    return mRLAlphaData;
}

// Classes come from the premultiplied colour bits alone, so opaque black and a fully transparent
// white pixel both count as black.
uint8_t* MemoryImage::GetRunLengthAdditiveData(int bitCount, uint32_t redMask, uint32_t greenMask,
                                               uint32_t blueMask)
{
    CommitBits();
    if (mRLAdditiveData != nullptr)
        return mRLAdditiveData;
    const uint32_t* native = GetNativeAlphaData(bitCount, redMask, greenMask, blueMask);
    if (native == nullptr)
        return nullptr;
    const uint32_t rgb = redMask | greenMask | blueMask;
    mRLAdditiveData = new uint8_t[static_cast<size_t>(mWidth) * mHeight + 1]();
    if (mColorTable != nullptr)
        BuildRuns(mRLAdditiveData, mWidth, mHeight,
                  [this, native, rgb](size_t i) { return (native[mColorIndices[i]] & rgb) != 0 ? 1 : 0; });
    else
        BuildRuns(mRLAdditiveData, mWidth, mHeight, [native, rgb](size_t i) { return (native[i] & rgb) != 0 ? 1 : 0; });
    return mRLAdditiveData;
}

// Succeeds when the image has at most 256 distinct words, alpha included; otherwise returns false
// with the pixels untouched. No colour changes, so the change count and the alpha runs are kept.
bool MemoryImage::Palettize()
{
    // Analyses the pixels while they are still words; a scan of the new palette would also see its
    // unused zero entries.
    CommitBits();
    if (mColorTable != nullptr)
        return true;
    const uint32_t* bits = GetBits();
    if (bits == nullptr)
        return false;
    const size_t count = static_cast<size_t>(mWidth) * mHeight;
    uint32_t* palette = new uint32_t[256]();
    uint8_t* indices = new uint8_t[count + 1]();
    // Distinct words kept sorted (word, palette index) and searched by halves.
    struct Entry {
        uint32_t word;
        uint8_t index;
    };
    Entry sorted[256];
    int distinct = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = bits[i];
        Entry* at = std::lower_bound(sorted, sorted + distinct, word,
                                     [](const Entry& e, uint32_t w) { return e.word < w; });
        if (at == sorted + distinct || at->word != word) {
            if (distinct == 256) {
                delete[] palette;
                delete[] indices;
                return false;
            }
            // Opens a gap at the sorted place. The check above leaves distinct at 255 or less, so
            // the shifted entries fit the array.
            std::memmove(at + 1, at, static_cast<size_t>(sorted + distinct - at) * sizeof(Entry));
            at->word = word;
            // Indices follow first appearance, not sorted order: 0xFF00FF00, 0xFFFF0000,
            // 0xFF00FF00 give 0, 1, 0.
            at->index = static_cast<uint8_t>(distinct);
            palette[distinct] = word;
            ++distinct;
        }
        indices[i] = at->index;
    }
    FreeBits();
    delete[] mNativeAlphaData;
    mNativeAlphaData = nullptr;
    mColorTable = palette;
    mColorIndices = indices;
    return true;
}

// ---- Drawing: the software renderers.

namespace {

bool LockForSoftware(MemoryImage* image, SurfaceDesc& desc)
{
    desc.mBits = image->GetBits();
    if (desc.mBits == nullptr)
        return false;
    desc.mWidth = image->GetWidth();
    desc.mHeight = image->GetHeight();
    desc.mPitch = image->GetWidth() * 4;
    return true;
}

// An image forced opaque takes the opaque writers, like the screen; any other composes alpha.
TriangleTarget TriangleTargetOf(const MemoryImage* image)
{
    const bool forcedOpaque = image->IsForcedMode() && !image->HasAlpha() && !image->HasTransparency();
    return forcedOpaque ? TriangleTarget::Screen : TriangleTarget::Alpha;
}

}  // namespace

void MemoryImage::FillRect(const Rect& rect, const Color& color, int)
{
    if (color.mAlpha <= 0)
        return;
    // Clipping comes before the lock, so a fill that misses the image neither expands a palette
    // nor drops the caches.
    const Rect r = rect.Intersection(GetBounds());
    if (r.IsEmpty())
        return;
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    SoftwareFillRect(desc, r, color);
    BitsChanged();
}

void MemoryImage::ClearRect(const Rect& rect)
{
    const Rect r = rect.Intersection(GetBounds());
    if (r.IsEmpty())
        return;
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    SoftwareClearRect(desc, r);
    BitsChanged();
}

void MemoryImage::DrawLine(double, double, double, double, const Color&, int) {}

void MemoryImage::Blit(Image* image, int x, int y, const Rect& srcRect, const Color& color, int drawMode)
{
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    Rect src = srcRect;
    if (!ClipBlit(mWidth, mHeight, image->GetWidth(), image->GetHeight(), x, y, src))
        return;
    if (image == this) {
        // Source and destination may overlap: blit from a copy of the region.
        MemoryImage copy(mApp);
        // Moving the first three of pixels 1 2 3 4 one step right in place, from the left, would
        // smear them into 1 1 1 1; the copy gives 1 1 2 3.
        std::vector<uint32_t> region(static_cast<size_t>(src.mWidth) * src.mHeight);
        for (int j = 0; j < src.mHeight; ++j)
            for (int i = 0; i < src.mWidth; ++i)
                region[static_cast<size_t>(j) * src.mWidth + i] = GetPixel(src.mX + i, src.mY + j);
        copy.SetBits(region.data(), src.mWidth, src.mHeight);
        Blit(&copy, x, y, Rect(0, 0, src.mWidth, src.mHeight), color, drawMode);
        return;
    }
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    SoftwareBlit(desc, mHasAlpha || mHasTrans, x, y, image, src, color, drawMode);
    BitsChanged();
}

void MemoryImage::BlitF(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect,
                        const Color& color, int drawMode)
{
    // A zero angle leaves just the placement at a fractional position; BlitRotated makes the
    // argument checks.
    BlitRotated(image, x, y, srcRect, clipRect, color, drawMode, 0.0, 0.0f, 0.0f);
}

void MemoryImage::BlitRotated(Image* image, float x, float y, const Rect& srcRect, const Rect& clipRect,
                              const Color& color, int drawMode, double angle, float centerX, float centerY)
{
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitRotated(copy, x, y, srcRect, clipRect, color, drawMode, angle, centerX, centerY);
        }))
        return;
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    // The caches and the change count are left alone when the renderer reports that it drew
    // nothing.
    if (SoftwareRotate(desc, image, x, y, srcRect, clipRect, color, drawMode, angle, centerX, centerY))
        BitsChanged();
}

void MemoryImage::BlitStretched(Image* image, const Rect& destRect, const Rect& srcRect, const Rect& clipRect,
                                const Color& color, int drawMode, bool nearest)
{
    if (image == nullptr || (drawMode != 0 && drawMode != 1))
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitStretched(copy, destRect, srcRect, clipRect, color, drawMode, nearest);
        }))
        return;
    // Nearest sampling is handed colour and mode directly, and a white smooth draw in mode 0 needs
    // neither, so just the remaining case pays for the extra image.
    if (!nearest && (color != Color::White || drawMode != 0)) {
        // The smooth filter itself draws plainly; colour and draw mode come with a blit of its result.
        MemoryImage temp(mApp);
        Rect at;
        if (SoftwareStretchSmoothToImage(temp, image, destRect, srcRect, clipRect, mWidth, mHeight, at))
            Blit(&temp, at.mX, at.mY, temp.GetBounds(), color, drawMode);
        return;
    }
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    const bool drew = nearest ? SoftwareStretchNearest(desc, image, destRect, srcRect, clipRect, color, drawMode)
                              : SoftwareStretchSmooth(desc, image, destRect, srcRect, clipRect);
    if (drew)
        BitsChanged();
}

void MemoryImage::BlitMatrix(Image* image, float x, float y, const Matrix3& matrix, const Rect& clipRect,
                             const Color& color, int drawMode, const Rect& srcRect, bool blend)
{
    if (image == nullptr)
        return;
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitMatrix(copy, x, y, matrix, clipRect, color, drawMode, srcRect, blend);
        }))
        return;
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    // The opaque writers are chosen just for an image forced to no alpha and no transparency;
    // opaque pixels found by CommitBits are not enough.
    if (DrawMatrixQuad(desc, TriangleTargetOf(this), image, x, y, matrix, srcRect, clipRect, color, drawMode, blend))
        BitsChanged();
}

void MemoryImage::BlitTexturedTriangles(Image* image, const TriVertex (*triangles)[3], int count,
                                        const Rect& clipRect, const Color& color, int drawMode, float x, float y,
                                        bool blend)
{
    // Triangles read from the image they are drawn into could pick up pixels already written,
    // hence the copy.
    if (DrawFromOwnSnapshot(this, image, [&](Image* copy) {
            BlitTexturedTriangles(copy, triangles, count, clipRect, color, drawMode, x, y, blend);
        }))
        return;
    SurfaceDesc desc;
    if (!LockForSoftware(this, desc))
        return;
    if (DrawTriangles(desc, TriangleTargetOf(this), image, triangles, count, x, y, clipRect, color, drawMode, blend))
        BitsChanged();
}

}  // namespace Zest
