#pragma once
// The functions layouts may call in their expressions: product and offering, install tag,
// the auto-update state, the content database's identity, the game-data text and any string
// property. Names match in any letter case.
#include <map>
#include <string>

#include "common/com_support.h"
#include "pallon/layout.h"

class WrapperExpressionExtenderCallback : public Layout::IExpressionExtenderCallback, public ZestCommon::UnknownImpl {
public:
    // Fills `result` (a BSTR there is the caller's); on failure may set `error` (the caller's).
    typedef bool (*Handler)(void* context, BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error);

    WrapperExpressionExtenderCallback();

    // False without an error text for a name that is not a function; `context` is not used.
    bool STDMETHODCALLTYPE Invoke(void* context, BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error) override;
    bool STDMETHODCALLTYPE HasFunction(void* context, BSTR name) override;

    // Upper case per code unit: the key of the function table.
    static std::wstring NormaliseName(const std::wstring& name);

    ZEST_INTERFACE_MAP_BEGIN(WrapperExpressionExtenderCallback)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtenderCallback, Layout::IExpressionExtenderCallback)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    std::map<std::wstring, Handler> mFunctions;
};
