#include "common/kept_files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/string_util.h"

namespace ZestCommon {

namespace {

using Stamp = KeptQuestion::Stamp;

// The absolute form of a local drive path; empty for device, stream and network names, whose
// times are not reliably kept.
std::string FullLocalPath(const std::string& path)
{
    if (path.empty() || path.compare(0, 2, "\\\\") == 0 || path.compare(0, 2, "//") == 0)
        return "";
    char buffer[MAX_PATH * 2];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer)
        return "";
    std::string full(buffer, length);
    if (full.size() < 4 || full[1] != ':' || full[2] != '\\' || full.find(':', 2) != std::string::npos ||
        full.back() == '\\')
        return "";
    return full;
}

// Narrow names are the ANSI code page's, as the readers' open calls take them.
std::wstring WideName(const std::string& name)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], length);
    return wide;
}

}  // namespace

// FullLocalPath, its upper case (for the keys) and its wide form (for the look-ups).
struct KeptName {
    std::string full, upper;
    std::wstring wide;
};

namespace {

// Remembered for absolute names: for them the result depends on the name alone (not the
// current folder), and a reload asks about the same few hundred.
std::shared_ptr<const KeptName> KnownLocalName(const std::string& path)
{
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<const KeptName>> known;
    const bool absolute = path.size() > 3 && path[1] == ':' && path[2] == '\\';
    if (absolute) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = known.find(path);
        if (found != known.end())
            return found->second;
    }
    auto name = std::make_shared<KeptName>();
    name->full = FullLocalPath(path);
    if (!name->full.empty()) {
        name->upper = ToUpper(name->full);
        name->wide = WideName(name->full);
    }
    if (absolute) {
        std::lock_guard<std::mutex> hold(lock);
        if (known.size() >= 4096)
            known.clear();
        known[path] = name;
    }
    return name;
}

// The stamps a thread's open scopes have taken.
struct ScopeState {
    int depth = 0;
    std::unordered_map<std::wstring, Stamp> stamps;
};
thread_local ScopeState tScope;

uint64_t Ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

uint64_t Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

// Whether the folder times of the volume of a full local path ("X:\...") move with its entries.
// Asked once a drive letter: the question costs as much as a few hundred stamps.
bool FolderTimesFollowEntries(const std::wstring& file)
{
    static std::atomic<signed char> known[26];  // 0 not asked, 1 yes, -1 no
    const wchar_t letter = file[0] >= L'a' && file[0] <= L'z' ? wchar_t(file[0] - L'a' + L'A') : file[0];
    if (letter < L'A' || letter > L'Z')
        return false;
    std::atomic<signed char>& answer = known[letter - L'A'];
    if (answer.load() == 0) {
        const wchar_t root[] = {letter, L':', L'\\', 0};
        wchar_t system[MAX_PATH + 1] = {};
        // A network drive's client may answer from a cache of folder times.
        const UINT type = GetDriveTypeW(root);
        const bool yes = (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) &&
                         GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1) &&
                         (lstrcmpiW(system, L"NTFS") == 0 || lstrcmpiW(system, L"ReFS") == 0);
        answer.store(yes ? 1 : -1);
    }
    return answer.load() > 0;
}

// "X:\a\b" -> "X:\a"; "X:\a" -> "X:\".
std::wstring FolderOf(const std::wstring& file)
{
    const size_t slash = file.rfind(L'\\');
    return slash <= 2 ? file.substr(0, 3) : file.substr(0, slash);
}

// A kept answer with the stamps it depends on.
struct Held {
    std::vector<Stamp> stamps;
    std::string answer;
};

