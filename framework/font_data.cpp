// Font data: the font description commands and the layer images they load.
#include <windows.h>


#include "framework/framework_util.h"
#include "framework/image_font.h"
#include "framework/memory_image.h"
#include "framework/zest_app.h"

namespace Zest {

namespace {

// The mHoldsList flag decides whether the downcast is valid, so callers get null both for a
// missing element and for a list.
const SingleDataElement* AsSingle(const DataElement* element)
{
    return element != nullptr && !element->mHoldsList ? static_cast<const SingleDataElement*>(element) : nullptr;
}

// Counts wchar_t units, so a character beyond U+FFFF, which takes two of them on Windows, is
// refused. On failure c is left unset.
bool OneChar(const std::wstring& text, wchar_t& c)
{
    if (text.size() != 1)
        return false;
    c = text[0];
    return true;
}

std::string UpperNarrow(const std::wstring& text) { return ToUpper(WideToNarrow(text)); }

// The message box takes ANSI text.
std::string ToAnsi(const std::wstring& text)
{
    // WideCharToMultiByte fails on a length of zero, so empty text is answered here.
    if (text.empty())
        return std::string();
    // The first call only measures. With an explicit length no terminator is counted, so size is
    // exactly the length of the result.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return WideToNarrow(text);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

}  // namespace

// Looks up without adding an entry, so asking for an unknown character leaves mGlyphs as it was
// and gives null. The pointer refers to the entry inside the layer's map.
const FontCharData* FontLayer::FindCharData(wchar_t c) const
{
    auto it = mGlyphs.find(c);
    return it == mGlyphs.end() ? nullptr : &it->second;
}

FontData::FontData() = default;
FontData::~FontData() = default;

// The object deletes itself when the last reference goes, so it must have been created with new
// and the caller must not touch it afterwards.
void FontData::Release()
{
    if (--mRefCount <= 0)
        delete this;
}

// False means a descriptor is already loaded and nothing was changed. True means a load was
// attempted, and its outcome is in mLoaded. After a failed attempt mLoaded is still false, so
// another call tries again.
bool FontData::LoadFontDescriptor(const std::string& fileName, ZestAppBase* app)
{
    if (mLoaded)
        return false;
    mApp = app;
    mStatement.clear();
    mErrorPrefix = L"Font Descriptor Error in " + NarrowToWide(fileName) + L"\r\n";
    // Set before the load because CmdLayerSetImage resolves image names against the directory of
    // this path.
    mDescriptionPath = fileName;
    mLoaded = LoadDescriptor(fileName);
    return true;
}

// Shows the message with the descriptor's name and, when a statement is known, its line number and
// text. The result is always false, so a caller can report and fail in one return statement.
bool FontData::Error(const std::wstring& message)
{
    DescParser::Error(message);
    std::wstring text = mErrorPrefix + message;
    if (mStatementLine != 0 && !mStatement.empty())
        text += L" on Line " + FormatWideString(L"%d:\r\n\r\n", mStatementLine) + mStatement;
    // The app given to LoadFontDescriptor comes first, then the global one. With neither, the
    // message box is raised directly and takes the wide text, so no ANSI conversion is needed.
    ZestAppBase* app = mApp != nullptr ? mApp : gZestAppBase;
    if (app != nullptr)
        app->ShowMessageBox(ToAnsi(text), "ERROR", MB_OK);
    else
        MessageBoxW(nullptr, text.c_str(), L"ERROR", MB_OK);
    return false;
}

// Built once, on the first call, and shared by all FontData objects, which works because the
// entries are member pointers and not bound to an object. Keys must be in upper case:
// HandleCommand converts the name before it searches, so a key in mixed case would never match.
const std::map<std::wstring, FontData::CommandHandler>& FontData::CommandTable()
{
    static const std::map<std::wstring, CommandHandler> table = {
        {L"DEFINE", &FontData::CmdDefine},
        {L"CREATEHORZSPANRECTLIST", &FontData::CmdCreateHorzSpanRectList},
        {L"SETDEFAULTPOINTSIZE", &FontData::CmdSetDefaultPointSize},
        {L"SETCHARMAP", &FontData::CmdSetCharMap},
        {L"CREATELAYER", &FontData::CmdCreateLayer},
        {L"CREATELAYERFROM", &FontData::CmdCreateLayerFrom},
        {L"LAYERREQUIRETAGS", &FontData::CmdLayerRequireTags},
        {L"LAYEREXCLUDETAGS", &FontData::CmdLayerExcludeTags},
        {L"LAYERPOINTRANGE", &FontData::CmdLayerPointRange},
        {L"LAYERSETPOINTSIZE", &FontData::CmdLayerSetPointSize},
        {L"LAYERSETHEIGHT", &FontData::CmdLayerSetHeight},
        {L"LAYERSETIMAGE", &FontData::CmdLayerSetImage},
        {L"LAYERSETDRAWMODE", &FontData::CmdLayerSetDrawMode},
        {L"LAYERSETCOLORMULT", &FontData::CmdLayerSetColorMult},
        {L"LAYERSETCOLORADD", &FontData::CmdLayerSetColorAdd},
        {L"LAYERSETASCENT", &FontData::CmdLayerSetAscent},
        {L"LAYERSETASCENTPADDING", &FontData::CmdLayerSetAscentPadding},
        {L"LAYERSETLINESPACINGOFFSET", &FontData::CmdLayerSetLineSpacingOffset},
        {L"LAYERSETOFFSET", &FontData::CmdLayerSetOffset},
        {L"LAYERSETCHARWIDTHS", &FontData::CmdLayerSetCharWidths},
        {L"LAYERSETSPACING", &FontData::CmdLayerSetSpacing},
        {L"LAYERSETIMAGEMAP", &FontData::CmdLayerSetImageMap},
        {L"LAYERSETCHAROFFSETS", &FontData::CmdLayerSetCharOffsets},
        {L"LAYERSETKERNINGPAIRS", &FontData::CmdLayerSetKerningPairs},
        {L"LAYERSETBASEORDER", &FontData::CmdLayerSetBaseOrder},
        {L"LAYERSETCHARORDERS", &FontData::CmdLayerSetCharOrders},
        {L"LAYERSETEXINFO", &FontData::CmdLayerSetExInfo},
        {L"LAYERSETALPHACORRECTION", &FontData::CmdLayerSetAlphaCorrection},
    };
    return table;
}

// Element 0 of params is the command name and the arguments start at 1. That is why the handlers
// compare Size with one more than their argument count.
bool FontData::HandleCommand(const ListDataElement& params)
{
    const SingleDataElement* name = params.Size() > 0 ? AsSingle(params.At(0)) : nullptr;
    if (name == nullptr)
        return Error(L"Missing Command");
    const auto& table = CommandTable();
    auto it = table.find(ToUpper(name->mText));
    if (it == table.end())
        return Error(L"Unknown Command");
    // Handlers return a code and leave the wording of common failures to ReportCommandResult.
    // CMD_REPORTED is for failures that already have their own message.
    return ReportCommandResult((this->*(it->second))(params));
}

// Names are compared in upper case, the form AddLayer stores. The pointer is borrowed, since the
// layer belongs to mLayers. A null result covers a missing element, a list and an unknown name,
// and only the last of these raises its own message here.
FontLayer* FontData::GetLayer(const DataElement* element)
{
    const SingleDataElement* single = AsSingle(element);
    if (single == nullptr)
        return nullptr;
    auto it = mLayersByName.find(UpperNarrow(single->mText));
    if (it == mLayersByName.end()) {
        Error(L"Undefined Layer");
        return nullptr;
    }
    return it->second;
}

// Accepts two forms: a list of fractions, or one integer holding the whole packed color. On
// failure color is left as it was.
bool FontData::ColorFromData(const DataElement* element, Color& color)
{
    if (element == nullptr)
        return false;
    if (element->mHoldsList) {
        std::vector<double> values;
        if (!ValueToDoubleList(element, values) || values.size() < 4)
            return false;
        // Fractions are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, while 1.0
        // gives 255. Values after the fourth are ignored.
        color = Color(static_cast<int>(values[0] * 255), static_cast<int>(values[1] * 255),
                      static_cast<int>(values[2] * 255), static_cast<int>(values[3] * 255));
        return true;
    }
    int value = 0;
    if (!ValueToInt(element, value))
        return false;
    color = Color(static_cast<uint32_t>(value));
    return true;
}

// Returns null, with nothing changed, when the name is taken; the callers turn that into a
// message. Otherwise the layer starts fresh or as a copy of copyOf.
FontLayer* FontData::AddLayer(const std::string& name, const FontLayer* copyOf)
{
    const std::string key = ToUpper(name);
    if (mLayersByName.count(key) != 0)
        return nullptr;
    std::unique_ptr<FontLayer> layer(copyOf != nullptr ? new FontLayer(*copyOf) : new FontLayer(this));
    // A copy brings the source's values along, so the fields that identify a layer are set again
    // for both cases.
    layer->mFontData = this;
    layer->mName = key;
    layer->mImagePath.clear();
    // Read before the push, so the order equals the layer's index: the third layer gets 2.
    // LayerSetBaseOrder can change it later.
    layer->mBaseOrder = static_cast<int>(mLayers.size());
    // The raw pointer must be taken before the move empties layer. The name map uses it while
    // mLayers keeps ownership.
    FontLayer* raw = layer.get();
    mLayers.push_back(std::move(layer));
    mLayersByName[key] = raw;
    return raw;
}

// Tells whether an image carries its shape in alpha alone. An image without pixels counts as
// white, and a null one does not.
bool IsWhiteImage(MemoryImage* image)
{
    if (image == nullptr)
        return false;
    const int w = image->GetWidth(), h = image->GetHeight();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = image->GetPixel(x, y);
            // A pixel passes if it is entirely zero or white under any alpha: 0x80FFFFFF passes,
            // opaque black 0xFF000000 does not.
            if (p != 0 && (p & 0xFFFFFF) != 0xFFFFFF)
                return false;
        }
    }
    return true;
}

