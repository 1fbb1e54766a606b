#pragma once
// The installed cross-promotion content: contentdb.xml lists contents and their packages; each
// package folder carries a signed control.xml whose chosen listing names the package's layout,
// string table and search folders. Every file the database reads or hands out is checked
// against its ".sig" file first, and parsed from the very bytes that check read; files that
// verified are kept while they and their ".sig" files keep their stamps (common/kept_files.h),
// so a reload of unchanged content opens none. The database also owns the installation's content
// metadata.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "pallon/layout.h"
#include "wrapper/content_control_manifest.h"
#include "wrapper/content_metadata.h"

class ClientUIHandler;

namespace ZestCommon {
class XMLParser;
struct XMLElement;
}  // namespace ZestCommon

class ContentDatabase {
public:
    struct Content;
    struct Package {
        std::wstring packageID;  // as written
        std::wstring folder;
        std::unique_ptr<ContentControlManifest> manifest;        // null until first use
        ZestCommon::InterfacePtr<Layout::IPropertyContainer> stringTable;  // null until first use
        std::wstring stringTableError;  // a refused string table stays refused
        Content* owner = nullptr;
    };
    struct Content {
        std::wstring contentID;  // as written
        std::wstring folder;
        std::map<std::wstring, Package> packages;  // upper-cased packageID
    };

    ContentDatabase();
    ~ContentDatabase();
    ContentDatabase(const ContentDatabase&) = delete;
    ContentDatabase& operator=(const ContentDatabase&) = delete;

    // Checks the signature, then reads the file; on failure the error text says why and the
    // database holds no content and no version.
    bool Load(const std::string& path);

    // "contentID.packageID" in any case; null for an unknown package (error text cleared) or a
    // malformed reference (error text set). Loads the package's manifest on first use.
    Package* FindPackage(const std::wstring& reference);
    // Appends the content folder, the package folder and the listing's extra folders, each
    // ending in a backslash.
    void GetSearchPaths(const std::wstring& reference, std::vector<std::wstring>& paths);
    // Paths are empty for an unknown package or one without a valid listing (true).
    bool GetStringTablePath(const std::wstring& reference, std::wstring& path);
    bool GetLayoutManifestPath(std::wstring& path, const std::wstring& reference);
    // The same, with the manifest opened in parser on the very bytes its check read (left
    // unopened when path is empty).
    bool OpenLayoutManifest(std::wstring& path, ZestCommon::XMLParser& parser, const std::wstring& reference);
    // The package's cached string table; no reference is added for the caller.
    bool GetStringTable(Layout::IPropertyContainer*& table, const std::wstring& reference);

    std::wstring GetError() const { return mError; }
    bool HasFailed() const { return mFailed; }
    bool SetError(const std::wstring& text);
    const std::wstring& GetVersion() const { return mVersion; }
    ContentMetadata& GetMetadata() { return mMetadata; }
    const std::map<std::wstring, Content>& GetContents() const { return mContents; }

    // The screen whose layout system parses the manifests' ValidIf sections; not owned.
    void SetScreenHandler(ClientUIHandler* handler) { mScreenHandler = handler; }
    ClientUIHandler* GetScreenHandler() const { return mScreenHandler; }
    // The screen closes: no listing may keep its layout system (and so the handler) alive.
    void ReleaseScreen();

private:
    bool ParseContents();
    bool ParseContent(Content& content);
    bool ParsePackage(const ZestCommon::XMLElement& start, Content& content);
    // The package a look-up is for; null when there is none, ok false when that is an error
    // (a malformed reference, or a manifest that failed: its text becomes the error).
    Package* LookUp(const std::wstring& reference, bool& ok);
    // The chosen listing of a package found for a look-up; false (error set) when the
    // reference is malformed or the manifest failed. listing is null without a valid one.
    bool ChosenListing(const std::wstring& reference, Package*& package, ContentListing*& listing);
    // path resolved against the package folder, then through the compiled-XML choice.
    static std::wstring PackageFile(const Package& package, const std::wstring& path);
    bool LayoutManifest(std::wstring& path, ZestCommon::XMLParser* parser, const std::wstring& reference);

    ClientUIHandler* mScreenHandler = nullptr;
    std::unique_ptr<ZestCommon::XMLParser> mParser;
    std::map<std::wstring, Content> mContents;  // upper-cased contentID
    std::string mFolder;
    std::wstring mVersion;
    std::wstring mError;
    bool mFailed = false;
    ContentMetadata mMetadata;
};