class KeptFiles {
public:
    // The stamp of a file as an answer keeps it: a name that is not there by its folder where that
    // holds. The folder is stamped first, so an entry made meanwhile is seen either by the look
    // at the name or by the folder's times at the next question.
    Stamp Take(const std::wstring& file)
    {
        if (const Stamp* taken = Taken(file))
            return *taken;
        Stamp folder;
        const bool byFolder = FolderTimesFollowEntries(file);
        if (byFolder)
            folder = Probe(FolderOf(file));
        Stamp stamp = Probe(file, false);
        // A folder written within the window may take an entry without a new time.
        if (byFolder && !stamp.exists && stamp.error == ERROR_FILE_NOT_FOUND && folder.exists &&
            (folder.attributes & FILE_ATTRIBUTE_DIRECTORY) && folder.written + kRacyWriteWindow <= Now()) {
            stamp.byFolder = true;
            stamp.folderWritten = folder.written;
            stamp.folderCreated = folder.created;
        }
        Remember(file, stamp);
        return stamp;
    }

    // The stamp of the file as it is, for comparison with the kept one: a name vouched for by its
    // folder is not looked at while the folder's times are the same.
    Stamp Retake(const std::wstring& file, const Stamp& kept)
    {
        if (const Stamp* taken = Taken(file))
            return *taken;
        if (kept.byFolder) {
            const Stamp folder = Probe(FolderOf(file));
            if (folder.exists && folder.written == kept.folderWritten && folder.created == kept.folderCreated) {
                Remember(file, kept);
                return kept;
            }
            return Take(file);
        }
        const Stamp stamp = Probe(file);
        // Changed: taken again as a new answer keeps it.
        if (!(stamp == kept)) {
            tScope.stamps.erase(file);
            return Take(file);
        }
        return stamp;
    }

    // The entry's stamps and answer, shared: the files are stamped without the lock held.
    std::shared_ptr<const Held> Lookup(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mEntries.find(key);
        return found != mEntries.end() ? found->second.held : nullptr;
    }

    void Hit(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mEntries.find(key);
        if (found != mEntries.end())
            found->second.lastUse = ++mClock;
        ++mHits;
    }

    void Miss(const std::string& key, bool stale)
    {
        std::lock_guard<std::mutex> lock(mLock);
        ++mMisses;
        if (!stale)
            return;
        ++mInvalidations;
        auto found = mEntries.find(key);
        if (found != mEntries.end())
            Erase(found);
    }

    // stamps: as taken before the caller read the files, so a change since then shows at the
    // next question.
    void Answer(const std::string& key, const std::vector<Stamp>& stamps, std::string answer)
    {
        const uint64_t read = Now();
        std::lock_guard<std::mutex> lock(mLock);
        for (const Stamp& stamp : stamps)
            if (stamp.exists && stamp.written + kRacyWriteWindow > read) {
                ++mRacy;
                return;
            }
        const size_t size = key.size() + answer.size();
        if (size > kMaxKeptBytes)
            return;
        auto old = mEntries.find(key);
        if (old != mEntries.end())
            Erase(old);
        while (!mEntries.empty() && (mEntries.size() >= kMaxKeptEntries || mBytes + size > kMaxKeptBytes)) {
            auto oldest = mEntries.begin();
            for (auto it = mEntries.begin(); it != mEntries.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse)
                    oldest = it;
            Erase(oldest);
        }
        mBytes += size;
        auto held = std::make_shared<Held>();
        held->stamps = stamps;
        held->answer = std::move(answer);
        mEntries[key] = {std::move(held), ++mClock};
    }

    KeptFileStats Stats()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return {mEntries.size(), mBytes, mHits, mMisses, mInvalidations, mRacy, mStamps};
    }

    void Forget()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEntries.clear();
        mBytes = 0;
    }

