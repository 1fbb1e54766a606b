#pragma once
// The two web downloads of the update subsystem: a manifest check into memory and an installer
// download into a file.
#include <string>
#include <vector>

#include "autoupdate/update_info.h"
#include "wrapper/web_downloader.h"

namespace AutoUpdate {

// What one manifest offers to the update store.
struct ManifestOffers {
    bool parsed = false;    // the text was a readable manifest
    bool accepted = false;  // and its product, version and language are those of the check
    std::wstring error;     // the reader's failure (never shown to the player)
    // Records to add as Available, in document order.
    std::vector<UpdateInfo> offers;
    // Offers whose URL signature failed: each is a "verifyurihash" download failure.
    std::vector<UpdateInfo> badSourceHash;
    // Offers not newer than the installed version (rollback protection).
    std::vector<UpdateInfo> notNewer;
    // Offers whose version does not parse or that declare no size: dropped.
    std::vector<UpdateInfo> refused;
};

class UpdateChecker : public WebDownloader {
public:
    static constexpr long long kMaxManifestBytes = 1 << 20;

    UpdateChecker(bool systemCheck, const std::wstring& prodName, const std::wstring& version,
                  const std::wstring& language);
    ~UpdateChecker() override;

    std::wstring GetProdName() const { return mProdName; }
    std::wstring GetVersion() const { return mVersion; }
    std::wstring GetLanguage() const { return mLanguage; }
    bool IsSystemCheck() const { return mSystemCheck; }

    // Reads the fetched manifest (call once the status is Done).
    ManifestOffers ProcessManifest();
    // The same over a given text (each byte of a body widened to one code unit).
    ManifestOffers ProcessManifestText(const std::wstring& text) const;

    // "(prodname=..., version=..., language=..., systemCheck=Yes|No)" for log lines.
    std::string ToString() const;

private:
    std::wstring mProdName;
    std::wstring mVersion;
    std::wstring mLanguage;
    bool mSystemCheck;
};

class UpdateDownloader : public WebDownloader {
public:
    explicit UpdateDownloader(int updateId);
    ~UpdateDownloader() override;

    int GetUpdateId() const { return mUpdateId; }
    // Stops the download once it exceeds the size the offer declared (when it declared one).
    void SetDeclaredSize(int32_t fileSize);

private:
    int mUpdateId;
};

// The two check URLs: prefix (a '/' added unless it ends in one) + product path + "/updates.xml".
std::string SystemManifestUrl(const std::wstring& prefix, const std::wstring& systemVersion,
                              const std::wstring& systemLanguage);
std::string GameManifestUrl(const std::wstring& prefix, const std::wstring& prodName,
                            const std::wstring& prodVersion, const std::wstring& prodLanguage);

}  // namespace AutoUpdate
