/*
 * Reads a signed list of contents and their packages into nested maps, then answers look-ups
 * written as "contentID.packageID". Load parses through ParseContents, ParseContent and
 * ParsePackage, which share mParser and report through SetError. The look-ups pass through
 * FindPackage and LookUp, which read a package's manifest on first use, and most go on through
 * ChosenListing to the listing that names the files. An unknown package counts as success with an
 * empty answer, while a malformed reference or failed manifest is an error. Load must come first,
 * and each new Load discards the packages, manifests and string tables of the one before.
 */
#include "wrapper/content_database.h"

#include <windows.h>

#include <new>
#include <stdexcept>

#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/kept_files.h"
#include "common/signature.h"
#include "common/signed_xml.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "layoutclient/property_container.h"
#include "layoutclient/ui_handler.h"
#include "wrapper/content_xml.h"

using ZestCommon::XMLElement;
using ZestCommon::XMLParser;
using contentxml::Quoted;
using contentxml::ReadChildren;

namespace {

const wchar_t kRoot[] = L"ContentDatabase";

// Accepts three or more ASCII letters or digits: "123" passes, "ab" is too short and "ab-c" has a
// bad character. As an ID can hold neither a dot nor a path separator, a reference splits at its
// single dot and each ID names one folder level.
bool IsValidID(const std::wstring& id)
{
    if (id.size() < 3)
        return false;
    for (wchar_t c : id)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')))
            return false;
    return true;
}

std::wstring Refused(const std::wstring& path)
{
    return L"'" + path + L"' has been illegally modified. Please reinstall";
}

void DebugLine(const std::wstring& text)
{
    // The console comes with a reference that must be released here; without a console the text is
    // dropped.
    if (IDebugConsole* console = GetDebugConsole()) {
        console->WriteLine(text.c_str());
        console->Release();
    }
}

}  // namespace

// mMetadata is declared last, so the other members already exist when it receives this pointer,
// and it is destroyed before them.
ContentDatabase::ContentDatabase() : mMetadata(this) {}

// Defined here because the header only forward-declares XMLParser, and unique_ptr needs the
// complete type to delete it.
ContentDatabase::~ContentDatabase() = default;

// While mParser exists, which is only during Load, the text gains the file name and current line;
// afterwards it is stored as given. The constant false result lets a caller record an error and
// fail in one statement.
bool ContentDatabase::SetError(const std::wstring& text)
{
    if (mParser)
        mError = L"Failed to parse " + ZestCommon::ToWide(mParser->GetFileName()) + L" at line " +
                 std::to_wstring(mParser->GetLineNumber()) + L":\r\n" + text;
    else
        mError = text;
    mFailed = true;
    return false;
}