private:
    struct Entry {
        std::shared_ptr<const Held> held;
        uint64_t lastUse;
    };

    void Erase(std::unordered_map<std::string, Entry>::iterator entry)
    {
        mBytes -= entry->first.size() + entry->second.held->answer.size();
        mEntries.erase(entry);
    }

    // What a scope took of a name already, or null.
    const Stamp* Taken(const std::wstring& name)
    {
        ScopeState& scope = tScope;
        if (!scope.depth)
            return nullptr;
        auto taken = scope.stamps.find(name);
        return taken != scope.stamps.end() ? &taken->second : nullptr;
    }

    void Remember(const std::wstring& name, const Stamp& stamp)
    {
        if (tScope.depth)
            tScope.stamps[name] = stamp;
    }

    // The name looked at by itself (remembered within a scope when asked).
    Stamp Probe(const std::wstring& name, bool remember = true)
    {
        if (const Stamp* taken = remember ? Taken(name) : nullptr)
            return *taken;
        Stamp stamp;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
            stamp.exists = true;
            stamp.attributes = data.dwFileAttributes;
            stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            stamp.written = Ticks(data.ftLastWriteTime);
            stamp.created = Ticks(data.ftCreationTime);
        } else {
            stamp.error = GetLastError();
        }
        if (remember)
            Remember(name, stamp);
        std::lock_guard<std::mutex> lock(mLock);
        ++mStamps;
        return stamp;
    }

    std::mutex mLock;
    std::unordered_map<std::string, Entry> mEntries;  // kind + absolute path, upper case
    size_t mBytes = 0;
    uint64_t mClock = 0;
    uint64_t mHits = 0;
    uint64_t mMisses = 0;
    uint64_t mInvalidations = 0;
    uint64_t mRacy = 0;
    uint64_t mStamps = 0;
};

KeptFiles& Kept()
{
    static KeptFiles kept;
    return kept;
}

}  // namespace

bool KeptQuestion::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && error == other.error && attributes == other.attributes && size == other.size &&
           written == other.written && created == other.created && byFolder == other.byFolder &&
           folderWritten == other.folderWritten && folderCreated == other.folderCreated;
}

bool KeptQuestion::Missing(const Stamp& stamp)
{
    return !stamp.exists && (stamp.error == ERROR_FILE_NOT_FOUND || stamp.error == ERROR_PATH_NOT_FOUND);
}

KeptQuestion::KeptQuestion(char kind, const std::string& path, const std::vector<std::string>& files)
{
    const std::shared_ptr<const KeptName> asked = KnownLocalName(path);
    if (asked->full.empty())
        return;
    mFiles.reserve(files.size());
    for (const std::string& file : files) {
        mFiles.push_back(KnownLocalName(file));
        if (mFiles.back()->full.empty()) {
            mFiles.clear();
            return;
        }
    }
    mKey.reserve(1 + asked->upper.size());
    mKey += kind;
    mKey += asked->upper;
}

bool KeptQuestion::Find(std::string& answer)
{
    if (mKey.empty())
        return false;
    KeptScope scope;  // the files share their folder's stamp
    mStamps.clear();
    mStamps.reserve(mFiles.size());
    mStamped = true;
    const std::shared_ptr<const Held> held = Kept().Lookup(mKey);
    const bool found = held != nullptr;
    bool same = found && held->stamps.size() <= mFiles.size();
    for (size_t i = 0; same && i < held->stamps.size(); ++i) {
        mStamps.push_back(Kept().Retake(mFiles[i]->wide, held->stamps[i]));
        same = mStamps.back() == held->stamps[i];
    }
    if (same) {
        answer = held->answer;
        Kept().Hit(mKey);
        return true;
    }
    answer.clear();
    while (mStamps.size() < mFiles.size())
        mStamps.push_back(Kept().Take(mFiles[mStamps.size()]->wide));
    Kept().Miss(mKey, found);
    return false;
}

void KeptQuestion::Answer(std::string answer, size_t files)
{
    if (mStamped && mStamps.size() == mFiles.size())
        Kept().Answer(mKey, std::vector<Stamp>(mStamps.begin(), mStamps.begin() + std::min(files, mStamps.size())),
                      std::move(answer));
}

KeptScope::KeptScope() { ++tScope.depth; }

KeptScope::~KeptScope()
{
    if (--tScope.depth == 0)
        tScope.stamps.clear();
}

KeptFileStats GetKeptFileStats() { return Kept().Stats(); }

void ForgetKeptFiles() { Kept().Forget(); }

}  // namespace ZestCommon
