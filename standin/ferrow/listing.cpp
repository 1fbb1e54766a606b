/*
 * Reads, checks and writes the XML list of contents, packages and files. A signed body has its
 * signature verified first and only then goes to the XML reader; the library's own list enters at
 * the XML step directly. The reader walks nested elements through one shared helper, checks each
 * value as it arrives and stops at the first flaw with a reason and a line number. It fills a
 * temporary listing that replaces the caller's only on success. The writer produces XML that the
 * same reader accepts, so the rules of the two must change together.
 */
#include "standin/ferrow/listing.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/sha256.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/xml_parser.h"

namespace Ferrow {
namespace {

// Accepts the printable range 0x20 to 0x7e only, which makes the narrowing cast lossless. On
// false, out holds just the characters before the refused one.
bool AllAscii(const std::wstring& text, std::string* out)
{
    out->clear();
    for (wchar_t c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

// A missing, overlong or non-ASCII attribute all give false. The length is tested before anything
// is copied, so a missing or overlong value leaves out untouched and its default stands.
bool Attribute(const ZestCommon::XMLElement& e, const wchar_t* name, std::string* out, size_t maxLength)
{
    const std::wstring* value = e.FindAttribute(name);
    return value && value->size() <= maxLength && AllAscii(*value, out);
}

// Digits only, so a sign, a blank or an empty text is refused. Twelve digits reach at most
// 999999999999, which an int64_t holds easily, so the loop needs no overflow test. "256" builds up
// as 2, 25, 256. On false, out keeps its old value.
bool ParseNumber(const std::string& text, int64_t max, int64_t* out)
{
    if (text.empty() || text.size() > 12)
        return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > max)
        return false;
    *out = value;
    return true;
}

bool IsHttpUrl(const std::string& url)
{
    std::string lower = ZestCommon::ToLower(url.substr(0, 8));
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

// Windows takes "nul.txt" for the device NUL, so the name is cut at its first dot before the
// comparison. Blanks are dropped after the cut: "nul .txt" becomes "nul " and then "NUL". Case is
// ignored.
bool IsDeviceName(std::string component)
{
    size_t dot = component.find('.');
    if (dot != std::string::npos)
        component.resize(dot);
    component = ZestCommon::ToUpper(component);
    while (!component.empty() && component.back() == ' ')
        component.pop_back();
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
    for (const char* n : names)
        if (component == n)
            return true;
    // Exactly four characters ending in a digit: COM1 and LPT9 match, COMX and COM10 do not.
    return component.size() == 4 && (component.compare(0, 3, "COM") == 0 || component.compare(0, 3, "LPT") == 0) &&
           component[3] >= '0' && component[3] <= '9';
}

// Content and package ids name folders: a device name ("CON", "COM1") would name a device.
bool IsFolderIdentifier(const std::string& text) { return IsValidIdentifier(text) && !IsDeviceName(text); }

// Text other than white space between elements.
bool IsText(const ZestCommon::XMLElement& e)
{
    return (e.mType == ZestCommon::XMLElement::TYPE_TEXT && !ZestCommon::Trim(e.mValue).empty()) ||
           e.mType == ZestCommon::XMLElement::TYPE_CDATA;
}

// Serves one read only, because the counters and the sets of ids and names keep growing and are
// never reset. Each Read function is entered just after a start tag and must consume everything up
// to the matching end tag, or its caller loses its place. The listing and error pointers are
// borrowed and must outlive the reader.
class Reader {
public:
    Reader(Listing* listing, std::string* error) : mListing(listing), mError(error) {}

    bool Read(const std::string& xml)
    {
        mParser.SetStringSource(xml);
        ZestCommon::XMLElement e;
        bool root = false;
        // ReadListing consumes the whole root element, so this loop sees only what lies before or
        // after it. A second root is refused because the flag is already set; items such as an XML
        // declaration are passed over.
        while (mParser.NextElement(e)) {
            if (e.mType == ZestCommon::XMLElement::TYPE_START) {
                if (root || e.mValue != L"ContentListing")
                    return Fail("unexpected element before the listing");
                root = true;
                std::string text;
                // Optional: a missing value leaves nextCheck at 0, but one that is there and is
                // not a number fails the whole read.
                if (Attribute(e, L"nextCheck", &text, 12) && !ParseNumber(text, 0xffffffffLL, &mListing->nextCheck))
                    return Fail("bad next check");
                Attribute(e, L"installedDatabase", &mListing->installedDatabase, 64);
                Attribute(e, L"installFolder", &mListing->installFolder, 260);
                if (!ReadListing(e))
                    return false;
            } else if (IsText(e)) {
                return Fail("unexpected text");
            }
        }
        // NextElement returns false both at the end of the text and on a syntax error, so the
        // parser must be asked which of the two it was.
        if (mParser.HasFailed())
            return Fail("XML: " + ZestCommon::ToNarrow(mParser.GetErrorText()));
        if (!root)
            return Fail("no listing element");
        return true;
    }

private:
    // Returns false in every case, so that callers can report and leave in one statement.
    bool Fail(const std::string& text)
    {
        *mError = text + " (line " + std::to_string(mParser.GetLineNumber()) + ")";
        return false;
    }

    // Every item up to the end tag of the element just started; children are handed to onChild.
    template <class OnChild>
    bool Children(const wchar_t* name, OnChild onChild)
    {
        ZestCommon::XMLElement e;
        while (mParser.NextElement(e)) {
            // onChild must have consumed each child's own end tag, so the first end tag seen here
            // has to belong to this element.
            if (e.mType == ZestCommon::XMLElement::TYPE_END) {
                if (e.mValue == name)
                    return true;
                return Fail("unbalanced element");
            }
            if (IsText(e))
                return Fail("unexpected text");
            if (e.mType == ZestCommon::XMLElement::TYPE_START && !onChild(e))
                return false;
        }
        return Fail(mParser.HasFailed() ? "XML: " + ZestCommon::ToNarrow(mParser.GetErrorText()) : "unexpected end");
    }

    // Depends on the parser reporting an end tag for self-closing elements as well, since
    // FormatFile writes File in that form.
    bool NoChildren(const wchar_t* name)
    {
        return Children(name, [this](const ZestCommon::XMLElement&) { return Fail("unexpected child element"); });
    }

    bool ReadFile(const ZestCommon::XMLElement& e, FileEntry* file)
    {
        std::string size;
        if (!Attribute(e, L"name", &file->name, kMaxNameLength) || !Attribute(e, L"size", &size, 20) ||
            !Attribute(e, L"sha256", &file->sha256, 64) || !Attribute(e, L"href", &file->url, kMaxUrlLength))
            return Fail("a file needs name, size, sha256 and href");
        // Done before the name is checked and stored, so "images/a.png" and "images\a.png" become
        // the same text and the duplicate test in ReadPackage catches the pair.
        std::replace(file->name.begin(), file->name.end(), '/', '\\');
        if (!IsSafeRelativeName(file->name))
            return Fail("unsafe file name '" + file->name + "'");
        if (!ParseNumber(size, kMaxFileBytes, &file->size))
            return Fail("bad or too large size of '" + file->name + "'");
        // Upper case gives equal digests equal text, whichever case the listing used.
        file->sha256 = ZestCommon::ToUpper(file->sha256);
        if (file->sha256.size() != 64 ||
            !std::all_of(file->sha256.begin(), file->sha256.end(), [](char c) { return std::isxdigit((unsigned char)c); }))
            return Fail("bad digest of '" + file->name + "'");
        if (!IsHttpUrl(file->url))
            return Fail("only http and https addresses");
        return NoChildren(L"File");
    }

    bool ReadPackage(const ZestCommon::XMLElement& e, int32_t contentId, const std::string& contentName)
    {
        // Counts the packages of all contents together, so the cap holds for the whole listing and
        // not for each content.
        if (static_cast<int>(mListing->packages.size()) >= kMaxPackages)
            return Fail("too many packages");
        PackageEntry package;
        std::string id;
        int64_t number = 0;
        // The cap 0x7fffffff is the largest int32_t, so the cast below cannot turn an id negative.
        if (!Attribute(e, L"id", &id, 12) || !ParseNumber(id, 0x7fffffff, &number) || number == 0)
            return Fail("a package needs a positive id");
        package.id = static_cast<int32_t>(number);
        // insert reports false for a value already in the set. Package ids must be unique across
        // the listing, because callers name a package by id alone.
        if (!mPackageIds.insert(package.id).second)
            return Fail("package id " + id + " twice");
        package.contentId = contentId;
        package.contentName = contentName;
        if (!Attribute(e, L"packageID", &package.packageName, 64) || !IsFolderIdentifier(package.packageName))
            return Fail("bad packageID");
        // Identifiers hold letters and digits only, so the dot keeps pairs apart: ABC with DEFG
        // gives "ABC.DEFG", ABCD with EFG gives "ABCD.EFG". Case is folded because these names
        // become folders and Windows ignores case there.
        if (!mPackageNames.insert(ZestCommon::ToUpper(contentName + "." + package.packageName)).second)
            return Fail("packageID " + package.packageName + " twice");
        if (!Attribute(e, L"version", &package.version, 64) || !IsValidVersion(package.version))
            return Fail("bad version");
        std::string state;
        // Optional: without it the state stays -1, which the writer takes as nothing to write.
        if (Attribute(e, L"state", &state, 2)) {
            if (!ParseNumber(state, 5, &number))
                return Fail("bad state");
            package.state = static_cast<int>(number);
        }
        int64_t total = 0;
        std::set<std::string> names;
        bool ok = Children(L"Package", [&](const ZestCommon::XMLElement& child) {
            if (child.mValue != L"File")
                return Fail("unknown element in a package");
            if (static_cast<int>(package.files.size()) >= kMaxFilesPerPackage)
                return Fail("too many files in a package");
            FileEntry file;
            if (!ReadFile(child, &file))
                return false;
            // Folded because ".INSTALLED" would be the same file on Windows. The whole relative
            // path is compared, so only the package's top folder is affected.
            if (ZestCommon::ToUpper(file.name) == ZestCommon::ToUpper(std::string(kPackageMarkerName)))
                return Fail("reserved file name '" + file.name + "'");
            if (!names.insert(ZestCommon::ToUpper(file.name)).second)
                return Fail("file '" + file.name + "' twice");
            // Checked after every file, so the sum cannot run away: each file adds at most 64 MiB.
            // Four such files make exactly 256 MiB and pass; one byte more is refused.
            total += file.size;
            if (total > kMaxPackageBytes)
                return Fail("package too large");
            package.files.push_back(std::move(file));
            return true;
        });
        if (!ok)
            return false;
        if (package.files.empty())
            return Fail("a package without files");
        // Reached only when every file has passed, so the listing never receives a partly read
        // package.
        mListing->packages.push_back(std::move(package));
        return true;
    }

    // The root's attributes were already taken in Read, so the element itself is not needed here.
    bool ReadListing(const ZestCommon::XMLElement&)
    {
        return Children(L"ContentListing", [this](const ZestCommon::XMLElement& e) {
            if (e.mValue == L"Database")
                return ReadDatabase(e);
            if (e.mValue != L"Content")
                return Fail("unknown element in the listing");
            // Counted before the test: the 256th content is accepted and the 257th refused.
            if (++mContents > kMaxContents)
                return Fail("too many contents");
            std::string id, name;
            int64_t number = 0;
            if (!Attribute(e, L"id", &id, 12) || !ParseNumber(id, 0x7fffffff, &number) || number == 0)
                return Fail("a content needs a positive id");
            if (!Attribute(e, L"contentID", &name, 64) || !IsFolderIdentifier(name))
                return Fail("bad contentID");
            // Both the number and the name must be new. FormatListingXml groups packages by
            // content so that its output meets this rule.
            if (!mContentIds.insert(static_cast<int32_t>(number)).second ||
                !mContentNames.insert(ZestCommon::ToUpper(name)).second)
                return Fail("content " + name + " twice");
            // Capturing by reference works because Children finishes before number and name go out
            // of scope.
            return Children(L"Content", [&](const ZestCommon::XMLElement& child) {
                if (child.mValue != L"Package")
                    return Fail("unknown element in a content");
                return ReadPackage(child, static_cast<int32_t>(number), name);
            });
        });
    }

    bool ReadDatabase(const ZestCommon::XMLElement& e)
    {
        DatabaseEntry& db = mListing->database;
        // The flag is set only at the end of this function, so it stands for a complete database
        // entry.
        if (db.present)
            return Fail("two databases");
        // Unlike a package's version, this one may be any printable text of up to 64 characters.
        if (!Attribute(e, L"version", &db.version, 64) || db.version.empty())
            return Fail("a database needs a version");
        bool haveDb = false, haveSig = false;
        bool ok = Children(L"Database", [&](const ZestCommon::XMLElement& child) {
            FileEntry file;
            // ReadFile has already stored its reason, so Fail is called only for a wrong element;
            // calling it for both would overwrite the more exact message.
            if (child.mValue != L"File" || !ReadFile(child, &file))
                return child.mValue != L"File" ? Fail("unknown element in the database") : false;
            std::string upper = ZestCommon::ToUpper(file.name);
            // A second contentdb.xml finds haveDb set, matches neither branch and ends in the
            // refusal below. Only names are compared here; the signature file is not checked
            // against the database.
            if (upper == "CONTENTDB.XML" && !haveDb) {
                db.database = file;
                haveDb = true;
            } else if (upper == "CONTENTDB.XML.SIG" && !haveSig) {
                db.signature = file;
                haveSig = true;
            } else {
                return Fail("the database holds contentdb.xml and contentdb.xml.sig only");
            }
            return true;
        });
        if (!ok)
            return false;
        if (!haveDb || !haveSig)
            return Fail("the database needs contentdb.xml and its signature");
        db.present = true;
        return true;
    }

    ZestCommon::XMLParser mParser;
    Listing* mListing;
    std::string* mError;
    int mContents = 0;
    // Separate sets, so a content and a package may carry the same number.
    std::set<int32_t> mContentIds, mPackageIds;
    std::set<std::string> mContentNames, mPackageNames;
};

}  // namespace

bool IsValidIdentifier(const std::string& text)
{
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 0x7f can be.
    return text.size() >= 3 && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum((unsigned char)c) != 0; });
}

bool IsSafeRelativeName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    size_t start = 0;
    for (;;) {
        // Splits at either separator. "images\a.png" gives "images" up to index 6, then "a.png"
        // from index 7. A leading or doubled separator yields an empty part, which is how rooted
        // paths are refused.
        size_t end = name.find_first_of("\\/", start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The empty test must come first, since back() needs at least one character. Windows drops
        // trailing dots and blanks, so "a." would silently name "a".
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
            IsDeviceName(part))
            return false;
        // The colon in this set refuses drives such as "C:x" as well as file streams.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || std::string("<>:\"|?*").find(c) != std::string::npos)
                return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool IsValidVersion(const std::string& text)
{
    // Ruling out outer and doubled dots leaves at least one digit in every component. The empty
    // test guards front() and back().
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool ParseListingXml(const std::string& xml, Listing* listing, std::string* error)
{
    // Parsed into a local so that a failure part-way leaves the caller's listing as it was, with
    // only error set.
    Listing fresh;
    Reader reader(&fresh, error);
    // The own list is written with a byte-order mark; every name in it is ASCII.
    if (!reader.Read(xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? xml.substr(3) : xml))
        return false;
    *listing = std::move(fresh);
    return true;
}

bool ParseSignedListing(const std::string& body, Listing* listing, std::string* error)
{
    // The size is tested before any copying or hashing, and the signature before any XML parsing,
    // so the parser works only on text the key has vouched for.
    if (body.size() > kMaxListingBytes) {
        *error = "listing too large";
        return false;
    }
    size_t newline = body.find('\n');
    if (newline == std::string::npos) {
        *error = "no signature line";
        return false;
    }
    std::string signature = body.substr(0, newline);
    // Allows the signature line to end in CR LF. The XML after it is hashed byte for byte, so
    // changed line endings there would break the signature.
    if (!signature.empty() && signature.back() == '\r')
        signature.pop_back();
    std::string xml = body.substr(newline + 1);
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(xml.data(), xml.size(), &context);
    uint8_t digest[32];
    SHA256Final(digest, &context);
    if (!VerifyRSASignature(GetBuiltInKeyModulus(BuiltInKey::DataFile), SHA256DigestText(digest),
                            ZestCommon::ToWide(signature), GetPublicKeyExponent())) {
        *error = "listing signature does not verify";
        return false;
    }
    return ParseListingXml(xml, listing, error);
}

namespace {

// Starts with a blank so that attributes can be joined directly. The value is escaped but the name
// is not, so names must be plain literals.
std::wstring Attr(const char* name, const std::string& value)
{
    return L" " + ZestCommon::ToWide(name) + L"=\"" + ZestCommon::EscapeXMLAttribute(ZestCommon::ToWide(value)) + L"\"";
}

void FormatFile(std::wstring& out, const FileEntry& f, const wchar_t* indent)
{
    out += indent;
    out += L"<File" + Attr("name", f.name) + Attr("size", std::to_string(f.size)) + Attr("sha256", f.sha256) +
           Attr("href", f.url) + L"/>\n";
}

}  // namespace

std::wstring FormatListingXml(const Listing& listing)
{
    std::wstring out = L"<ContentListing";
    // Zero is left out and reads back as zero, the field's default; the empty texts below work the
    // same way.
    if (listing.nextCheck)
        out += Attr("nextCheck", std::to_string(listing.nextCheck));
    if (!listing.installedDatabase.empty())
        out += Attr("installedDatabase", listing.installedDatabase);
    if (!listing.installFolder.empty())
        out += Attr("installFolder", listing.installFolder);
    out += L">\n";
    if (listing.database.present) {
        out += L"\t<Database" + Attr("version", listing.database.version) + L">\n";
        FormatFile(out, listing.database.database, L"\t\t");
        FormatFile(out, listing.database.signature, L"\t\t");
        out += L"\t</Database>\n";
    }
    // Content ids in order of first appearance. Packages with content ids 1, 4, 1 give the list 1,
    // 4 and are written as 1, 1, 4, so each content is opened once.
    std::vector<int32_t> contents;
    for (const PackageEntry& p : listing.packages)
        if (std::find(contents.begin(), contents.end(), p.contentId) == contents.end())
            contents.push_back(p.contentId);
    for (int32_t content : contents) {
        bool open = false;
        for (const PackageEntry& p : listing.packages) {
            if (p.contentId != content)
                continue;
            // Id and name come from the first package of the group, so packages with the same
            // contentId must also share contentName.
            if (!open) {
                out += L"\t<Content" + Attr("id", std::to_string(p.contentId)) + Attr("contentID", p.contentName) + L">\n";
                open = true;
            }
            out += L"\t\t<Package" + Attr("id", std::to_string(p.id)) + Attr("packageID", p.packageName) +
                   Attr("version", p.version);
            // -1 means no state and must not be written, since ParseNumber refuses a minus sign.
            if (p.state >= 0)
                out += Attr("state", std::to_string(p.state));
            out += L">\n";
            for (const FileEntry& f : p.files)
                FormatFile(out, f, L"\t\t\t");
            out += L"\t\t</Package>\n";
        }
        out += L"\t</Content>\n";
    }
    return out + L"</ContentListing>\n";
}

std::string FormatPackageMarker(const PackageEntry& package)
{
    SHA256Context context;
    SHA256Init(&context);
    for (const FileEntry& f : package.files) {
        // The line feeds keep fields apart: "a1" with size 2 and "a" with size 12 hash
        // differently. Checked names cannot contain a line feed. File order counts, but the URL is
        // left out, so a changed download address does not alter the marker.
        std::string line = f.name + "\n" + std::to_string(f.size) + "\n" + f.sha256 + "\n";
        SHA256Update(line.data(), line.size(), &context);
    }
    uint8_t digest[32];
    SHA256Final(digest, &context);
    return "package " + std::to_string(package.id) + "\ncontent " + package.contentName + "\nname " +
           package.packageName + "\nversion " + package.version + "\nfiles " +
           ZestCommon::ToNarrow(SHA256DigestText(digest)) + "\n";
}

// Reads loosely: unknown elements are passed over, and a Package counts only once a contentID has
// been seen. Pairs are appended to what the vector holds, and those found before a syntax error
// stay in it even though the result is false.
bool ReadDatabasePackages(const std::string& path, std::vector<std::pair<std::string, std::string>>* packages)
{
    ZestCommon::XMLParser parser;
    if (!parser.OpenFile(path))
        return false;
    ZestCommon::XMLElement e;
    std::string content;
    while (parser.NextElement(e)) {
        if (e.mType != ZestCommon::XMLElement::TYPE_START)
            continue;
        std::string name;
        if (e.mValue == L"Content" && Attribute(e, L"contentID", &name, 64))
            content = name;
        else if (e.mValue == L"Package" && Attribute(e, L"packageID", &name, 64) && !content.empty())
            packages->emplace_back(content, name);
    }
    return !parser.HasFailed();
}

}  // namespace Ferrow