// Replaces the pixels with indices equal to their alpha, over a palette of white at every alpha.
// 0x80FFFFFF gets index 0x80, whose entry is 0x80FFFFFF again. Color is thrown away, so the image
// must have passed IsWhiteImage. A fully zero pixel turns into transparent white.
void MakeAlphaIndexedImage(MemoryImage* image)
{
    const int w = image->GetWidth(), h = image->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = (i << 24) | 0xFFFFFF;
    // The cast comes before the product so that the size is computed in size_t and not in int.
    std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indices[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(image->GetPixel(x, y) >> 24);
    image->SetPaletteAndIndices(palette, indices.data(), w, h);
}

// Loads or shares the image at path, gives it a palette on first use and records in mWhiteImage
// whether it is white only. On failure the layer keeps its former image, though mImagePath may
// already hold the new path.
bool FontData::SetLayerImage(FontLayer* layer, const std::string& path)
{
    ZestAppBase* app = mApp != nullptr ? mApp : gZestAppBase;
    if (app == nullptr)
        return false;
    bool created = false;
    SharedImageHandle handle = app->GetSharedImage(path, "", &created);
    layer->mImagePath = path;
    MemoryImage* image = handle.GetMemoryImage();
    if (image == nullptr)
        return false;
    // Only a newly created image is converted. A shared one may already be in use by another
    // layer, so it is just examined.
    if (created) {
        layer->mWhiteImage = IsWhiteImage(image);
        if (layer->mWhiteImage)
            MakeAlphaIndexedImage(image);
        else
            image->Palettize();
    } else if (image->IsPalettized()) {
        const uint32_t* palette = image->GetPalette();
        bool white = true;
        // The palette stands in for the pixels, which saves a scan of the whole image. Zero
        // entries are accepted, matching the zero pixels that IsWhiteImage lets through.
        for (int i = 0; i < 256 && white; ++i)
            white = palette[i] == 0 || (palette[i] & 0xFFFFFF) == 0xFFFFFF;
        layer->mWhiteImage = white;
    } else {
        layer->mWhiteImage = false;
    }
    layer->mImage.Assign(handle);
    return true;
}

// ---- commands ----------------------------------------------------------------

int FontData::CmdDefine(const ListDataElement& p) { return HandleDefine(p); }

// Defines a list of rectangles laid side by side, one per width, all with the same top and height.
// A start rectangle of (10, 5, 0, 20) with widths 8 and 6 gives (10, 5, 8, 20) and (18, 5, 6, 20).
// The third number of the start rectangle must be present but is not used.
int FontData::CmdCreateHorzSpanRectList(const ListDataElement& p)
{
    if (p.Size() != 4)
        return CMD_PARAM_COUNT;
    const SingleDataElement* name = AsSingle(p.At(1));
    std::vector<int> rect, widths;
    if (name == nullptr || name->mText.empty() || !ValueToIntList(p.At(2), rect) || rect.size() != 4 ||
        !ValueToIntList(p.At(3), widths))
        return CMD_PARAM_TYPE;
    // Held by a unique_ptr while it is filled; release then hands the finished list over to
    // SetDefine.
    std::unique_ptr<ListDataElement> list(new ListDataElement());
    int64_t x = rect[0];
    for (int w : widths) {
        ListDataElement* r = new ListDataElement();
        r->Add(new SingleDataElement(FormatWideString(L"%d", static_cast<int>(x))));
        r->Add(new SingleDataElement(FormatWideString(L"%d", rect[1])));
        r->Add(new SingleDataElement(FormatWideString(L"%d", w)));
        r->Add(new SingleDataElement(FormatWideString(L"%d", rect[3])));
        list->Add(r);
        x += w;
    }
    return SetDefine(ToUpper(name->mText), list.release()) ? CMD_OK : CMD_REPORTED;
}

int FontData::CmdSetDefaultPointSize(const ListDataElement& p)
{
    if (p.Size() != 2)
        return CMD_PARAM_COUNT;
    return ValueToInt(p.At(1), mDefaultPointSize) ? CMD_OK : CMD_PARAM_TYPE;
}

// Pairs the two lists by position, so they must be equally long. Pairs ahead of a bad entry stay
// in the map when the command fails.
int FontData::CmdSetCharMap(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    std::vector<std::wstring> from, to;
    if (!ValueToTextList(p.At(1), from) || !ValueToTextList(p.At(2), to))
        return CMD_PARAM_TYPE;
    if (from.size() != to.size())
        return CMD_LIST_MISMATCH;
    for (size_t i = 0; i < from.size(); ++i) {
        wchar_t a, b;
        if (!OneChar(from[i], a) || !OneChar(to[i], b))
            return CMD_PARAM_TYPE;
        // emplace does not overwrite, so a mapping made earlier for the same character remains.
        mCharMap.emplace(a, b);
    }
    return CMD_OK;
}

int FontData::CmdCreateLayer(const ListDataElement& p)
{
    if (p.Size() != 2)
        return CMD_PARAM_COUNT;
    const SingleDataElement* name = AsSingle(p.At(1));
    if (name == nullptr)
        return CMD_PARAM_TYPE;
    if (AddLayer(WideToNarrow(name->mText)) == nullptr) {
        Error(L"Layer Already Exists");
        return CMD_REPORTED;
    }
    return CMD_OK;
}

int FontData::CmdCreateLayerFrom(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    const SingleDataElement* name = AsSingle(p.At(1));
    if (name == nullptr)
        return CMD_PARAM_TYPE;
    // The source must exist before the new name is added, so a failed lookup leaves no half-made
    // layer.
    FontLayer* source = GetLayer(p.At(2));
    if (source == nullptr)
        return CMD_PARAM_TYPE;
    if (AddLayer(WideToNarrow(name->mText), source) == nullptr) {
        Error(L"Layer Already Exists");
        return CMD_REPORTED;
    }
    return CMD_OK;
}

// Shared body of the require and exclude commands, with member choosing the list. Tags are
// appended, so repeated commands add up, and they are stored in upper case.
int FontData::ReadTags(const ListDataElement& p, std::vector<std::string> FontLayer::*member)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::vector<std::wstring> tags;
    if (layer == nullptr || !ValueToTextList(p.At(2), tags))
        return CMD_PARAM_TYPE;
    for (const std::wstring& tag : tags)
        (layer->*member).push_back(UpperNarrow(tag));
    return CMD_OK;
}

