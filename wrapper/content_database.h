#pragma once
// The installed cross-promotion content. For now only the root's version is read: Load
// succeeds when the file is there (an installation always carries one) and the database
// stays empty; a missing file fails as it will with the full reader.
#include <string>

#include "wrapper/content_metadata.h"

class ContentDatabase {
public:
    ContentDatabase() : mMetadata(this) {}
    ContentDatabase(const ContentDatabase&) = delete;
    ContentDatabase& operator=(const ContentDatabase&) = delete;

    bool Load(const std::string& path);
    std::wstring GetError() const { return mError; }
    const std::wstring& GetVersion() const { return mVersion; }
    ContentMetadata& GetMetadata() { return mMetadata; }

private:
    std::wstring mVersion;
    std::wstring mError;
    bool mFailed = false;
    ContentMetadata mMetadata;
};
