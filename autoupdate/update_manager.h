#pragma once
// The store of update records and its worker. For now it holds no records and checks
// nothing: there is no update-states file to read and no server is asked.
#include <string>

#include "autoupdate/update_info.h"

namespace AutoUpdate {

class UpdateManager {
public:
    UpdateManager() = default;
    virtual ~UpdateManager() = default;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    void SetSystemFolder(const std::string& folder) { mSystemFolder = folder; }
    void SetDataFolder(const std::string& folder) { mDataFolder = folder; }
    void SetStatesInDataFolder(bool inDataFolder) { mStatesInDataFolder = inDataFolder; }
    void SetTimeOffsets(int successSeconds, int failedSeconds)
    {
        mSuccessTimeOffset = successSeconds;
        mFailedTimeOffset = failedSeconds;
    }
    // No records are kept yet, so there is nothing to load.
    bool LoadStates() { return true; }
    // Walks every record; with none the callback is never called. Answers the id that
    // stopped the walk, or -1.
    int ForEachUpdate(ICallbackForeachUpdate* callback);

    const std::string& GetSystemFolder() const { return mSystemFolder; }
    const std::string& GetDataFolder() const { return mDataFolder; }
    bool GetStatesInDataFolder() const { return mStatesInDataFolder; }
    int GetSuccessTimeOffset() const { return mSuccessTimeOffset; }
    int GetFailedTimeOffset() const { return mFailedTimeOffset; }

private:
    std::string mSystemFolder;
    std::string mDataFolder;
    bool mStatesInDataFolder = false;
    int mSuccessTimeOffset = 0;
    int mFailedTimeOffset = 0;
};

}  // namespace AutoUpdate
