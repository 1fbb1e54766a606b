/*
 * Checks the state conversions and the record visitors against tables of expected values. The
 * conversion tests cover the values just outside the enum, letter case and the loss of the
 * asked-user distinction. The visitor tests fill a Walk with records in chosen states, run a
 * callback over them and compare both the number of visited records and what the callback
 * gathered. The last test follows the reference count through QueryInterface and Release.
 */
#include <gtest/gtest.h>

#include "autoupdate/update_info.h"

using namespace AutoUpdate;

namespace {

// The cases hold plain integers so that 8 and -1, the values just past either end of the enum, can
// be tried as well.
TEST(UpdateState, TextFormsOfEveryState)
{
    struct Case {
        int state;
        const wchar_t* name;
        const wchar_t* file;
    } cases[] = {
        {0, L"Available", L"Available"},
        {1, L"AvailableAskedUser", L"Available"},
        {2, L"Downloading", L"Downloading"},
        {3, L"DownloadCompleted", L"DownloadCompleted"},
        {4, L"DownloadCompletedAskedUser", L"DownloadCompleted"},
        {5, L"Installing", L"Installing"},
        {6, L"InstallCompleted", L"InstallCompleted"},
        {7, L"InstallFailed", L"InstallFailed"},
        {8, L"UnknownError", L""},
        {-1, L"UnknownError", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(UpdateStateName(c.state), c.name);
        EXPECT_EQ(StateToString(c.state), c.file);
    }
}

// The text must match as a whole: a leading space is not trimmed and makes the parse fail.
TEST(UpdateState, StatesFileTextsParseInAnyCaseAndAskedUserNamesAreUnknown)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        UpdateState state;
    } cases[] = {
        {L"Available", true, Available},
        {L"aVaIlAbLe", true, Available},
        {L"DOWNLOADING", true, Downloading},
        {L"downloadcompleted", true, DownloadCompleted},
        {L"Installing", true, Installing},
        {L"InstallCompleted", true, InstallCompleted},
        {L"installfailed", true, InstallFailed},
        {L"AvailableAskedUser", false, InstallFailed},
        {L"DownloadCompletedAskedUser", false, InstallFailed},
        {L"availableaskeduser", false, InstallFailed},
        {L"", false, InstallFailed},
        {L" Available", false, InstallFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        // The starting value doubles as the expected state of the failing cases, which shows that
        // a failed parse leaves the output alone.
        UpdateState state = InstallFailed;
        EXPECT_EQ(StringToState(c.text, state), c.ok);
        EXPECT_EQ(state, c.state);
    }
}

TEST(UpdateState, AskedUserStatesSurviveARestartAsTheirBaseStates)
{
    for (UpdateState asked : {AvailableAskedUser, DownloadCompletedAskedUser}) {
        // Starts at a state that neither round trip yields, so a parse that wrote nothing would be
        // noticed.
        UpdateState back = Installing;
        ASSERT_TRUE(StringToState(StateToString(asked), back));
        EXPECT_EQ(back, asked == AvailableAskedUser ? Available : DownloadCompleted);
    }
}

// Stands in for the owner of the records. Callbacks may keep pointers into the vector, so Add must
// not be called between a Run and the use of its result.
struct Walk {
    std::vector<UpdateInfo> records;
    // Visits like the manager: in order, stopping at the first 1.
    int Run(ICallbackForeachUpdate* callback)
    {
        int visited = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            ++visited;
            // Ids start at 10 so that an id cannot be mistaken for an index: the third record has
            // index 2 and id 12.
            if (callback->OnUpdate((int)i + 10, &records[i]) == 1)
                break;
        }
        return visited;
    }
    void Add(UpdateState state)
    {
        UpdateInfo info;
        info.mState = state;
        records.push_back(info);
    }
};

// The second case gives 0x1 | 0x4 | 0x20 = 0x25 and the third sets the five low bits, 0x1F. The
// last shows that two states sharing a bit count once.
TEST(UpdateVisitors, MaskOverMixedStates)
{
    struct Case {
        std::vector<UpdateState> states;
        int32_t mask;
    } cases[] = {
        {{}, 0},
        {{AvailableAskedUser, DownloadCompletedAskedUser, InstallFailed}, 0x25},
        {{Available, Downloading, DownloadCompleted, Installing, InstallCompleted}, 0x1F},
        {{Available, AvailableAskedUser}, 0x1},
    };
    for (const Case& c : cases) {
        Walk walk;
        for (UpdateState s : c.states)
            walk.Add(s);
        auto* callback = new GetAvailableUpdatesMaskCallback();
        // A new callback has a count of 0, so the test takes its own reference here and gives it
        // back with Release.
        callback->AddRef();
        EXPECT_EQ(walk.Run(callback), (int)c.states.size());
        EXPECT_EQ(callback->GetMask(), c.mask);
        callback->Release();
    }
    Walk odd;
    // A value outside the enumerators has no bit and must leave the mask at 0.
    odd.Add((UpdateState)42);
    // This one lives on the stack, so the test takes and releases no references on it.
    GetAvailableUpdatesMaskCallback callback;
    odd.Run(&callback);
    EXPECT_EQ(callback.GetMask(), 0);
}

TEST(UpdateVisitors, DownloadedVisitorKeepsTheFirstAndStopsThere)
{
    Walk walk;
    walk.Add(Available);
    walk.Add(DownloadCompletedAskedUser);
    walk.Add(DownloadCompleted);
    walk.Add(DownloadCompleted);
    walk.Add(Available);
    auto* callback = new DownloadCompletedUpdateCallback();
    callback->AddRef();
    // Both outputs start with values other than the defaults, so the first GetResult is seen to
    // overwrite them with -1 and null.
    int id = 0;
    UpdateInfo* info = &walk.records[0];
    callback->GetResult(&id, &info);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(info, nullptr);
    // Index 1 is the asked-user state and does not match; index 2 does, so three records are
    // visited and the equal one at index 3 is never reached.
    EXPECT_EQ(walk.Run(callback), 3);
    callback->GetResult(&id, &info);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(info, &walk.records[2]);
    callback->Release();
}

TEST(UpdateVisitors, PendingVisitorCollectsNotYetDownloadedAndNeverStops)
{
    Walk walk;
    for (UpdateState s : {Available, DownloadCompleted, AvailableAskedUser, Downloading, Installing, InstallFailed,
                          DownloadCompletedAskedUser, InstallCompleted})
        walk.Add(s);
    PendingUpdatesCallback callback;
    EXPECT_EQ(walk.Run(&callback), 8);
    // Indexes 0, 2 and 3 hold Available, AvailableAskedUser and Downloading, which gives ids 10,
    // 12 and 13 in visiting order.
    EXPECT_EQ(callback.GetUpdateIds(), (std::vector<int>{10, 12, 13}));
}

TEST(UpdateVisitors, QueryInterfaceNeedsAReferenceAndAnswersOnlyItsInterface)
{
    auto* callback = new PendingUpdatesCallback();
    // A non-null start value makes it visible that the refused query clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(IID_ICallbackForeachUpdate, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    // The count goes to 1 here, to 2 with each successful query and back to 1 with the Release
    // that follows; the failed IID_IDispatch query adds nothing, so the final Release returns 0.
    callback->AddRef();
    ASSERT_EQ(callback->QueryInterface(IID_ICallbackForeachUpdate, &out), S_OK);
    EXPECT_EQ(out, static_cast<ICallbackForeachUpdate*>(callback));
    callback->Release();
    ASSERT_EQ(callback->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(callback->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(callback->Release(), 0u);
}

}  // namespace
