#include "common/watched_files.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/string_util.h"

namespace ZestCommon {

namespace {

const size_t kNoTree = static_cast<size_t>(-1);

const DWORD kWatchedChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY;

// The absolute form of a local path; empty for device, stream and network names, whose changes
// are not reliably reported.
std::string FullLocalPath(const std::string& path)
{
    if (path.empty() || path.compare(0, 2, "\\\\") == 0 || path.compare(0, 2, "//") == 0)
        return "";
    char buffer[MAX_PATH * 2];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer)
        return "";
    std::string full(buffer, length);
    if (full.size() < 3 || full[1] != ':' || full[2] != '\\' || full.find(':', 2) != std::string::npos)
        return "";
    return full;
}

// The tree's absolute folder ending in a backslash, upper case; empty when it cannot be watched.
std::string RootOf(const std::string& tree)
{
    std::string root = FullLocalPath(tree);
    if (!root.empty() && root.back() != '\\')
        root += '\\';
    return ToUpper(root);
}

// A folder without its final backslash (a drive's root keeps it).
std::string FolderName(const std::string& folder)
{
    return folder.size() > 3 && folder.back() == '\\' ? folder.substr(0, folder.size() - 1) : folder;
}

// The trees a thread's open scopes have polled, with the generation each poll left.
struct ScopeState {
    int depth = 0;
    std::vector<std::pair<size_t, uint64_t>> polled;
};
thread_local ScopeState tScope;

class WatchedFiles {
public:
    ~WatchedFiles() { Forget(); }

    size_t TreeOf(const std::string& tree, const std::string& path, std::string& key)
    {
        const std::string root = RootOf(tree);
        const std::string file = FullLocalPath(path);
        if (root.empty() || file.size() <= root.size() || ToUpper(file.substr(0, root.size())) != root)
            return kNoTree;
        key = file;
        std::lock_guard<std::mutex> lock(mLock);
        size_t slot = kNoTree;
        for (size_t i = 0; i < mTrees.size() && slot == kNoTree; ++i)
            if (mTrees[i].root == root)
                slot = i;
        if (slot == kNoTree) {
            slot = mTrees.size();
            if (slot < kMaxWatchedTrees) {
                mTrees.push_back({});
            } else {
                slot = 0;
                for (size_t i = 1; i < mTrees.size(); ++i)
                    if (mTrees[i].lastUse < mTrees[slot].lastUse)
                        slot = i;
                Close(slot);
            }
            mTrees[slot].root = root;
        }
        Tree& watched = mTrees[slot];
        watched.lastUse = ++mClock;
        if ((watched.handles.empty() && !Arm(watched)) || !WatchFolders(watched, ToUpper(file)))
            return kNoTree;
        return slot;
    }

    bool Find(size_t tree, const std::string& key, std::string& answer, uint64_t& generation)
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!Current(tree))
            return false;
        auto found = mEntries.find(key);
        if (found == mEntries.end() || found->second.tree != tree) {
            ++mMisses;
            generation = mTrees[tree].generation;
            return false;
        }
        found->second.lastUse = ++mClock;
        ++mHits;
        answer = found->second.answer;
        return true;
    }

    // Not polled again: a change during the caller's read has signalled a notification armed
    // before it, and the next poll drops this answer.
    void Answer(size_t tree, const std::string& key, std::string answer, uint64_t generation)
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (tree >= mTrees.size() || mTrees[tree].handles.empty() || mTrees[tree].generation != generation)
            return;
        const size_t size = key.size() + answer.size();
        if (size > kMaxWatchedBytes)
            return;
        auto old = mEntries.find(key);
        if (old != mEntries.end())
            Erase(old);
        while (!mEntries.empty() && (mEntries.size() >= kMaxWatchedEntries || mBytes + size > kMaxWatchedBytes)) {
            auto oldest = mEntries.begin();
            for (auto it = mEntries.begin(); it != mEntries.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse)
                    oldest = it;
            Erase(oldest);
        }
        mBytes += size;
        mEntries[key] = {tree, std::move(answer), ++mClock};
    }

    HANDLE HandleOf(const std::string& tree, const std::string& folder)
    {
        const std::string root = RootOf(tree);
        const std::string name = ToUpper(FolderName(FullLocalPath(folder)));
        std::lock_guard<std::mutex> lock(mLock);
        for (const Tree& watched : mTrees)
            if (watched.root == root)
                for (size_t i = 0; i < watched.folders.size(); ++i)
                    if (watched.folders[i] == name)
                        return watched.handles[i];
        return INVALID_HANDLE_VALUE;
    }

    WatchedFileStats Stats()
    {
        std::lock_guard<std::mutex> lock(mLock);
        size_t armed = 0;
        for (const Tree& tree : mTrees)
            armed += !tree.handles.empty();
        return {armed, mEntries.size(), mBytes, mHits, mMisses, mInvalidations, mPolls};
    }

    void Forget()
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (size_t tree = 0; tree < mTrees.size(); ++tree)
            Close(tree);
        mTrees.clear();
    }

