/*
 * Turns the font names used in layouts into counted FontImpl wrappers around framework fonts. Load
 * asks the cache's own map first, then either parses an inline system font or tries the bitmap
 * font files, and remembers only what it could make. Sharing happens on two levels: a cache hands
 * out one wrapper per key, while a process-wide map lets the wrappers of several caches use one
 * system font.
 */
#include "layoutclient/layout_fonts.h"

#include <cwchar>
#include <tuple>
#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"
#include "framework/framework_util.h"
#include "framework/image_font.h"
#include "framework/sys_font.h"
#include "layoutclient/binary_font.h"

namespace {

// Both prefixes are five characters long, and Load has that number written into its size checks
// and substr calls; a prefix of another length needs those changed as well.
const wchar_t kSystemPrefix[] = L"!sys:";
const wchar_t kFilePrefix[] = L"FONT_";

// A text shorter than the prefix gives a shorter start and therefore no match.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    const std::wstring start = text.substr(0, std::wcslen(prefix));
    return ZestCommon::ToUpper(start) == ZestCommon::ToUpper(std::wstring(prefix));
}

// Face, pixel size and style bits. Main thread only, like everything that draws.
typedef std::tuple<std::string, int, int> SystemFontKey;
// Layouts name a handful; a layout that names more only makes the rest per screen.
const size_t kMaxSharedSystemFonts = 64;

std::map<SystemFontKey, std::shared_ptr<Zest::Font>>& SharedSystemFonts()
{
    static std::map<SystemFontKey, std::shared_ptr<Zest::Font>> fonts;
    return fonts;
}

// A path the file functions can open: names the ANSI code page cannot spell are refused rather
// than cut into another file's name.
bool NarrowPath(const std::wstring& path, std::string* out)
{
    // The output is filled in even when the conversion is inexact, so only a true result makes it
    // usable.
    bool exact = true;
    *out = ZestCommon::ToNarrow(path, &exact);
    return exact;
}

}  // namespace

FontImpl::FontImpl(Zest::Font* font, void* owner, GraphicsDeviceImpl* device)
    : mFont(font), mOwner(owner), mDevice(device)
{
}

FontImpl::FontImpl(std::shared_ptr<Zest::Font> font, void* owner, GraphicsDeviceImpl* device)
    : mFont(std::move(font)), mOwner(owner), mDevice(device)
{
}

FontImpl::~FontImpl() = default;

Layout::Graphics::IDevice* FontImpl::GetDevice()
{
    return mDevice;
}

int FontImpl::GetAscent()
{
    return mFont ? mFont->GetAscent() : 0;
}

int FontImpl::GetHeight()
{
    return mFont ? mFont->GetHeight() : 0;
}

int FontImpl::GetLineSpacing()
{
    return mFont ? mFont->GetLineSpacing() : 0;
}

int FontImpl::GetLineSpacingOffset()
{
    return mFont ? mFont->GetLineSpacingOffset() : 0;
}

int FontImpl::StringWidth(BSTR text)
{
    return mFont ? mFont->StringWidth(ZestCommon::BStrToWString(text)) : 0;
}

int FontImpl::CharWidth(wchar_t c)
{
    return mFont ? mFont->CharWidth(c) : 0;
}

int FontImpl::CharWidthKern(wchar_t c, wchar_t previous)
{
    return mFont ? mFont->CharWidthKern(c, previous) : 0;
}

