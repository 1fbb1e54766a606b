/*
 * Ties four layout tag names to the factories that build their components, and reaches widgets
 * through component visitors. HandleTag looks up the element's name and calls the factory found;
 * Make constructs the component and passes it to Finish, which parses the attributes. The
 * component then leaves as a single IUnknown reference, or is dropped with an error text. The
 * visitors ask each component for its widget and skip those that have none.
 */
#include "layoutclient/layout_component_extender.h"

#include <map>
#include <set>

#include "common/string_util.h"
#include "layoutclient/layout_component.h"

namespace {

// Built on first use and kept until exit: the kinds never change at run time.
const std::set<std::wstring>& HandledTags()
{
    // Must name the same tags as Factories(): a tag listed only here would be claimed by
    // IsTagHandled and then refused by HandleTag.
    static const std::set<std::wstring> tags = {L"GamePreloadVideoPlayer", L"Ref", L"Sound", L"Curve"};
    return tags;
}

const std::map<std::wstring, ClientLayoutParserExtender::Factory>& Factories()
{
    static const std::map<std::wstring, ClientLayoutParserExtender::Factory> factories = {
        {L"GamePreloadVideoPlayer", &ClientLayoutParserExtender::CreateGamePreloadVideoPlayerComponent},
        {L"Ref", &ClientLayoutParserExtender::CreateRefComponent},
        {L"Sound", &ClientLayoutParserExtender::CreateSoundComponent},
        {L"Curve", &ClientLayoutParserExtender::CreateCurveComponent},
    };
    return factories;
}

}  // namespace

bool ClientLayoutParserExtender::IsTagHandled(BSTR tag)
{
    // Building the set or the string can throw, and no exception may cross the interface call, so
    // a failure answers "not handled".
    try {
        return HandledTags().count(ZestCommon::BStrToWString(tag)) != 0;
    } catch (...) {
        return false;
    }
}

bool ClientLayoutParserExtender::HandleTag(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                           const wchar_t* definition, int definitionNumber)
{
    try {
        // A null element gives an empty tag, which is not in the map and so ends in the internal
        // error below.
        std::wstring tag = element ? ZestCommon::BStrToWString(element->GetValue()) : std::wstring();
        auto found = Factories().find(tag);
        if (found == Factories().end()) {
            ZestCommon::SetBStr(error, L"Internal Error: BCFT called on unhandled tag");
            return false;
        }
        return found->second(element, component, error, definition, definitionNumber);
    } catch (...) {
        return false;
    }
}

bool ClientLayoutParserExtender::Finish(Layout::ILayoutComponent* component, const wchar_t* parseError,
                                        Layout::IXMLElement* element, IUnknown** out, BSTR* error)
{
    if (!component->ParseAttributes(element)) {
        // The component's own error text is copied before Release, which may destroy the component
        // and its record.
        std::wstring message = parseError;
        std::wstring reason = ZestCommon::BStrToWString(component->GetErrorText());
        if (!reason.empty())
            message += L"\r\n" + reason;
        component->Release();
        ZestCommon::SetBStr(error, message);
        return false;
    }
    // The query takes the caller's reference and the Release then gives back the one from Make:
    // the count goes 1, 2, 1.
    IUnknown* unknown = nullptr;
    HRESULT queried = component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    component->Release();
    if (FAILED(queried) || !unknown || !out) {
        if (unknown)
            unknown->Release();
        return false;
    }
    *out = unknown;
    return true;
}

void AppFocusChangedVisitor::Visit(Layout::ILayoutComponent* component)
{
    Layout::IComponentWidget* widget = component ? component->GetWidget() : nullptr;
    ZestCommon::InterfacePtr<IAppFocusAwareWidget> aware;
    if (widget && SUCCEEDED(widget->QueryInterface(IID_IAppFocusAwareWidget, reinterpret_cast<void**>(aware.Receive()))) &&
        aware)
        aware->OnAppFocusChanged(mGained);
}

void AddWidgetToVectorVisitor::Visit(Layout::ILayoutComponent* component)
{
    Layout::IComponentWidget* widget = component ? component->GetWidget() : nullptr;
    if (widget && mWidgets)
        mWidgets->push_back(widget);
}

