#pragma once
// The parser extender that gives layouts the launcher's own component tags, and the two
// component visitors of the screens.
#include <string>
#include <vector>

#include "common/com_support.h"
#include "pallon/layout.h"

class ClientLayoutParserExtender : public Layout::IManifestParserExtender, public ZestCommon::UnknownImpl {
public:
    typedef bool (*Factory)(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                            const wchar_t* definition, int definitionNumber);

    ZEST_INTERFACE_MAP_BEGIN(ClientLayoutParserExtender)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserExtender, Layout::IManifestParserExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Exact names: "GamePreloadVideoPlayer", "Ref", "Sound", "Curve".
    bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) override;
    bool STDMETHODCALLTYPE HandleTag(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                     const wchar_t* definition, int definitionNumber) override;

    // One per tag, each defined beside its component.
    static bool CreateGamePreloadVideoPlayerComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                                      const wchar_t* definition, int definitionNumber);
    static bool CreateRefComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                   const wchar_t* definition, int definitionNumber);
    static bool CreateSoundComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                     const wchar_t* definition, int definitionNumber);
    static bool CreateCurveComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                     const wchar_t* definition, int definitionNumber);

    // The steps every factory takes with its class: construct with the definition values, take a
    // reference, ParseAttributes; a failure sets `error` to `parseError` and, when the component
    // has one, "\r\n" and its error text, and drops the component; success hands out its IUnknown.
    template <class Component>
    static bool Make(const wchar_t* parseError, Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                     const wchar_t* definition, int definitionNumber)
    {
        if (component)
            *component = nullptr;
        Component* made = nullptr;
        try {
            made = new Component(definition, definitionNumber);
        } catch (...) {
            ZestCommon::SetBStr(error, parseError);
            return false;
        }
        Layout::ILayoutComponent* layout = made;
        layout->AddRef();
        return Finish(layout, parseError, element, component, error);
    }

private:
    static bool Finish(Layout::ILayoutComponent* component, const wchar_t* parseError, Layout::IXMLElement* element,
                       IUnknown** out, BSTR* error);
};

// Tells the launcher's focus-aware widgets (the preview video) that the application gained or
// lost the focus.
class AppFocusChangedVisitor : public Layout::ILayoutComponentVisitor, public ZestCommon::UnknownImpl {
public:
    explicit AppFocusChangedVisitor(bool gained) : mGained(gained) {}
    ZEST_INTERFACE_MAP_BEGIN(AppFocusChangedVisitor)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentVisitor, Layout::ILayoutComponentVisitor)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponent* component) override;

private:
    bool mGained;
};

// Collects every component's widget, in the container's order (components without one are
// skipped). The vector is the caller's and counts nothing.
class AddWidgetToVectorVisitor : public Layout::ILayoutComponentVisitor, public ZestCommon::UnknownImpl {
public:
    explicit AddWidgetToVectorVisitor(std::vector<Layout::IComponentWidget*>* widgets) : mWidgets(widgets) {}
    ZEST_INTERFACE_MAP_BEGIN(AddWidgetToVectorVisitor)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentVisitor, Layout::ILayoutComponentVisitor)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponent* component) override;

private:
    std::vector<Layout::IComponentWidget*>* mWidgets;
};