int FontData::CmdLayerRequireTags(const ListDataElement& p) { return ReadTags(p, &FontLayer::mRequireTags); }
int FontData::CmdLayerExcludeTags(const ListDataElement& p) { return ReadTags(p, &FontLayer::mExcludeTags); }

int FontData::CmdLayerPointRange(const ListDataElement& p)
{
    if (p.Size() != 4)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    // Both bounds go into locals first, so a bad second number leaves the layer's range untouched.
    int lo = 0, hi = 0;
    if (layer == nullptr || !ValueToInt(p.At(2), lo) || !ValueToInt(p.At(3), hi))
        return CMD_PARAM_TYPE;
    layer->mPointRangeMin = lo;
    layer->mPointRangeMax = hi;
    return CMD_OK;
}

// Shared body of the commands that set one int of a layer; member says which. The value is stored
// only after it has been parsed, and its range is not limited here.
int FontData::SetLayerInt(const ListDataElement& p, int FontLayer::*member)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    int value = 0;
    if (layer == nullptr || !ValueToInt(p.At(2), value))
        return CMD_PARAM_TYPE;
    layer->*member = value;
    return CMD_OK;
}

int FontData::CmdLayerSetPointSize(const ListDataElement& p) { return SetLayerInt(p, &FontLayer::mPointSize); }
int FontData::CmdLayerSetHeight(const ListDataElement& p) { return SetLayerInt(p, &FontLayer::mHeight); }
int FontData::CmdLayerSetAscent(const ListDataElement& p) { return SetLayerInt(p, &FontLayer::mAscent); }
int FontData::CmdLayerSetAscentPadding(const ListDataElement& p)
{
    return SetLayerInt(p, &FontLayer::mAscentPadding);
}
int FontData::CmdLayerSetLineSpacingOffset(const ListDataElement& p)
{
    return SetLayerInt(p, &FontLayer::mLineSpacingOffset);
}
int FontData::CmdLayerSetSpacing(const ListDataElement& p) { return SetLayerInt(p, &FontLayer::mSpacing); }
int FontData::CmdLayerSetBaseOrder(const ListDataElement& p) { return SetLayerInt(p, &FontLayer::mBaseOrder); }

