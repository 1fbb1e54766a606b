#pragma once
// A signed file and its ".sig" are replaced by two moves, which are not one step. The pair that
// verified before the swap is kept aside for the swap's duration, so a process killed between the
// moves can be undone at the next start.
#include <string>

namespace ZestCommon {

// "dir\contentdb.xml" -> "dir\contentdb.kept.xml" (its signature beside it, as ".sig").
std::string KeptPairPath(const std::string& dataPath);
// Before a swap: copies the current pair aside when it verifies; without a current file any
// older kept pair is dropped. False only when a verified pair could not be kept.
bool KeepVerifiedPair(const std::string& dataPath);
// After a swap: the kept pair is no longer needed.
void DropKeptPair(const std::string& dataPath);
// When the pair exists but fails its check and the kept pair passes, the kept pair is copied
// back and then dropped (a restore cut short is done again at the next call). True when restored.
bool RestoreKeptPair(const std::string& dataPath);

}  // namespace ZestCommon
