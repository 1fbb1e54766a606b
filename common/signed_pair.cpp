#include "common/signed_pair.h"

#include <windows.h>

#include <cstdio>

#include "common/file_util.h"
#include "common/signature.h"

namespace ZestCommon {
namespace {

// Verifies only a pair whose data file is there: a missing file passes the plain check.
bool PairVerifies(const std::string& dataPath) { return FileExists(dataPath) && VerifySignedFile(dataPath); }

bool CopyReplacing(const std::string& from, const std::string& to)
{
    FILE* in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    bool ok = WriteFileReplacing(to, [&](FILE* out) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            if (fwrite(buffer, 1, n, out) != n)
                return false;
        return ferror(in) == 0;
    });
    fclose(in);
    return ok;
}

// Data file first: until the signature follows, the copy does not verify and is never used.
bool CopyPair(const std::string& from, const std::string& to)
{
    return CopyReplacing(from, to) && CopyReplacing(from + ".sig", to + ".sig");
}

}  // namespace

std::string KeptPairPath(const std::string& dataPath)
{
    std::string folder = GetDirectoryPart(dataPath);
    std::string name = GetFileName(dataPath);
    size_t dot = name.rfind('.');
    std::string kept = dot == std::string::npos ? name + ".kept" : name.substr(0, dot) + ".kept" + name.substr(dot);
    return folder.empty() ? kept : folder + "\\" + kept;
}

bool KeepVerifiedPair(const std::string& dataPath)
{
    if (!FileExists(dataPath)) {
        DropKeptPair(dataPath);
        return true;
    }
    // A pair left mismatched keeps the kept pair of the swap that was cut short: it is the way back.
    if (!VerifySignedFile(dataPath))
        return true;
    const std::string kept = KeptPairPath(dataPath);
    return CopyPair(dataPath, kept) && PairVerifies(kept);
}

void DropKeptPair(const std::string& dataPath)
{
    const std::string kept = KeptPairPath(dataPath);
    // Signature first: a half-dropped pair no longer verifies.
    DeleteFileA((kept + ".sig").c_str());
    DeleteFileA(kept.c_str());
}

bool RestoreKeptPair(const std::string& dataPath)
{
    const std::string kept = KeptPairPath(dataPath);
    // The kept pair is there only after a swap that was cut short: otherwise no check is spent.
    if (!FileExists(kept) || !FileExists(dataPath) || VerifySignedFile(dataPath) || !PairVerifies(kept))
        return false;
    if (!CopyPair(kept, dataPath) || !PairVerifies(dataPath))
        return false;
    DropKeptPair(dataPath);
    return true;
}

}  // namespace ZestCommon
