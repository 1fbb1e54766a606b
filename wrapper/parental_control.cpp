/*
 * Asks the Windows Game Explorer over COM whether parental controls let an executable run. The
 * check fails open: only a VerifyAccess call that succeeds and reports no access gives false. The
 * factory parameter decides where the IGameExplorer comes from.
 */
#include <string>

#include "wrapper/game_explorer.h"
#include "wrapper/wrapper_app.h"

const IID IID_IGameExplorer = {0xE7B2FB72, 0xD728, 0x49B3, {0xA5, 0xF2, 0x18, 0xEB, 0xF5, 0xF1, 0x34, 0x9E}};
const CLSID CLSID_GameExplorer = {0x9A5EA990, 0x3034, 0x4D6F, {0x91, 0x28, 0x01, 0xF3, 0xC6, 0x10, 0x22, 0xBC}};

HRESULT CreateSystemGameExplorer(IGameExplorer** explorer)
{
    return CoCreateInstance(CLSID_GameExplorer, nullptr, CLSCTX_SERVER, IID_IGameExplorer,
                            reinterpret_cast<void**>(explorer));
}

bool CheckGameExplorerAccess(const std::string& exePath, GameExplorerFactory factory)
{
    // S_FALSE (COM already initialized on this thread) passes as success and still needs the
    // matching CoUninitialize on each later return.
    if (FAILED(CoInitialize(nullptr)))
        return true;
    // Process security may already be set by someone else; either way the call below works.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
    IGameExplorer* explorer = nullptr;
    if (!factory || FAILED(factory(&explorer)) || !explorer) {
        CoUninitialize();
        return true;
    }
    // The explicit size leaves the terminator out of the count; an empty path gives 0 and skips
    // the conversion.
    int length = MultiByteToWideChar(CP_ACP, 0, exePath.c_str(), (int)exePath.size(), nullptr, 0);
    std::wstring widePath(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, exePath.c_str(), (int)exePath.size(), &widePath[0], length);
    BSTR path = SysAllocStringLen(widePath.c_str(), (UINT)widePath.size());
    BOOL hasAccess = TRUE;
    HRESULT result = explorer->VerifyAccess(path, &hasAccess);
    // The interface must be released before CoUninitialize, which can unload its server.
    explorer->Release();
    SysFreeString(path);
    CoUninitialize();
    if (FAILED(result))
        return true;
    return hasAccess != FALSE;
}

bool WrapperApp::CheckParentalControls(const std::string& exePath)
{
    return CheckGameExplorerAccess(exePath, CreateSystemGameExplorer);
}
