#pragma once
// A content package's control.xml: its listings (layout, string table, search folders, an
// optional ValidIf condition, priority and frequency) and the one listing chosen for a screen.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/com_support.h"
#include "pallon/layout.h"

class ContentDatabase;

namespace ZestCommon {
class XMLParser;
struct XMLElement;
}  // namespace ZestCommon

struct ContentListing {
    ZestCommon::InterfacePtr<Layout::IValidityCondition> condition;
    // The condition was given up with its screen: the listing no longer counts as valid.
    bool conditionReleased = false;
    std::wstring LayoutManifestPath;
    std::wstring StringTablePath;
    std::wstring AdditionalSearchPath;
    double frequency = -1;  // percent; -1 until normalised when the file gives none
    int32_t priority = 0;

    bool IsValid() const;
};

class ContentControlManifest {
public:
    using Listings = std::multimap<int32_t, std::unique_ptr<ContentListing>>;

    // owner gives the screen handler (ValidIf) and the metadata's generator; it may be null.
    explicit ContentControlManifest(ContentDatabase* owner);
    ~ContentControlManifest();
    ContentControlManifest(const ContentControlManifest&) = delete;
    ContentControlManifest& operator=(const ContentControlManifest&) = delete;

    // Parses the file (no signature check) and normalises.
    bool Load(const std::string& path);
    // The same on the bytes its signature check read; a refused file fails "Illegally modified.".
    // A verified file is kept while it and its ".sig" are unchanged (OpenKeptSignedXML).
    bool LoadSigned(const std::string& path);
    // The listing kept from an earlier call, else a new weighted pick; null when none is valid.
    ContentListing* ChooseListing();
    void NormalizeFrequencies();
    // Drops every condition (they hold the screen's layout system and so its handler).
    void ReleaseConditions();

    std::wstring GetError() const { return mError; }
    bool HasFailed() const { return mFailed; }
    bool SetError(const std::wstring& text, bool withPosition = true);
    const Listings& GetListings() const { return mListings; }

    // A roll in [0, 100]; the default draws from the owner's persisted generator.
    void SetRollSource(std::function<double()> source) { mRollSource = std::move(source); }

private:
    bool Read(const std::string& path, bool checkSignature);
    bool ParseListings();
    bool ParseListing(const ZestCommon::XMLElement& start);
    bool ReadText(const std::wstring& name, std::wstring& text);
    bool TextError(const ZestCommon::XMLElement& item);
    bool ParseValidIf(const ZestCommon::XMLElement& start, ContentListing& listing);
    double NextRoll();
    void DebugLine(const std::wstring& text) const;

    ContentDatabase* mOwner;
    Listings mListings;
    ContentListing* mChosen = nullptr;
    std::unique_ptr<ZestCommon::XMLParser> mParser;
    std::wstring mError;
    bool mFailed = false;
    std::function<double()> mRollSource;
};
