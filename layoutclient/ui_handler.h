#pragma once
// The interface through which the launcher drives the screens.
#include <windows.h>
#include <unknwn.h>

#include "autoupdate/update_info.h"

class GameProcessMonitor;

struct IUIHandler : public IUnknown {
    virtual bool STDMETHODCALLTYPE Initialize() = 0;
    virtual bool STDMETHODCALLTYPE Shutdown() = 0;
    virtual bool STDMETHODCALLTYPE ShowScreen(const char* screenName) = 0;
    virtual void STDMETHODCALLTYPE SetFocus(bool focused) = 0;
    virtual void STDMETHODCALLTYPE CloseFrameWindow() = 0;
    virtual void STDMETHODCALLTYPE ReturnToGame() = 0;
    virtual void STDMETHODCALLTYPE Update() = 0;
    virtual void STDMETHODCALLTYPE ShowUpdateAvailableDialog(int updateId, AutoUpdate::UpdateInfo* info) = 0;
    virtual void STDMETHODCALLTYPE ShowUpdateDownloadingDialog(int updateId, AutoUpdate::UpdateInfo* info) = 0;
    virtual void STDMETHODCALLTYPE ShowUpdateDownloadedDialog(int updateId, AutoUpdate::UpdateInfo* info) = 0;
    virtual void STDMETHODCALLTYPE SetUpdateProgress(int updateId, float progress) = 0;
    virtual void STDMETHODCALLTYPE ShowUpdateInstallResult(int updateId, bool succeeded) = 0;
    virtual void STDMETHODCALLTYPE HideUpdateDialogs() = 0;
    virtual void STDMETHODCALLTYPE OnGameProcessCreated(GameProcessMonitor* monitor) = 0;
    virtual void STDMETHODCALLTYPE OnGameProcessReadyRecreate() = 0;
    // How long the screens have nothing to do unless a message arrives: the main loop may wait
    // that long. A handler that cannot tell wants a pass every millisecond.
    virtual DWORD STDMETHODCALLTYPE GetIdleMilliseconds() { return 1; }
};

// {FDCD6F3D-D84E-4EED-9F64-0BC7B93AB4EE}
static const IID IID_IUIHandler = {0xfdcd6f3d, 0xd84e, 0x4eed, {0x9f, 0x64, 0x0b, 0xc7, 0xb9, 0x3a, 0xb4, 0xee}};
// {8F504D9B-75B2-40B5-BE08-92E92FF57CCB}
static const IID IID_IAutomationHooksManager = {
    0x8f504d9b, 0x75b2, 0x40b5, {0xbe, 0x08, 0x92, 0xe9, 0x2f, 0xf5, 0x7c, 0xcb}};
// {963C9665-FE27-4169-9B1C-A168E78C45C5}
static const IID IID_IDebugConsole = {0x963c9665, 0xfe27, 0x4169, {0x9b, 0x1c, 0xa1, 0x68, 0xe7, 0x8c, 0x45, 0xc5}};

// The test-automation hooks get the first look at every message of the screen frame.
struct IAutomationHooksManager : public IUnknown {
    virtual bool STDMETHODCALLTYPE HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                       LRESULT* result) = 0;
};

// Where the launcher's debug lines go; switched off in this build.
struct IDebugConsole : public IUnknown {
    virtual void STDMETHODCALLTYPE WriteLine(const wchar_t* text) = 0;
    virtual void STDMETHODCALLTYPE Reserved4(int) = 0;
    virtual bool STDMETHODCALLTYPE Reserved5() = 0;
};

// The current screen handler's console (a new reference), or null without a screen.
IDebugConsole* GetDebugConsole();
