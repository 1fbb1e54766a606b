/*
 * Fetches an update manifest into memory, sorts its offers by whether they may be used, and builds
 * the URLs the manifests are fetched from. A checker is set up with the product, version and
 * language it asks for, is run as a web download, and then turns its body into a ManifestOffers
 * through ProcessManifest. UpdateDownloader is the same kind of download for the installer itself,
 * capped by the size its offer declared.
 */
#include "autoupdate/update_checker.h"

#include "autoupdate/update_manifest.h"
#include "common/string_util.h"
#include "common/system_util.h"

namespace AutoUpdate {

UpdateChecker::UpdateChecker(bool systemCheck, const std::wstring& prodName, const std::wstring& version,
                             const std::wstring& language)
    : mProdName(prodName), mVersion(version), mLanguage(language), mSystemCheck(systemCheck)
{
    SetMaxBodySize(kMaxManifestBytes);
}

UpdateChecker::~UpdateChecker() = default;

ManifestOffers UpdateChecker::ProcessManifest()
{
    // The downloader keeps the text; it is not ours to free.
    return ProcessManifestText(ZestCommon::BStrToWString(GetResultText()));
}

ManifestOffers UpdateChecker::ProcessManifestText(const std::wstring& text) const
{
    ManifestOffers result;
    // Tested here as well because a text can be passed in without a download. One code unit stands
    // for one byte, so exactly 1048576 units still pass.
    if ((long long)text.size() > kMaxManifestBytes) {
        result.error = L"Manifest too large";
        return result;
    }
    UpdateManifestParser parser;
    if (!parser.ParseString(text)) {
        result.error = parser.GetErrorText();
        return result;
    }
    result.parsed = true;
    // A manifest for something else leaves parsed true, accepted false and error empty. A system
    // check does not compare the product name.
    if (parser.GetLanguage() != mLanguage || parser.GetVersion() != mVersion ||
        (!mSystemCheck && parser.GetProdName() != mProdName))
        return result;
    result.accepted = true;
    for (VersionInfo& version : parser.GetVersionInfos(L"Windows")) {
        UpdateInfo info;
        info.mVersionInfo = version;
        info.mProdName = mSystemCheck ? std::wstring(L"!SYSTEM!") : mProdName;
        info.mVersion = parser.GetVersion();
        info.mLanguage = parser.GetLanguage();
        info.mState = Available;
        info.mSystemUpdate = mSystemCheck;
        // The order decides the list: a record goes to the first that fits, so a bad signature is
        // reported as such even when the version is malformed too, and IsNewerVersion is given a
        // version that parses.
        if (!info.VerifySourceHash())
            result.badSourceHash.push_back(info);
        else if (!ZestCommon::IsValidVersion(info.mVersionInfo.mVersion) || info.mVersionInfo.mFileSize <= 0)
            result.refused.push_back(info);  // no size: nothing would bound the download
        else if (!ZestCommon::IsNewerVersion(info.mVersionInfo.mVersion, mVersion))
            result.notNewer.push_back(info);
        else
            result.offers.push_back(info);
    }
    return result;
}

std::string UpdateChecker::ToString() const
{
    return ZestCommon::WStringToString(L"(prodname=" + mProdName + L", version=" + mVersion + L", language=" +
                                       mLanguage + L", systemCheck=" + (mSystemCheck ? L"Yes" : L"No") + L")");
}

UpdateDownloader::UpdateDownloader(int updateId) : mUpdateId(updateId) {}

UpdateDownloader::~UpdateDownloader() = default;

void UpdateDownloader::SetDeclaredSize(int32_t fileSize)
{
    // Zero and negative sizes both count as undeclared and set 0.
    SetMaxBodySize(fileSize > 0 ? fileSize : 0);
}

namespace {

std::string Prefix(const std::wstring& prefix)
{
    std::string p = ZestCommon::WStringToString(prefix);
    // "a/b" becomes "a/b/", "a/b/" stays as it is, and an empty prefix becomes "/".
    if (p.empty() || p.back() != '/')
        p += '/';
    return p;
}

}  // namespace

std::string SystemManifestUrl(const std::wstring& prefix, const std::wstring& systemVersion,
                              const std::wstring& systemLanguage)
{
    return Prefix(prefix) + "SYSTEM/" + ZestCommon::WStringToString(systemVersion) + "/" +
           ZestCommon::WStringToString(systemLanguage) + "/updates.xml";
}

std::string GameManifestUrl(const std::wstring& prefix, const std::wstring& prodName,
                            const std::wstring& prodVersion, const std::wstring& prodLanguage)
{
    return Prefix(prefix) + ZestCommon::WStringToString(prodName) + "/" + ZestCommon::WStringToString(prodVersion) +
           "/" + ZestCommon::WStringToString(prodLanguage) + "/updates.xml";
}

}  // namespace AutoUpdate