bool ContentDatabase::Load(const std::string& path)
{
    mError.clear();
    mFailed = false;
    mContents.clear();
    mVersion.clear();
    mFolder = ZestCommon::GetDirectoryPart(path);
    mParser.reset(new XMLParser());
    if (!ZestCommon::OpenKeptSignedXML(*mParser, path)) {
        // The parser goes first so that SetError does not add a line position to a refusal that
        // has none.
        mParser.reset();
        return SetError(L"'" + ZestCommon::ToWide(path) + L"' has been illegaly modified. Please reinstall");
    }
    // A file that cannot be opened ends up here rather than in the refusal above. The reason is
    // copied out before the parser that supplied it is destroyed, and is then stored without the
    // "Failed to parse" prefix.
    if (mParser->HasFailed()) {
        std::wstring reason = mParser->GetErrorText();
        mParser.reset();
        return SetError(reason);
    }
    try {
        bool rootRead = false;
        XMLElement item;
        // Skips whatever precedes the root, such as a declaration, a comment or an element with
        // another name; only text and CDATA are errors there. A file whose elements all have other
        // names therefore ends as a missing section.
        while (!mFailed && !rootRead && mParser->NextElement(item)) {
            if (item.mType == XMLElement::TYPE_TEXT || item.mType == XMLElement::TYPE_CDATA) {
                SetError(Quoted(L"Unexpected element ", item.mValue, L" encountered."));
            } else if (item.mType == XMLElement::TYPE_START && item.mValue == kRoot) {
                rootRead = true;
                const std::wstring* version = item.FindAttribute(L"version");
                if (!version) {
                    SetError(L"Missing required attribute 'version'");
                    break;
                }
                mVersion = *version;
                // ParseContents consumes everything up to the root's end tag, so one more element
                // of any kind is trailing data.
                if (ParseContents() && mParser->NextElement(item))
                    SetError(L"Unexpected file data after 'ContentDatabase' section");
            }
        }
        // A parser failure also makes NextElement return false, so it has to be told apart from a
        // normal end. Checking mFailed first keeps the earliest error.
        if (!mFailed && mParser->HasFailed())
            SetError(mParser->GetErrorText());
        // An empty database file is a damaged one, not an installation without content.
        if (!mFailed && !rootRead)
            SetError(L"Missing required section 'ContentDatabase'");
    } catch (const std::exception&) {
        SetError(L"Out of memory");
    }
    // Dropping the parser ends the parse prefix, so errors from later look-ups are stored as plain
    // text.
    mParser.reset();
    // Entries are added while parsing, so a failure half-way would otherwise leave the contents
    // read so far and the version visible.
    if (mFailed) {
        mContents.clear();
        mVersion.clear();
    }
    return !mFailed;
}

bool ContentDatabase::ParseContents()
{
    return ReadChildren(
        *mParser,
        [&](const XMLElement& item) {
            if (item.mValue != L"Content")
                return SetError(Quoted(L"Unrecognized section ", item.mValue, L" encountered."));
            const std::wstring* id = item.FindAttribute(L"contentID");
            if (!id)
                return SetError(L"Missing required attribute 'contentID'");
            if (!IsValidID(*id))
                return SetError(Quoted(L"", *id, L" is an invalid contentID"));
            // The upper-cased key makes "Game" and "GAME" duplicates, while contentID and the
            // folder keep the spelling of the file.
            auto added = mContents.try_emplace(ZestCommon::ToUpper(*id));
            if (!added.second)
                return SetError(Quoted(L"", *id, L" is not a unique contentID"));
            Content& content = added.first->second;
            content.contentID = *id;
            content.folder = ZestCommon::ResolveRelativePath(*id, ZestCommon::ToWide(mFolder));
            return ParseContent(content);
        },
        [&](const XMLElement& item) { return SetError(Quoted(L"Unexpected element ", item.mValue, L" encountered.")); },
        [&] { return SetError(L"Unexpected end of file in 'ContentDatabase' section"); });
}

bool ContentDatabase::ParseContent(Content& content)
{
    return ReadChildren(
        *mParser,
        [&](const XMLElement& item) {
            if (item.mValue != L"Package")
                return SetError(Quoted(L"Unrecognized section ", item.mValue, L" encountered."));
            return ParsePackage(item, content);
        },
        [&](const XMLElement& item) { return SetError(Quoted(L"Unexpected element ", item.mValue, L" encountered.")); },
        [&] { return SetError(L"Unexpected end of file in 'Content' section"); });
}

