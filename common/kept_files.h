#pragma once
// Answers about files (the bytes of a verified file, a resolved file name), kept within the
// process with the stamp of every file they depend on: existence, attributes, size, last-write
// and creation times, taken by name with no handle. Under Wine each open, read and close is a
// server round trip and taking a stamp is not, so a reload of unchanged files opens none.
// A name that is not there is stamped by its folder's times where the folder's last-write time
// moves with every entry made, removed or renamed in it (NTFS on a local disk; not FAT, not a
// network drive, whose client may cache folder times): under Wine looking for an absent name
// searches every folder of its path, a stamp of the folder does not.
// Callers keep only answers that hold for authentic files: a replacement that keeps size and
// times can at worst serve stale authentic bytes, never bytes whose signature did not check.
#include <cstddef>
#include <cstdint>
#include <memory>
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

struct KeptName;  // a file's full name in its forms

// A question about one file: kind tells the answers apart ('B' bytes, 'R' resolved name...).
class KeptQuestion {
public:
    // path: the file asked about; files: those the answer depends on. Only local drive paths are
    // kept (no device, stream or network names); for others Find fails and Answer does nothing.
    KeptQuestion(char kind, const std::string& path, const std::vector<std::string>& files);
    // True with the held answer when every file's stamp is as it was. Otherwise the stamps are
    // taken before the caller reads, so that a change during the read keeps its answer from use.
    bool Find(std::string& answer);
    // Kept with the stamps of the first `files` files only: the answer holds whatever the others
    // are (a missing file passes its check whatever its ".sig").
    void Answer(std::string answer, size_t files = static_cast<size_t>(-1));

    struct Stamp {
        bool exists = false;
        uint32_t error = 0;  // why it could not be stamped, when it does not exist
        uint32_t attributes = 0;
        uint64_t size = 0, written = 0, created = 0;
        // Not there, and vouched for by its folder's times while they stay these.
        bool byFolder = false;
        uint64_t folderWritten = 0, folderCreated = 0;
        bool operator==(const Stamp& other) const;
    };
    // The stamps Find took (files' order), complete when it failed, so the caller need not look
    // at the files again; null before Find or when nothing is kept for these names.
    const std::vector<Stamp>* Stamps() const { return mStamped ? &mStamps : nullptr; }
    // A stamp of a file that is not there (as opposed to one that could not be looked at).
    static bool Missing(const Stamp& stamp);

private:
    std::string mKey;
    std::vector<std::shared_ptr<const KeptName>> mFiles;
    std::vector<Stamp> mStamps;
    bool mStamped = false;  // by Find: an answer is kept only with the stamps taken before it
};

// Within a scope a thread takes each file's stamp once, at its first question: a screen start
// asks about a file more than once (its compiled form, then its bytes). What the scope reads is
// as of that stamp, as a read racing a change would be; a change made before it is always seen.
class KeptScope {
public:
    KeptScope();
    ~KeptScope();
    KeptScope(const KeptScope&) = delete;
    KeptScope& operator=(const KeptScope&) = delete;
};

KeptFileStats GetKeptFileStats();
// Drops every answer.
void ForgetKeptFiles();

}  // namespace ZestCommon
