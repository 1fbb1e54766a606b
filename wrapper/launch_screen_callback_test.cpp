// The choice of the update launch screen over the update records.
#include <gtest/gtest.h>

#include "wrapper/launch_screen_callback.h"

using AutoUpdate::UpdateInfo;
using AutoUpdate::UpdateState;

namespace {

UpdateInfo Record(UpdateState state, const wchar_t* product, const wchar_t* installTag)
{
    UpdateInfo info;
    info.mState = state;
    info.mProdName = product;
    info.mVersionInfo.mInstallTag = installTag;
    return info;
}

// One row of the table: the records offered in order, then the state expected of the callback once
// the walk has ended.
struct Walk {
    bool synchronous;
    std::vector<std::pair<int, UpdateInfo>> records;
    bool chosen;
    int updateId;
    int calls;  // records visited, the one that stopped the walk included
};

}  // namespace

TEST(LaunchScreen, ChoosesThePurchasedTrialScreenFromTheRecords)
{
    // The empty tag differs from the callback's "tag1", so this record can match through its
    // product name alone.
    const UpdateInfo systemUpdate = Record(AutoUpdate::Available, L"!SYSTEM!", L"");
    const UpdateInfo ourGame = Record(AutoUpdate::Available, L"Game", L"tag1");
    const UpdateInfo otherTag = Record(AutoUpdate::Available, L"Game", L"tag2");
    const UpdateInfo downloaded = Record(AutoUpdate::DownloadCompleted, L"Game", L"tag2");
    // This record and the next carry the matching tag, so only their state can make the callback
    // pass them over.
    const UpdateInfo downloading = Record(AutoUpdate::Downloading, L"Game", L"tag1");
    const UpdateInfo asked = Record(AutoUpdate::AvailableAskedUser, L"Game", L"tag1");
    // With records 1 (tag2) and 2 (tag1), the first returns 0 and the second 1, giving id 2 after
    // 2 calls. With 5 (downloaded) and 6, the walk stops at 5, and the id stays -1 because that
    // branch doesn't store one.
    const Walk walks[] = {
        {true, {}, true, -1, 0},
        {false, {}, false, -1, 0},
        {false, {{4, systemUpdate}}, true, 4, 1},
        {false, {{1, otherTag}, {2, ourGame}}, true, 2, 2},
        {false, {{1, otherTag}, {2, downloading}, {3, asked}}, false, -1, 3},
        {false, {{5, downloaded}, {6, ourGame}}, true, -1, 1},
        // Synchronous mode has chosen before the first record: the walk stops at once.
        {true, {{7, ourGame}}, true, -1, 1},
    };
    for (const Walk& walk : walks) {
        auto* callback = new GetLaunchScreenCallback(walk.synchronous, L"tag1");
        callback->AddRef();
        int calls = 0;
        // Copied by value because the table is const while OnUpdate takes a non-const pointer.
        for (auto record : walk.records) {
            ++calls;
            if (callback->OnUpdate(record.first, &record.second))
                break;
        }
        EXPECT_EQ(callback->HasScreen(), walk.chosen);
        EXPECT_EQ(callback->GetScreenName(), walk.chosen ? "PurchasedTrialScreen" : "");
        EXPECT_EQ(callback->GetUpdateId(), walk.updateId);
        EXPECT_EQ(calls, walk.calls);
        callback->Release();
    }
}

TEST(LaunchScreen, AnswersTheVisitorInterfaceOnceReferenced)
{
    auto* callback = new GetLaunchScreenCallback(false, L"");
    void* out = nullptr;
    // No reference has been taken yet, and the query is refused until AddRef has run.
    EXPECT_EQ(callback->QueryInterface(AutoUpdate::IID_ICallbackForeachUpdate, &out), E_UNEXPECTED);
    callback->AddRef();
    ASSERT_EQ(callback->QueryInterface(AutoUpdate::IID_ICallbackForeachUpdate, &out), S_OK);
    EXPECT_EQ(out, static_cast<AutoUpdate::ICallbackForeachUpdate*>(callback));
    // A successful query adds a reference; giving it back here and after the IUnknown query leaves
    // just the one from AddRef, so the last Release returns 0.
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(callback->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(callback->Release(), 0u);
}