bool ContentDatabase::ParsePackage(const XMLElement& start, Content& content)
{
    const std::wstring* id = start.FindAttribute(L"packageID");
    if (!id)
        return SetError(L"Missing required attribute 'packageID'");
    if (!IsValidID(*id))
        return SetError(Quoted(L"", *id, L" is an invalid packageID"));
    // Uniqueness holds within one content only: two contents may each have a package "One".
    auto added = content.packages.try_emplace(ZestCommon::ToUpper(*id));
    if (!added.second)
        return SetError(Quoted(L"", *id, L" is not a unique packageID"));
    // Map entries do not move when others are inserted, so this reference and the owner pointer
    // stay valid until mContents is cleared.
    Package& package = added.first->second;
    package.packageID = *id;
    package.folder = ZestCommon::ResolveRelativePath(*id, content.folder);
    package.owner = &content;
    // A package is described by its attribute alone, so both a child element and text inside it
    // are errors.
    return ReadChildren(
        *mParser,
        [&](const XMLElement& item) { return SetError(Quoted(L"Unrecognized section ", item.mValue, L" encountered")); },
        [&](const XMLElement& item) { return SetError(Quoted(L"Unrecognized element ", item.mValue, L" encountered")); },
        [&] { return SetError(L"Unexpected end of file in 'Package' section"); });
}

ContentDatabase::Package* ContentDatabase::FindPackage(const std::wstring& reference)
{
    ZestCommon::KeptScope scope;
    const std::wstring upper = ZestCommon::ToUpper(reference);
    const size_t dot = upper.find(L'.');
    // Exactly one dot is required. "GameA.Pack1" becomes "GAMEA.PACK1" with the dot at index 5,
    // giving the keys "GAMEA" and "PACK1"; "GameAPack1" and "GameA.Pack1.x" are malformed.
    if (dot == std::wstring::npos || upper.find(L'.', dot + 1) != std::wstring::npos) {
        SetError(L"Invalid contentID specified: '" + reference + L"'");
        return nullptr;
    }
    auto content = mContents.find(upper.substr(0, dot));
    if (content == mContents.end()) {
        // The empty text is what tells LookUp that the package is unknown rather than the
        // reference malformed, so an older error must not remain.
        mError.clear();
        return nullptr;
    }
    auto found = content->second.packages.find(upper.substr(dot + 1));
    if (found == content->second.packages.end()) {
        mError.clear();
        return nullptr;
    }
    Package& package = found->second;
    // The manifest object is stored even when its loading fails, so the file is not read again and
    // later look-ups find the same failure. This method still returns such a package; LookUp turns
    // it into an error.
    if (!package.manifest) {
        package.manifest.reset(new ContentControlManifest(this));
        package.manifest->LoadSigned(ZestCommon::ToNarrow(PackageFile(package, L"control.xml")));
    }
    return &package;
}

std::wstring ContentDatabase::PackageFile(const Package& package, const std::wstring& path)
{
    return ZestCommon::ResolveKeptXMLPath(ZestCommon::ResolveRelativePath(path, package.folder));
}

ContentDatabase::Package* ContentDatabase::LookUp(const std::wstring& reference, bool& ok)
{
    Package* package = FindPackage(reference);
    // Relies on FindPackage having either cleared or set mError whenever it returns null.
    ok = package || mError.empty();
    if (package && package->manifest->HasFailed()) {
        mError = package->manifest->GetError();
        mFailed = true;
        ok = false;
        return nullptr;
    }
    return package;
}

bool ContentDatabase::ChosenListing(const std::wstring& reference, Package*& package, ContentListing*& listing)
{
    bool ok = false;
    package = LookUp(reference, ok);
    // A package without a valid listing gives a null listing while ok stays true, so callers must
    // test the pointer as well as the result.
    listing = package ? package->manifest->ChooseListing() : nullptr;
    return ok;
}

void ContentDatabase::GetSearchPaths(const std::wstring& reference, std::vector<std::wstring>& paths)
{
    ZestCommon::KeptScope scope;
    Package* package = nullptr;
    ContentListing* listing = nullptr;
    if (!ChosenListing(reference, package, listing) || !listing)
        return;
    paths.push_back(package->owner->folder + L"\\");
    paths.push_back(package->folder + L"\\");
    const std::vector<std::wstring> pieces = ZestCommon::SplitString(listing->AdditionalSearchPath, L';');
    // The extra folders are appended last to first: "art;;..\shared\;sounds/" gives sounds,
    // shared, art, with the empty piece skipped. A trailing separator is stripped before the
    // backslash is added, so it is not doubled.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        if (piece->empty())
            continue;
        const std::wstring folder = ZestCommon::ResolveRelativePath(*piece, package->folder);
        paths.push_back(ZestCommon::StripTrailingSeparator(folder) + L"\\");
    }
}