int FontData::CmdLayerSetImage(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::wstring fileName;
    if (layer == nullptr || !ValueToText(p.At(2), fileName))
        return CMD_PARAM_TYPE;
    // A relative file name is taken from the directory of the description, not from the working
    // directory.
    const std::string path = ResolvePath(WideToNarrow(fileName), PathDirectory(mDescriptionPath));
    if (!SetLayerImage(layer, path)) {
        Error(L"Failed to Load Image");
        return CMD_REPORTED;
    }
    return CMD_OK;
}

int FontData::CmdLayerSetDrawMode(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    int mode = 0;
    // Modes other than 0 and 1 are refused as a parameter type error, before the layer is changed.
    if (layer == nullptr || !ValueToInt(p.At(2), mode) || (mode != 0 && mode != 1))
        return CMD_PARAM_TYPE;
    layer->mDrawMode = mode;
    return CMD_OK;
}

// Same pattern as SetLayerInt, for a color in either form that ColorFromData reads.
int FontData::ReadLayerColor(const ListDataElement& p, Color FontLayer::*member)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    Color color;
    if (layer == nullptr || !ColorFromData(p.At(2), color))
        return CMD_PARAM_TYPE;
    layer->*member = color;
    return CMD_OK;
}

int FontData::CmdLayerSetColorMult(const ListDataElement& p) { return ReadLayerColor(p, &FontLayer::mColorMult); }
int FontData::CmdLayerSetColorAdd(const ListDataElement& p) { return ReadLayerColor(p, &FontLayer::mColorAdd); }

