// Bitmap fonts: font data read from a description (layers of glyph images with per-character
// rectangles, offsets, widths, kerning and drawing order) and the image font that draws strings
// with shared font data at a point size, scale and set of tags.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_services.h"
#include "framework/desc_parser.h"
#include "framework/font.h"

namespace Zest {

class ZestAppBase;
class FontData;
class MemoryImage;

struct FontOffset {
    int mX = 0;
    int mY = 0;
};

class FontCharData {
public:
    Rect mGlyphRect;
    FontOffset mOffset;
    std::map<wchar_t, int> mKerning;  // next character -> extra advance
    int mWidth = 0;
    int mOrder = 0;
};

class FontLayer {
public:
    explicit FontLayer(FontData* fontData) : mFontData(fontData) {}

    // Created with defaults on first look-up.
    FontCharData& GetCharData(wchar_t c) { return mGlyphs[c]; }
    // None when the character has no entry (measuring and drawing add none).
    const FontCharData* FindCharData(wchar_t c) const;

    FontData* mFontData;
    std::map<std::wstring, std::wstring> mExInfo;
    std::string mName;
    std::vector<std::string> mRequireTags;
    std::vector<std::string> mExcludeTags;
    std::map<wchar_t, FontCharData> mGlyphs;
    Color mColorMult = Color(255, 255, 255, 255);
    Color mColorAdd = Color(0, 0, 0, 0);
    SharedImageHandle mImage;
    bool mWhiteImage = false;  // white pixels of varying alpha (and transparent black) only
    std::string mImagePath;
    int mDrawMode = -1;  // -1: the drawing context's mode
    FontOffset mOffset;
    int mSpacing = 0;
    int mPointRangeMin = -1;
    int mPointRangeMax = -1;
    int mPointSize = 0;
    int mAscent = 0;
    int mAscentPadding = 0;
    int mHeight = 0;
    int mImageMapHeight = 0;
    int mLineSpacingOffset = 0;
    int mBaseOrder = 0;
    bool mAlphaCorrection = false;
};

class FontData : public DescParser {
public:
    FontData();
    ~FontData() override;

    // False (and nothing done) when already loaded; otherwise reads the description and answers
    // true whatever came of it (mLoaded tells).
    bool LoadFontDescriptor(const std::string& fileName, ZestAppBase* app);
    // Shows the error box (through the application's message-box operation) and keeps the first
    // message.
    bool Error(const std::wstring& message) override;
    bool HandleCommand(const ListDataElement& params) override;

    // None (reported as "Undefined Layer") unless the element names a layer.
    FontLayer* GetLayer(const DataElement* element);
    bool ColorFromData(const DataElement* element, Color& color);

    // A new layer named name (upper-cased), numbered and appended; none when the name is taken.
    FontLayer* AddLayer(const std::string& name, const FontLayer* copyOf = nullptr);
    // The layer image: shared by upper-cased path, converted to an alpha-indexed white image when
    // this request loaded it and it is white. False when there is no image.
    bool SetLayerImage(FontLayer* layer, const std::string& path);

    void AddRef() { ++mRefCount; }
    void Release();

    bool mLoaded = false;
    int mRefCount = 0;
    ZestAppBase* mApp = nullptr;
    int mDefaultPointSize = 0;
    // Counts re-packs of layer images, which move glyph rectangles under fonts prepared before.
    int mRepackCount = 0;
    std::map<wchar_t, wchar_t> mCharMap;
    std::vector<std::unique_ptr<FontLayer>> mLayers;
    std::map<std::string, FontLayer*> mLayersByName;
    std::string mDescriptionPath;
    std::wstring mErrorPrefix;

