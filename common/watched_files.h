#pragma once
// Answers about files inside a watched folder tree (the bytes of a verified file, a resolved file
// name), kept within the process while the tree's change notification has not fired. Under Wine
// each open, read and close is a server round trip; a reload of unchanged files then opens none.
// Callers keep only answers that hold for authentic files, so a missed notification can at worst
// serve a stale answer, never unverified bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ZestCommon {

struct WatchedFileStats {
    size_t trees;            // folder trees with an armed notification
    size_t entries;          // answers held
    size_t bytes;            // their size
    uint64_t hits;           // questions answered from the entries
    uint64_t misses;         // questions that went to the files (inside a watched tree)
    uint64_t invalidations;  // notifications seen (each drops its tree's answers)
    uint64_t polls;          // server calls that polled the notifications
};
// Beyond kMaxWatchedTrees the least recently used tree is given up; a file in a folder beyond
// kMaxWatchedFolders of its tree is not kept.
constexpr size_t kMaxWatchedTrees = 8;
constexpr size_t kMaxWatchedFolders = 256;
constexpr size_t kMaxWatchedEntries = 2048;
constexpr size_t kMaxWatchedBytes = 16u << 20;

// A question about one file: kind tells the answers apart ('B' bytes, 'R' resolved name...).
class WatchedQuestion {
public:
    // tree: the folder watched with its subtree; path: a file inside it. Outside the tree, or when
    // no notification can be armed on it, nothing is held (Held() stays false, Answer() is a no-op).
    WatchedQuestion(const std::string& tree, char kind, const std::string& path);
    // True with the held answer. Otherwise the notification is armed already, so that a change
    // while the caller reads the file keeps its answer from being held.
    bool Find(std::string& answer);
    void Answer(std::string answer);

private:
    std::string mKey;
    size_t mTree = static_cast<size_t>(-1);
    uint64_t mGeneration = 0;
};

// Within a scope a thread polls each tree's notifications once, at its first question: every
// server call costs a round trip under Wine. What the scope reads is as of its start, as a read
// racing a change would be; a change made before it is always seen.
class WatchedScope {
public:
    WatchedScope();
    ~WatchedScope();
    WatchedScope(const WatchedScope&) = delete;
    WatchedScope& operator=(const WatchedScope&) = delete;
};

WatchedFileStats GetWatchedFileStats();
// Drops every answer and closes every notification handle.
void ForgetWatchedFiles();
// Tests: waits up to ms for the notification on a watched folder of the tree to fire (handled at
// the tree's next poll); false on time-out or when the folder is not watched.
bool WaitForWatchedChange(const std::string& tree, const std::string& folder, unsigned long ms);

}  // namespace ZestCommon
