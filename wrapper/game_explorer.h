#pragma once
// The platform's Game Explorer interface, which mingw's headers lack: declared from its
// documented identifiers and method order.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <string>

enum GAME_INSTALL_SCOPE { GIS_NOT_INSTALLED = 1, GIS_CURRENT_USER = 2, GIS_ALL_USERS = 3 };

// {E7B2FB72-D728-49B3-A5F2-18EBF5F1349E}
extern const IID IID_IGameExplorer;
// {9A5EA990-3034-4D6F-9128-01F3C61022BC}
extern const CLSID CLSID_GameExplorer;

struct IGameExplorer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddGame(BSTR gdfBinaryPath, BSTR gameInstallDirectory,
                                              GAME_INSTALL_SCOPE installScope, GUID* instanceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGame(GUID instanceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateGame(GUID instanceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE VerifyAccess(BSTR gdfBinaryPath, BOOL* hasAccess) = 0;
};

// Makes the Game Explorer object; tests substitute their own.
using GameExplorerFactory = HRESULT (*)(IGameExplorer** explorer);
HRESULT CreateSystemGameExplorer(IGameExplorer** explorer);

// Whether the current user may run the program at exePath. Every failure of the machinery
// (COM, no Game Explorer, a failed call) counts as access granted.
bool CheckGameExplorerAccess(const std::string& exePath, GameExplorerFactory factory);
