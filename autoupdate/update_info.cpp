/*
 * Converts update states to names, states-file texts and mask bits, parses file sizes, formats
 * records for logs and implements the visitors that search or sum up update records.
 * UpdateStateName keeps the asked-user states apart, while StateToString and
 * AvailableUpdatesMaskBit fold them into their base states, so a trip through StateToString and
 * StringToState loses that distinction. The visitors gather their result in members during
 * OnUpdate and are read once the walk is over; the value OnUpdate returns decides whether the walk
 * goes on.
 */
#include "autoupdate/update_info.h"

#include <map>

#include "common/string_util.h"

namespace AutoUpdate {

// {CB373D6F-8B58-4F37-9698-3396D9108F39}
const IID IID_ICallbackForeachUpdate = {0xCB373D6F, 0x8B58, 0x4F37, {0x96, 0x98, 0x33, 0x96, 0xD9, 0x10, 0x8F, 0x39}};

// The state indexes the array directly, so the names must stay in enum order with InstallFailed
// last: 4 gives DownloadCompletedAskedUser, while 8 and -1 are turned away before the lookup.
std::wstring UpdateStateName(int state)
{
    static const wchar_t* const names[] = {
        L"Available", L"AvailableAskedUser", L"Downloading", L"DownloadCompleted",
        L"DownloadCompletedAskedUser", L"Installing", L"InstallCompleted", L"InstallFailed",
    };
    if (state < 0 || state > InstallFailed)
        return L"UnknownError";
    return names[state];
}

std::wstring StateToString(int state)
{
    switch (state) {
    case Available:
    case AvailableAskedUser:
        return L"Available";
    case Downloading:
        return L"Downloading";
    case DownloadCompleted:
    case DownloadCompletedAskedUser:
        return L"DownloadCompleted";
    case Installing:
        return L"Installing";
    case InstallCompleted:
        return L"InstallCompleted";
    case InstallFailed:
        return L"InstallFailed";
    default:
        return std::wstring();
    }
}

bool StringToState(const std::wstring& text, UpdateState& state)
{
    // The keys must be upper case, because the text is upper-cased before the lookup and a
    // mixed-case key would never match.
    static const std::map<std::wstring, UpdateState> table = {
        {L"AVAILABLE", Available},
        {L"DOWNLOADING", Downloading},
        {L"DOWNLOADCOMPLETED", DownloadCompleted},
        {L"INSTALLING", Installing},
        {L"INSTALLCOMPLETED", InstallCompleted},
        {L"INSTALLFAILED", InstallFailed},
    };
    auto it = table.find(ZestCommon::ToUpper(text));
    if (it == table.end())
        return false;
    state = it->second;
    return true;
}

// Each base state has its own bit, so the bits of several updates can be ORed: Available and
// Downloading together give 0x1 | 0x2 = 0x3.
int32_t AvailableUpdatesMaskBit(int state)
{
    switch (state) {
    case Available:
    case AvailableAskedUser:
        return 0x1;
    case Downloading:
        return 0x2;
    case DownloadCompleted:
    case DownloadCompletedAskedUser:
        return 0x4;
    case Installing:
        return 0x8;
    case InstallCompleted:
        return 0x10;
    case InstallFailed:
        return 0x20;
    default:
        return 0;
    }
}

// On failure size keeps its old value. Signs, spaces and an empty text fail; "0x" without digits
// is read as decimal and fails at the x.
bool ParseFileSize(const std::wstring& text, int32_t& size)
{
    const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    if (text.empty() || (hex && text.size() == 2))
        return false;
    uint64_t value = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const int digit = hex ? ZestCommon::HexDigitValue(text[i])
                              : (text[i] >= L'0' && text[i] <= L'9' ? text[i] - L'0' : -1);
        if (digit < 0)
            return false;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so value is at most 2^31 - 1 before the next multiplication
        // and cannot overflow 64 bits however long the text is: 2147483647 passes, 2147483648
        // fails.
        if (value > INT32_MAX)
            return false;
    }
    size = static_cast<int32_t>(value);
    return true;
}

std::string VersionInfo::ToString() const
{
    return ZestCommon::Format(
        "critical=%s, autoDownload=%s, installTag=%ls, version=%ls, sourceURI=%ls, sourceHash=%ls, "
        "fileSize=%d, fileHash=%ls, details=%ls",
        mCritical ? "true" : "false", mAutoDownload ? "true" : "false", mInstallTag.c_str(), mVersion.c_str(),
        mSourceURI.c_str(), mSourceHash.c_str(), (int)mFileSize, mFileHash.c_str(), mDetails.c_str());
}

std::string UpdateInfo::ToString() const
{
    // The temporary strings made here live until the full call ends, so their c_str pointers stay
    // valid while Format reads them.
    return ZestCommon::Format(
        "prodName=%ls, version=%ls, language=%ls, state=%ls, systemUpdate=%s, filePath=%ls, versionInfo=(%s)",
        mProdName.c_str(), mVersion.c_str(), mLanguage.c_str(), UpdateStateName(mState).c_str(),
        mSystemUpdate ? "true" : "false", mFilePath.c_str(), mVersionInfo.ToString().c_str());
}

// An update in DownloadCompletedAskedUser is passed over. The record's address is kept, not a
// copy, so the result is usable only while that record exists and stays in place.
int STDMETHODCALLTYPE DownloadCompletedUpdateCallback::OnUpdate(int updateId, UpdateInfo* info)
{
    if (!info || info->mState != DownloadCompleted)
        return 0;
    mUpdateId = updateId;
    mInfo = info;
    return 1;
}

// Either pointer may be null when the caller wants only the other half of the pair.
void DownloadCompletedUpdateCallback::GetResult(int* updateId, UpdateInfo** info) const
{
    if (updateId)
        *updateId = mUpdateId;
    if (info)
        *info = mInfo;
}

int STDMETHODCALLTYPE PendingUpdatesCallback::OnUpdate(int updateId, UpdateInfo* info)
{
    if (info && (info->mState == Available || info->mState == AvailableAskedUser || info->mState == Downloading))
        mIds.push_back(updateId);
    // Returning 0 for matches too keeps the walk going, so later pending updates are collected as
    // well.
    return 0;
}

int STDMETHODCALLTYPE GetAvailableUpdatesMaskCallback::OnUpdate(int, UpdateInfo* info)
{
    if (info)
        mMask |= AvailableUpdatesMaskBit(info->mState);
    return 0;
}

}  // namespace AutoUpdate