int FontData::CmdLayerSetOffset(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::vector<int> point;
    // The point must have exactly two numbers, x and then y. A longer list is an error and is not
    // cut down.
    if (layer == nullptr || !ValueToIntList(p.At(2), point) || point.size() != 2)
        return CMD_PARAM_TYPE;
    layer->mOffset.mX = point[0];
    layer->mOffset.mY = point[1];
    return CMD_OK;
}

namespace {

// The layer, the characters and an int list of the same length: the shape of several commands.
struct CharsAndInts {
    // Borrowed from the FontData that owns it.
    FontLayer* layer = nullptr;
    std::vector<std::wstring> chars;
    std::vector<int> values;
};

}  // namespace

// A macro because its failures have to return from the handler that uses it, and because GetLayer
// and the conversions are called on that handler's object. The do-while makes it one statement.
// Once past it, layer is not null and both lists have the same length, so one index serves for
// both.
#define READ_CHARS_AND_INTS(p, out)                                                            \
    do {                                                                                       \
        if ((p).Size() != 4)                                                                   \
            return CMD_PARAM_COUNT;                                                            \
        (out).layer = GetLayer((p).At(1));                                                     \
        if ((out).layer == nullptr || !ValueToTextList((p).At(2), (out).chars) ||              \
            !ValueToIntList((p).At(3), (out).values))                                          \
            return CMD_PARAM_TYPE;                                                             \
        if ((out).chars.size() != (out).values.size())                                         \
            return CMD_LIST_MISMATCH;                                                          \
    } while (0)