FontImpl* FontCache::CreateSystemFont(void* owner, GraphicsDeviceImpl* device, const std::wstring& systemName)
{
    // The first colon ends the face. "Arial:12,bold" gives the face "Arial" and the fields "12"
    // and "bold".
    const size_t colon = systemName.find(L':');
    if (colon == std::wstring::npos)
        return nullptr;
    const std::wstring face = systemName.substr(0, colon);
    const std::vector<std::wstring> fields = ZestCommon::SplitString(systemName.substr(colon + 1), L',');
    // The checked parse matters for a text like 4294967308, which would wrap to 12 in 32 bits and
    // pass the range test.
    int points = 0;
    // A size no screen shows would only cost the system a huge font.
    if (fields.empty() || !ZestCommon::ParseIntChecked(fields[0], points) || points < 1 || points > 500)
        return nullptr;
    bool bold = false, italic = false, underline = false;
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::wstring option = ZestCommon::ToUpper(fields[i]);
        if (option == L"BOLD")
            bold = true;
        else if (option == L"UNDERLINE")
            underline = true;
        else if (option == L"ITALIC")
            italic = true;
    }
    const std::string narrowFace = ZestCommon::ToNarrow(face);
    // Built from the parsed values, not the text: "13,bold" and "13,BOLD,bold" both give style 1
    // and share a font, while bold with italic gives 3.
    const SystemFontKey key(narrowFace, points, (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0));
    auto& shared = SharedSystemFonts();
    auto found = shared.find(key);
    std::shared_ptr<Zest::Font> made;
    if (found != shared.end()) {
        made = found->second;
    } else {
        auto* sys = new Zest::SysFont(narrowFace, points, bold, italic, underline);
        // The shared font can outlive the application that was there when it was made, so it must
        // not stay tied to it.
        sys->ForgetApp();
        made.reset(sys);
        // Nothing is evicted when the map is full; a further font is held by its wrapper alone.
        if (shared.size() < kMaxSharedSystemFonts)
            shared[key] = made;
    }
    auto* font = new FontImpl(std::move(made), owner, device);
    font->AddRef();
    return font;
}

void FontCache::ForgetSharedSystemFonts()
{
    SharedSystemFonts().clear();
}

size_t FontCache::SharedSystemFontCount()
{
    return SharedSystemFonts().size();
}

Layout::Graphics::IFont* FontCache::Load(Zest::ZestAppBase* app, void* owner, GraphicsDeviceImpl* device,
                                         const std::wstring& folder, const std::wstring& name)
{
    const bool system = name.size() >= 5 && name.compare(0, 5, kSystemPrefix) == 0;
    // System fonts get an empty folder, so one entry serves layouts in different folders. For
    // files only the folder is lowered: "FONT_Title" and "font_Title" become two entries for the
    // same file.
    const auto key = system ? std::make_pair(std::wstring(), name) : std::make_pair(Zest::ToLower(folder), name);
    auto cached = mFonts.find(key);
    if (cached != mFonts.end()) {
        // The map keeps its own reference and the caller gets another. The wrapper still carries
        // the owner and device of the first load; those passed now are not used.
        cached->second->AddRef();
        return cached->second.Get();
    }

    ZestCommon::InterfacePtr<FontImpl> made;
    if (system) {
        // The reference is already counted by CreateSystemFont, so there is no AddRef here, unlike
        // in the file branches below.
        made.Attach(CreateSystemFont(owner, device, name.substr(5)));
    } else {
        const std::wstring file = name.size() >= 5 && StartsWithNoCase(name, kFilePrefix) ? name.substr(5) : name;
        // The base has no extension yet: "FONT_Title" becomes fonts\Title under the folder, and
        // .bin or .txt is added for each attempt.
        const std::wstring base = ZestCommon::ResolveRelativePath(L"fonts\\" + file, folder);
        std::string path;
        // The compiled font first; one that cannot be read gives way to the description.
        if (ZestCommon::FileExists(base + L".bin") && NarrowPath(base + L".bin", &path)) {
            // The unique_ptr deletes a font that did not load; release passes a good one to the
            // wrapper.
            std::unique_ptr<Zest::ImageFont> font(LoadBinaryFont(path));
            if (font && font->IsLoaded()) {
                made.Attach(new FontImpl(font.release(), owner, device));
                made->AddRef();
            }
        }
        if (!made && ZestCommon::FileExists(base + L".txt") && NarrowPath(base + L".txt", &path)) {
            std::unique_ptr<Zest::ImageFont> font(new Zest::ImageFont(app, path));
            if (font->IsLoaded()) {
                made.Attach(new FontImpl(font.release(), owner, device));
                made->AddRef();
            }
        }
    }
    // Failures are not remembered, so a later call looks for the files again.
    if (!made)
        return nullptr;
    // The map's copy counts a reference of its own and Detach passes the local one to the caller,
    // so a new wrapper leaves with a count of 2.
    mFonts[key] = made;
    return made.Detach();
}
