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
};