// Sets one int field for each listed character: A and B with 7 and 8 give A the 7 and B the 8. A
// string that is not one character ends the command, and the values set before it stay.
int FontData::SetCharInts(const ListDataElement& p, int FontCharData::*field)
{
    CharsAndInts in;
    READ_CHARS_AND_INTS(p, in);
    for (size_t i = 0; i < in.chars.size(); ++i) {
        wchar_t c;
        if (!OneChar(in.chars[i], c))
            return CMD_PARAM_TYPE;
        in.layer->GetCharData(c).*field = in.values[i];
    }
    return CMD_OK;
}

int FontData::CmdLayerSetCharWidths(const ListDataElement& p)
{
    return SetCharInts(p, &FontCharData::mWidth);
}

int FontData::CmdLayerSetCharOrders(const ListDataElement& p)
{
    return SetCharInts(p, &FontCharData::mOrder);
}

int FontData::CmdLayerSetKerningPairs(const ListDataElement& p)
{
    CharsAndInts in;
    READ_CHARS_AND_INTS(p, in);
    for (size_t i = 0; i < in.chars.size(); ++i) {
        // A pair is one string of two units. AV with -2 stores -2 under V in the kerning map of A,
        // and an existing entry for the pair is kept.
        if (in.chars[i].size() != 2)
            return CMD_PARAM_TYPE;
        in.layer->GetCharData(in.chars[i][0]).mKerning.emplace(in.chars[i][1], in.values[i]);
    }
    return CMD_OK;
}

#undef READ_CHARS_AND_INTS

