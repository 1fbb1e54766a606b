#pragma once
// Per-installation state of the content system, kept in content_meta.xml: the content variant
// (test group), the instance id (also the event log's key), the database version of the first
// run, the first-run date, the persisted random generator and the show statistics per content.
#include <cstdint>
#include <map>
#include <string>

#include "framework/random_generator.h"

class ContentDatabase;

class ContentMetadata {
public:
    struct ShowData {
        int32_t ShowCount = 0;
        bool ShownThisRun = false;  // not saved
        uint32_t First = 0;
        uint32_t Last = 0;
    };

    // owner gives the current database version; it may be null (no version).
    explicit ContentMetadata(const ContentDatabase* owner = nullptr);
    virtual ~ContentMetadata() = default;
    ContentMetadata(const ContentMetadata&) = delete;
    ContentMetadata& operator=(const ContentMetadata&) = delete;

    // Reads the file; a missing or damaged one starts the installation afresh (new variant,
    // instance id and first-run date, no show data). False when the file could not be read.
    bool Load(const std::string& path);
    // Writes only after Load (else true). False when the file could not be written. A file that
    // already holds what would be written is only made read-only again.
    bool Save(const std::string& path);

    int32_t GetShowCount(const std::wstring& contentId) const;
    // 0xFFFFFFFF for a content never shown.
    uint32_t GetFirstShown(const std::wstring& contentId) const;
    uint32_t GetLastShown(const std::wstring& contentId) const;
    // True the first time a content is shown in this run; every call moves its Last.
    bool RecordShow(const std::wstring& contentId);

    std::wstring GetInstanceID() const { return InstanceID; }
    std::wstring GetOriginalDB() const { return OriginalDB; }
    bool HasParseError() const { return mParseError; }
    const std::map<std::wstring, ShowData>& GetShowDataMap() const { return mShowData; }

    uint16_t Variant = 0;
    std::wstring InstanceID;
    std::wstring OriginalDB;
    int64_t FirstRunDate = 0;
    Zest::RandomGenerator Generator;

    // The text Save writes.
    std::wstring BuildText() const;

protected:
    // Seconds since 1970; tests replace it.
    virtual int64_t Now() const;
    // 32 upper-case hexadecimal digits of a new system UUID.
    virtual std::wstring NewInstanceID() const;
    uint16_t NewVariant();

private:
    bool Parse(const std::string& path);

    const ContentDatabase* mOwner;
    std::map<std::wstring, ShowData> mShowData;
    bool mParseError = false;
    bool mLoaded = false;
};