    typedef int (FontData::*CommandHandler)(const ListDataElement& params);

private:
    int CmdDefine(const ListDataElement& p);
    int CmdCreateHorzSpanRectList(const ListDataElement& p);
    int CmdSetDefaultPointSize(const ListDataElement& p);
    int CmdSetCharMap(const ListDataElement& p);
    int CmdCreateLayer(const ListDataElement& p);
    int CmdCreateLayerFrom(const ListDataElement& p);
    int CmdLayerRequireTags(const ListDataElement& p);
    int CmdLayerExcludeTags(const ListDataElement& p);
    int CmdLayerPointRange(const ListDataElement& p);
    int CmdLayerSetPointSize(const ListDataElement& p);
    int CmdLayerSetHeight(const ListDataElement& p);
    int CmdLayerSetImage(const ListDataElement& p);
    int CmdLayerSetDrawMode(const ListDataElement& p);
    int CmdLayerSetColorMult(const ListDataElement& p);
    int CmdLayerSetColorAdd(const ListDataElement& p);
    int CmdLayerSetAscent(const ListDataElement& p);
    int CmdLayerSetAscentPadding(const ListDataElement& p);
    int CmdLayerSetLineSpacingOffset(const ListDataElement& p);
    int CmdLayerSetOffset(const ListDataElement& p);
    int CmdLayerSetCharWidths(const ListDataElement& p);
    // One int of each listed character's data, from a chars list and an int list.
    int SetCharInts(const ListDataElement& p, int FontCharData::*field);
    int CmdLayerSetSpacing(const ListDataElement& p);
    int CmdLayerSetImageMap(const ListDataElement& p);
    int CmdLayerSetCharOffsets(const ListDataElement& p);
    int CmdLayerSetKerningPairs(const ListDataElement& p);
    int CmdLayerSetBaseOrder(const ListDataElement& p);
    int CmdLayerSetCharOrders(const ListDataElement& p);
    int CmdLayerSetExInfo(const ListDataElement& p);
    int CmdLayerSetAlphaCorrection(const ListDataElement& p);

    // Layer commands of the form "Command layer int" set one int member of the layer.
    int SetLayerInt(const ListDataElement& p, int FontLayer::*member);
    int ReadTags(const ListDataElement& p, std::vector<std::string> FontLayer::*member);
    int ReadLayerColor(const ListDataElement& p, Color FontLayer::*member);
    static const std::map<std::wstring, CommandHandler>& CommandTable();
};

// A layer prepared for one font's point size, scale and tags.
class ActiveFontLayer {
public:
    FontLayer* mLayer = nullptr;
    // The layer image, or the scaled copy (held by mScaledOwned so that copies of the font share it).
    SharedImageHandle mScaledImage;
    std::shared_ptr<MemoryImage> mScaledOwned;
    bool mWhiteImage = false;
    std::map<wchar_t, Rect> mGlyphRects;
};

class ImageFont : public Font {
public:
    // An empty file name reads nothing (the binary font reader fills the font data itself).
    ImageFont(ZestAppBase* app, const std::string& fileName);
    ImageFont(const ImageFont& other);
    ImageFont& operator=(const ImageFont&) = delete;
    ~ImageFont() override;

    int StringWidth(const std::wstring& text) override;
    int CharWidth(wchar_t c) override;
    int CharWidthKern(wchar_t c, wchar_t prev) override;
    // The clip rectangle is not used: the drawing context clips.
    void DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color,
                    const Rect& clipRect) override;
    Font* Duplicate() override;

    virtual void PrepareActiveLayers();
    // rects (when given) gets each glyph's place; width (when given) the advance of the string.
    virtual void DrawStringEx(Graphics* g, int x, int y, const std::wstring& text, const Color& color,
                              const Rect& clipRect, std::vector<Rect>* rects, int* width);
    virtual void SetPointSize(int size);
    virtual int GetPointSize() { return mPointSize; }
    virtual void SetScale(double scale);
    virtual int GetDefaultPointSize();
    virtual bool AddTag(const std::string& tag);
    virtual bool RemoveTag(const std::string& tag);
    virtual bool HasTag(const std::string& tag);
    virtual std::wstring GetDefine(const std::wstring& name);
    virtual void EnsurePrepared();

    FontData* GetFontData() const { return mFontData; }
    bool IsLoaded() const { return mFontData != nullptr && mFontData->mLoaded; }

    FontData* mFontData = nullptr;
    int mPointSize = 0;
    std::vector<std::string> mTags;
    bool mIgnoreTags = false;
    bool mPrepared = false;
    int mPreparedRepackCount = 0;
    std::vector<ActiveFontLayer> mActiveLayers;
    double mScale = 1.0;
    bool mWhitenScaled = false;

private:
    void ScaleLayer(ActiveFontLayer& active, double r);
    double LayerFactor(const FontLayer& layer) const;
};

// The eight alpha-correction palettes (level 0 for the darkest text colours, 7 the identity).
const uint32_t* AlphaCorrectionPalette(int level);
// The brightness level (0-7) of a text colour.
int AlphaCorrectionLevel(const Color& color);
// Turns a white image into 8-bit alpha indices with a white palette (index = alpha).
void MakeAlphaIndexedImage(MemoryImage* image);
// True when every pixel is either entirely 0 or white in red, green and blue.
bool IsWhiteImage(MemoryImage* image);

}  // namespace Zest