// Assigns each character its rectangle within the layer image. LayerSetImage has to come first,
// since the rectangles are checked against the size of the image.
int FontData::CmdLayerSetImageMap(const ListDataElement& p)
{
    if (p.Size() != 4)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::vector<std::wstring> chars;
    ListDataElement rects;
    if (layer == nullptr || !ValueToTextList(p.At(2), chars) || !ValueToList(p.At(3), rects))
        return CMD_PARAM_TYPE;
    if (chars.size() != rects.Size())
        return CMD_LIST_MISMATCH;
    MemoryImage* image = layer->mImage.GetMemoryImage();
    if (image == nullptr) {
        Error(L"Layer image not set");
        return CMD_REPORTED;
    }
    // Errors in the loop break out with a result and do not return, so the height below still
    // takes in the rectangles stored before the bad one.
    int result = CMD_OK;
    for (size_t i = 0; i < chars.size(); ++i) {
        wchar_t c;
        std::vector<int> r;
        if (!OneChar(chars[i], c) || !ValueToIntList(rects.At(i), r) || r.size() != 4) {
            result = CMD_PARAM_TYPE;
            break;
        }
        // The sums are made in 64 bits because two large ints could overflow and slip under the
        // limit. A rectangle may touch the right or bottom edge: x 90 with width 10 fits an image
        // 100 wide.
        if (r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0 || int64_t(r[0]) + r[2] > image->GetWidth() ||
            int64_t(r[1]) + r[3] > image->GetHeight()) {
            Error(L"Image rectangle out of bounds");
            result = CMD_REPORTED;
            break;
        }
        layer->GetCharData(c).mGlyphRect = Rect(r[0], r[1], r[2], r[3]);
    }
    // The lowest glyph bottom over the whole layer, including characters mapped by earlier
    // commands. It uses the offsets in force now: offset 3 with height 12 gives 15.
    int height = 0;
    bool first = true;
    for (const auto& entry : layer->mGlyphs) {
        const int bottom = entry.second.mOffset.mY + entry.second.mGlyphRect.mHeight;
        // The first glyph sets the height outright, so a layer whose bottoms are all negative gets
        // a negative height and not 0.
        height = first ? bottom : std::max(height, bottom);
        first = false;
    }
    layer->mImageMapHeight = height;
    return result;
}

int FontData::CmdLayerSetCharOffsets(const ListDataElement& p)
{
    if (p.Size() != 4)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::vector<std::wstring> chars;
    ListDataElement points;
    if (layer == nullptr || !ValueToTextList(p.At(2), chars) || !ValueToList(p.At(3), points))
        return CMD_PARAM_TYPE;
    if (chars.size() != points.Size())
        return CMD_LIST_MISMATCH;
    // Offsets are written one character at a time, so those before a bad entry remain after the
    // command fails.
    for (size_t i = 0; i < chars.size(); ++i) {
        wchar_t c;
        std::vector<int> point;
        if (!OneChar(chars[i], c) || !ValueToIntList(points.At(i), point) || point.size() != 2)
            return CMD_PARAM_TYPE;
        FontCharData& data = layer->GetCharData(c);
        data.mOffset.mX = point[0];
        data.mOffset.mY = point[1];
    }
    return CMD_OK;
}

int FontData::CmdLayerSetExInfo(const ListDataElement& p)
{
    if (p.Size() != 4)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    std::vector<std::wstring> keys, values;
    if (layer == nullptr || !ValueToTextList(p.At(2), keys) || !ValueToTextList(p.At(3), values))
        return CMD_PARAM_TYPE;
    if (keys.size() != values.size())
        return CMD_LIST_MISMATCH;
    // Keys and values are paired by position and kept as text. A key that is already present keeps
    // its value.
    for (size_t i = 0; i < keys.size(); ++i)
        layer->mExInfo.emplace(keys[i], values[i]);
    return CMD_OK;
}

int FontData::CmdLayerSetAlphaCorrection(const ListDataElement& p)
{
    if (p.Size() != 3)
        return CMD_PARAM_COUNT;
    FontLayer* layer = GetLayer(p.At(1));
    int value = 0;
    if (layer == nullptr || !ValueToInt(p.At(2), value))
        return CMD_PARAM_TYPE;
    // Any nonzero number, negative ones included, turns the correction on.
    layer->mAlphaCorrection = value != 0;
    return CMD_OK;
}

}  // namespace Zest
