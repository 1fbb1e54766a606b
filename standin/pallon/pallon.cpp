// The library's exports.
#include "pallon/layout_system.h"

#include "common/com_support.h"
#include "standin/pallon/pallon_impl.h"

using namespace Pallon;

// Plain C entry points through which a client gets a layout system, a standalone expression or an
// action read from an XML tag, and looks up event codes and attribute text. The creating functions
// null the out pointer before anything can fail, then hand over a counted object. Success codes
// differ by function: 3 here, true for the creators below, 0 for the attribute read.
extern "C" int __cdecl CreateLayoutSystem(Layout::ILayoutSystem** out, int version)
{
    if (!out)
        return 0;
    *out = nullptr;
    if (version != Layout::LAYOUT_SYSTEM_VERSION)
        return 0;
    try {
        SystemImpl* system = new SystemImpl();
        system->AddRef();
        *out = system;
        return 3;
    } catch (...) {
        return 0;
    }
}

extern "C" bool __cdecl CreateExpression(Layout::IExpression** out)
{
    if (!out)
        return false;
    *out = nullptr;
    try {
        // True makes the expression count its scope, since the client may keep it; components hold
        // theirs with a plain scope.
        ExpressionImpl* expression = new ExpressionImpl(true);
        expression->AddRef();
        *out = expression;
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" bool __cdecl CreateActionFromXMLElement(Layout::IXMLElement* element, int /*reserved1*/, int /*reserved2*/,
                                                   Layout::IAction** out, BSTR* error)
{
    if (!out)
        return false;
    *out = nullptr;
    try {
        std::wstring reason;
        // A null element is reported with the same text as one that is not a start tag.
        if (!element || element->GetType() != Layout::XML_START) {
            reason = L"An action needs a start tag";
        } else {
            InterfacePtr<ActionImpl> action(new ActionImpl());
            action->AddRef();
            if (action->Init(element, nullptr, L"", 0, reason)) {
                *out = action.Detach();
                // Detach passes the reference to the caller; on the failure path the smart pointer
                // drops the action instead.
                return true;
            }
        }
        // Success returns earlier, so the caller's error string is replaced only on failure.
        if (error)
            ZestCommon::SetBStr(error, reason);
        return false;
    } catch (...) {
        return false;
    }
}

extern "C" void __cdecl StringToEventCode(BSTR name, int* code)
{
    if (!code)
        return;
    static const struct {
        const wchar_t* name;
        int code;
    } kEvents[] = {
        {L"OnClick", Layout::EVENT_OnClick},         {L"OnShow", Layout::EVENT_OnShow},
        {L"OnHide", Layout::EVENT_OnHide},           {L"OnMouseEnter", Layout::EVENT_OnMouseEnter},
        {L"OnMouseLeave", Layout::EVENT_OnMouseLeave}, {L"OnPlay", Layout::EVENT_OnPlay},
        {L"OnStop", Layout::EVENT_OnStop},
    };
    std::wstring text = ZestCommon::BStrToWString(name);
    // The match is exact and case-sensitive: "OnClick" gives EVENT_OnClick, while "onclick" falls
    // through to EVENT_Named.
    for (const auto& event : kEvents) {
        if (text == event.name) {
            *code = event.code;
            return;
        }
    }
    *code = Layout::EVENT_Named;
}

extern "C" int __cdecl GetXMLAttributeRaw(Layout::ILayoutComponent* /*component*/, Layout::IXMLElement* element,
                                          BSTR name, BSTR* text)
{
    if (!element || !text)
        return 2;
    try {
        // A failed read and a null argument both give 2.
        return element->GetAttributeValue(name, text) ? 0 : 2;
    } catch (...) {
        return 2;
    }
}