private:
    // Each folder a kept file sits in is watched itself, and every folder from the tree's down
    // to it (a folder renamed or replaced is a change of the one holding it), with the tree's
    // parent for the tree itself: under Wine a subtree watch reports nothing below its folder.
    struct Tree {
        std::string root;  // as RootOf gives it
        std::vector<HANDLE> handles;
        std::vector<std::string> folders;  // upper case, beside their handles
        uint64_t generation = 0;  // renewed by every change seen; answers of older ones are not kept
        uint64_t lastUse = 0;
    };
    struct Entry {
        size_t tree;
        std::string answer;
        uint64_t lastUse;
    };

    bool Watch(Tree& tree, const std::string& folder, DWORD changes, BOOL subtree = FALSE)
    {
        if (tree.handles.size() >= kMaxWatchedFolders)
            return false;
        HANDLE handle = FindFirstChangeNotificationA(folder.c_str(), subtree, changes);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        tree.handles.push_back(handle);
        tree.folders.push_back(folder);
        return true;
    }

    // The tree's folder and its parent, before anything of the tree is read.
    bool Arm(Tree& tree)
    {
        tree.generation = ++mCounter;
        const std::string folder = FolderName(tree.root);
        if (!Watch(tree, folder, kWatchedChanges, TRUE))
            return false;
        const size_t slash = folder.find_last_of('\\');
        if (folder.size() > 3 && !Watch(tree, folder.substr(0, slash == 2 ? 3 : slash), FILE_NOTIFY_CHANGE_DIR_NAME)) {
            Unwatch(tree);
            return false;
        }
        return true;
    }

    // Arms the folders between the tree's and the file (upper case) not watched yet.
    bool WatchFolders(Tree& tree, const std::string& file)
    {
        for (size_t slash = file.find('\\', tree.root.size()); slash != std::string::npos;
             slash = file.find('\\', slash + 1)) {
            const std::string folder = file.substr(0, slash);
            if (std::find(tree.folders.begin(), tree.folders.end(), folder) == tree.folders.end() &&
                !Watch(tree, folder, kWatchedChanges))
                return false;
        }
        return true;
    }

    // Polls the tree's notifications (the lock held): a change drops all its answers. False when
    // the tree holds none any more. A change this process made before is seen: the server reads
    // the file system's report of it before the question that follows it.
    bool Current(size_t tree)
    {
        if (tree >= mTrees.size() || mTrees[tree].handles.empty())
            return false;
        Tree& watched = mTrees[tree];
        ScopeState& scope = tScope;
        const std::pair<size_t, uint64_t> polled(tree, watched.generation);
        if (scope.depth && std::find(scope.polled.begin(), scope.polled.end(), polled) != scope.polled.end())
            return true;
        bool changed = false;
        for (size_t at = 0; at < watched.handles.size() && !changed; at += MAXIMUM_WAIT_OBJECTS) {
            const DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, watched.handles.size() - at));
            ++mPolls;
            changed = WaitForMultipleObjects(count, &watched.handles[at], FALSE, 0) != WAIT_TIMEOUT;
        }
        if (changed) {
            // Armed afresh before the answers go: whatever is read after this is covered again.
            ++mInvalidations;
            Unwatch(watched);
            Drop(tree);
            if (!Arm(watched))
                Unwatch(watched);
        }
        if (scope.depth && !watched.handles.empty())
            scope.polled.emplace_back(tree, watched.generation);
        return !watched.handles.empty();
    }

    void Erase(std::map<std::string, Entry>::iterator entry)
    {
        mBytes -= entry->first.size() + entry->second.answer.size();
        mEntries.erase(entry);
    }

    void Drop(size_t tree)
    {
        mTrees[tree].generation = ++mCounter;
        for (auto it = mEntries.begin(); it != mEntries.end();) {
            auto next = std::next(it);
            if (it->second.tree == tree)
                Erase(it);
            it = next;
        }
    }

    static void Unwatch(Tree& tree)
    {
        for (HANDLE handle : tree.handles)
            FindCloseChangeNotification(handle);
        tree.handles.clear();
        tree.folders.clear();
    }

    void Close(size_t tree)
    {
        Unwatch(mTrees[tree]);
        Drop(tree);
    }

    std::mutex mLock;
    std::vector<Tree> mTrees;
    std::map<std::string, Entry> mEntries;  // kind + absolute path
    size_t mBytes = 0;
    uint64_t mCounter = 0;  // generations, unique across trees and resets
    uint64_t mClock = 0;
    uint64_t mHits = 0;
    uint64_t mMisses = 0;
    uint64_t mInvalidations = 0;
    uint64_t mPolls = 0;
};

WatchedFiles& Watched()
{
    static WatchedFiles watched;
    return watched;
}

}  // namespace

WatchedQuestion::WatchedQuestion(const std::string& tree, char kind, const std::string& path)
{
    std::string full;
    mTree = Watched().TreeOf(tree, path, full);
    if (mTree != kNoTree)
        mKey = kind + full;
}

bool WatchedQuestion::Find(std::string& answer)
{
    return mTree != kNoTree && Watched().Find(mTree, mKey, answer, mGeneration);
}

void WatchedQuestion::Answer(std::string answer)
{
    if (mTree != kNoTree)
        Watched().Answer(mTree, mKey, std::move(answer), mGeneration);
}

WatchedScope::WatchedScope() { ++tScope.depth; }

WatchedScope::~WatchedScope()
{
    if (--tScope.depth == 0)
        tScope.polled.clear();
}

WatchedFileStats GetWatchedFileStats() { return Watched().Stats(); }

void ForgetWatchedFiles() { Watched().Forget(); }

bool WaitForWatchedChange(const std::string& tree, const std::string& folder, unsigned long ms)
{
    HANDLE handle = Watched().HandleOf(tree, folder);
    return handle != INVALID_HANDLE_VALUE && WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}

}  // namespace ZestCommon
