// The test support's folders and file helpers through POSIX calls, for the native sanitizer build.
#include "testsupport/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/lt-XXXXXX";
    // On failure mPath stays empty, which tells the destructor there is nothing to remove.
    if (mkdtemp(&pattern[0]) != nullptr)
        mPath = pattern;
}

TempDir::~TempDir()
{
    if (!mPath.empty())
        RemoveTree(mPath);
}

void RemoveTree(const std::string& path)
{
    // FTW_DEPTH visits contents before their folder, as remove fails on a folder that still holds
    // something. FTW_PHYS removes links themselves instead of following them.
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so the file is closed even after a short write; its result also covers
    // the final flush.
    return fclose(file) == 0 && ok;
}

bool ReadFileBytes(const std::string& path, std::string* bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes->clear();
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        bytes->append(piece, n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    const bool ok = !ferror(file);
    fclose(file);
    return ok;
}

}  // namespace testsupport
