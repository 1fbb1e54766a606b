#pragma once
// Answers about files (the bytes of a verified file, a resolved file name), kept within the
// process with the stamp of every file they depend on: existence, attributes, size, last-write
// and creation times, taken by name with no handle. Under Wine each open, read and close is a
// server round trip and taking a stamp is not, so a reload of unchanged files opens none.
// Callers keep only answers that hold for authentic files: a replacement that keeps size and
// times can at worst serve stale authentic bytes, never bytes whose signature did not check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZestCommon {

struct KeptFileStats {
    size_t entries;          // answers held
    size_t bytes;            // their size
    uint64_t hits;           // questions answered from the entries
    uint64_t misses;         // questions that went to the files
    uint64_t invalidations;  // answers dropped because a stamp differed
    uint64_t racy;           // answers not kept: a file was written too recently
    uint64_t stamps;         // file stamps taken
};
constexpr size_t kMaxKeptEntries = 2048;
constexpr size_t kMaxKeptBytes = 16u << 20;
// A file last written less than this before it was read (or in the future) is not kept: a
// rewrite of the same size within the file system's time resolution would go unseen.
constexpr uint64_t kRacyWriteWindow = 2 * 10000000ull;  // 100 ns units

// A question about one file: kind tells the answers apart ('B' bytes, 'R' resolved name...).
class KeptQuestion {
public:
    // path: the file asked about; files: those the answer depends on. Only local drive paths are
    // kept (no device, stream or network names); for others Find fails and Answer does nothing.
    KeptQuestion(char kind, const std::string& path, const std::vector<std::string>& files);
    // True with the held answer when every file's stamp is as it was. Otherwise the stamps are
    // taken before the caller reads, so that a change during the read keeps its answer from use.
    bool Find(std::string& answer);
    void Answer(std::string answer);

    struct Stamp {
        bool exists = false;
        uint32_t attributes = 0;
        uint64_t size = 0, written = 0, created = 0;
        bool operator==(const Stamp& other) const;
    };

private:
    std::string mKey;
    std::vector<std::wstring> mFiles;
    std::vector<Stamp> mStamps;
    bool mStamped = false;  // by Find: an answer is kept only with the stamps taken before it
};

KeptFileStats GetKeptFileStats();
// Drops every answer.
void ForgetKeptFiles();

}  // namespace ZestCommon