bool ContentDatabase::GetStringTablePath(const std::wstring& reference, std::wstring& path)
{
    ZestCommon::KeptScope scope;
    path.clear();
    Package* package = nullptr;
    ContentListing* listing = nullptr;
    if (!ChosenListing(reference, package, listing))
        return false;
    if (listing && !listing->StringTablePath.empty())
        path = PackageFile(*package, listing->StringTablePath);
    return true;
}

bool ContentDatabase::GetLayoutManifestPath(std::wstring& path, const std::wstring& reference)
{
    return LayoutManifest(path, nullptr, reference);
}

bool ContentDatabase::OpenLayoutManifest(std::wstring& path, XMLParser& parser, const std::wstring& reference)
{
    return LayoutManifest(path, &parser, reference);
}

// Serves both public forms: without a parser the file is only verified, with one it is verified
// and opened in a single step. The path is assigned only after that succeeds, so a refused layout
// leaves it empty.
bool ContentDatabase::LayoutManifest(std::wstring& path, XMLParser* parser, const std::wstring& reference)
{
    ZestCommon::KeptScope scope;
    path.clear();
    Package* package = nullptr;
    ContentListing* listing = nullptr;
    if (!ChosenListing(reference, package, listing))
        return false;
    if (!package)
        return true;
    if (!listing) {
        DebugLine(L"^FFFF00^INFO: No valid listings for " + reference + L"; using Ref tag contents.");
        return true;
    }
    const std::wstring resolved = PackageFile(*package, listing->LayoutManifestPath);
    const std::string file = ZestCommon::ToNarrow(resolved);
    if (parser ? !ZestCommon::OpenKeptSignedXML(*parser, file) : !ZestCommon::VerifyKeptSignedFile(file))
        return SetError(Refused(resolved));
    path = resolved;
    DebugLine(L"^FFFF00^INFO:" + reference + L" layout loaded: " + path);
    return true;
}

bool ContentDatabase::GetStringTable(Layout::IPropertyContainer*& table, const std::wstring& reference)
{
    ZestCommon::KeptScope scope;
    table = nullptr;
    bool ok = false;
    Package* package = LookUp(reference, ok);
    if (!package)
        return ok;
    // The table is stored before its file is read, so a non-null pointer means the loading was
    // attempted, not that it succeeded. Without a string table path it simply stays empty.
    if (!package->stringTable) {
        auto* loaded = new PropertyContainerImpl();
        package->stringTable.Set(loaded);
        std::wstring path;
        if (!GetStringTablePath(reference, path))
            return false;
        if (!path.empty()) {
            XMLParser parser;
            if (!ZestCommon::OpenKeptSignedXML(parser, ZestCommon::ToNarrow(path)))
                package->stringTableError = Refused(path);
            else
                loaded->LoadOpened(parser);
        }
    }
    // The remembered refusal is reported on each call; otherwise the second call would hand out
    // the empty table as if it had loaded.
    if (!package->stringTableError.empty())
        return SetError(package->stringTableError);
    table = package->stringTable.Get();
    mError = ZestCommon::BStrToWString(table->GetErrorText());
    // A table whose own loading failed is still passed out, with its error text in mError and
    // false as the result.
    return !table->HasFailed();
}

void ContentDatabase::ReleaseScreen()
{
    // Packages nobody has looked up have no manifest yet and hold no conditions.
    for (auto& content : mContents)
        for (auto& package : content.second.packages)
            if (package.second.manifest)
                package.second.manifest->ReleaseConditions();
    mScreenHandler = nullptr;
}
