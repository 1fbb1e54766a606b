#pragma once
// The content server's listing and the library's own package list (format: README.md).
#include <cstdint>
#include <string>
#include <vector>

namespace Ferrow {

// Caps applied while reading, before anything is kept.
constexpr size_t kMaxListingBytes = 1 << 20;
constexpr int kMaxContents = 256;
constexpr int kMaxPackages = 1024;
constexpr int kMaxFilesPerPackage = 256;
constexpr int64_t kMaxFileBytes = 64LL << 20;
constexpr int64_t kMaxPackageBytes = 256LL << 20;
constexpr size_t kMaxNameLength = 200;
constexpr size_t kMaxUrlLength = 2048;

// Written by the library into every package folder it installs; no listing may name it.
constexpr char kPackageMarkerName[] = ".installed";

struct FileEntry {
    std::string name;  // relative, '\' separators, confined (IsSafeRelativeName)
    int64_t size = 0;
    std::string sha256;  // 64 upper-case hexadecimal digits
    std::string url;
};

struct PackageEntry {
    int32_t id = 0;
    int32_t contentId = 0;
    std::string contentName;
    std::string packageName;
    std::string version;
    std::vector<FileEntry> files;
    int state = -1;  // the library's own list only
};

struct DatabaseEntry {
    std::string version;
    FileEntry database;   // contentdb.xml
    FileEntry signature;  // contentdb.xml.sig
    bool present = false;
};

struct Listing {
    std::vector<PackageEntry> packages;  // in listing order
    DatabaseEntry database;
    // The library's own list only: the next check, and the digest of the database it installed last.
    int64_t nextCheck = 0;
    std::string installedDatabase;
    std::string installFolder;  // where the last install went; only ever looked at, never written to
};

// Letters and digits only, 3 to 64 of them (the content database's rule).
bool IsValidIdentifier(const std::string& text);
// A relative path that stays inside its folder: no empty, "." or ".." component, no drive,
// root, stream (':') or device name (CON, NUL, COM1, ... with or without extension), no
// character below 0x20 or among <>"|?*, no component ending in a dot or blank.
bool IsSafeRelativeName(const std::string& name);
// Dotted numbers: "1", "1.10".
bool IsValidVersion(const std::string& text);

// The signed body: the signature's hexadecimal text, a line feed, then the listing XML, whose
// bytes the signature covers. False with a reason on any flaw; nothing is half-taken.
bool ParseSignedListing(const std::string& body, Listing* listing, std::string* error);
// The XML part alone (no signature check).
bool ParseListingXml(const std::string& xml, Listing* listing, std::string* error);

// The listing as XML text, with the own-list fields (state, nextCheck, installedDatabase) when set.
std::wstring FormatListingXml(const Listing& listing);

// The marker's text for `package`: its id, names, version and a digest of its file list (names,
// sizes, digests). A folder holds that package only while its marker reads exactly so.
std::string FormatPackageMarker(const PackageEntry& package);

// The (contentID, packageID) pairs a content database names; false when it does not parse.
bool ReadDatabasePackages(const std::string& path, std::vector<std::pair<std::string, std::string>>* packages);

}  // namespace Ferrow
