// The parental-control check through Game Explorer, with a fake explorer and with the system's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_util.h"
#include "testsupport/test_paths.h"
#include "wrapper/game_explorer.h"
#include "wrapper/wrapper_app.h"

namespace {

// Stands in for the system's Game Explorer: VerifyAccess gives a scripted answer and notes the
// path it was asked about. The other calls fail plainly, as the check under test needs none of
// them.
struct FakeExplorer : public IGameExplorer {
    HRESULT result = S_OK;
    BOOL access = TRUE;
    // Starts at 1 for the global object itself, so a balanced AddRef and Release brings it back to
    // 1.
    LONG refs = 1;
    std::wstring askedPath;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Deletes nothing at zero, because the object is a global and not on the heap.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE AddGame(BSTR, BSTR, GAME_INSTALL_SCOPE, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveGame(GUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateGame(GUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VerifyAccess(BSTR path, BOOL* hasAccess) override
    {
        // Copies by the BSTR's own length, so the whole string is compared later, not just the
        // part before a zero.
        askedPath.assign(path, SysStringLen(path));
        *hasAccess = access;
        // The access flag has been written even when this is a failure code. The E_FAIL row thus
        // offers FALSE as well, and passes only if the HRESULT is looked at first.
        return result;
    }
};

FakeExplorer gExplorer;
bool gCreateFails = false;

HRESULT CreateFake(IGameExplorer** explorer)
{
    // Leaves before AddRef, so the count is still 1 when creation fails.
    if (gCreateFails)
        return REGDB_E_CLASSNOTREG;
    // This reference belongs to the caller: the count goes from 1 to 2 here and back to 1 when the
    // caller releases it.
    gExplorer.AddRef();
    *explorer = &gExplorer;
    return S_OK;
}

// An application whose start-up can run unattended: boxes are recorded instead of shown, the
// instance mutex is left out, and the parental check runs its real code against the fake explorer.
class RefusedApp : public WrapperApp {
public:
    explicit RefusedApp(const std::string& folder) : mFolder(folder) {}
    // Called here and not left to the base destructor, because virtual calls made from Shutdown
    // still reach these overrides at this point.
    ~RefusedApp() override { Shutdown(); }
    int MessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override
    {
        boxes.push_back(caption + L"|" + text);
        this->flags = flags;
        return IDOK;
    }
    std::string GetExecutablePath() override { return mFolder + "\\launcher.exe"; }
    bool IsAnotherInstanceRunning() override { return false; }
    bool CheckParentalControls(const std::string& exePath) override
    {
        return CheckGameExplorerAccess(exePath, CreateFake);
    }
    std::vector<std::wstring> boxes;
    UINT flags = 0;

private:
    std::string mFolder;
};

}  // namespace

TEST(ParentalControl, AnswerOfTheExplorerDecides)
{
    struct Case {
        bool createFails;
        HRESULT result;
        BOOL access;
        bool granted;
    };
    const Case cases[] = {
        {false, S_OK, FALSE, false},   // refused
        {false, S_OK, TRUE, true},     // granted
        {false, E_FAIL, FALSE, true},  // the call failed: the machinery never locks anyone out
        {true, S_OK, FALSE, true},     // no Game Explorer on this system
    };
    // The fake is shared by all rows and tests, so each row sets every field it depends on.
    for (const Case& c : cases) {
        gCreateFails = c.createFails;
        gExplorer.result = c.result;
        gExplorer.access = c.access;
        gExplorer.askedPath.clear();
        EXPECT_EQ(CheckGameExplorerAccess("C:\\Games\\Demo\\launcher.exe", CreateFake), c.granted);
        EXPECT_EQ(gExplorer.refs, 1) << "the explorer is released";
        // When creation fails nobody is asked, and the path stays as empty as the clear() above
        // left it.
        EXPECT_EQ(gExplorer.askedPath, c.createFails ? L"" : L"C:\\Games\\Demo\\launcher.exe");
    }
    // The next test uses the same CreateFake and needs creation to succeed.
    gCreateFails = false;
}

TEST(ParentalControl, RefusalEndsStartUpWithItsBox)
{
    std::string cwd = ZestCommon::GetWorkingDirectory();
    gExplorer.result = S_OK;
    gExplorer.access = FALSE;
    {
        // The inner scope ends the app, and with it Shutdown, before the working directory is put
        // back.
        RefusedApp app(TEST_FIXTURES_DIR "\\launcher\\ok_game");
        EXPECT_EQ(app.Init(), WrapperApp::kInitParentalControl);
        // ASSERT, since boxes[0] below would be out of range with no box recorded.
        ASSERT_EQ(app.boxes.size(), 1u);
        EXPECT_EQ(app.boxes[0],
                  L"LOCKED|This program does not have access to run on this computer.  Please ask the administrator "
                  L"to set the parental controls before playing.");
        // Masks out the icon bits, so button or modality flags don't affect the comparison.
        EXPECT_EQ(app.flags & MB_ICONMASK, (UINT)MB_ICONSTOP);
        EXPECT_EQ(gExplorer.askedPath, L"" TEST_FIXTURES_DIR L"\\launcher\\ok_game\\launcher.exe");
    }
    SetCurrentDirectoryA(cwd.c_str());
}

TEST(ParentalControl, SystemGameExplorerLetsThePlayerIn)
{
    IGameExplorer* explorer = nullptr;
    // Only a probe: the HRESULT is kept for the failure message below, which then tells whether
    // the object existed at all.
    HRESULT created = CreateSystemGameExplorer(&explorer);
    if (SUCCEEDED(created) && explorer)
        explorer->Release();
    // Wine provides the object (when it does not, the check passes all the same).
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_TRUE(CheckGameExplorerAccess(self, CreateSystemGameExplorer)) << std::hex << created;
}
