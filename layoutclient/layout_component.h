#pragma once
// What every custom layout component of the launcher is built from: the record the library's
// component base works on, and the pass-through halves of the library's interfaces. A component
// derives from the record, the pass-through classes of the interfaces it implements (in its own
// interface order) and ZestCommon::UnknownImpl; its constructor makes the base objects
// (MakeComponentBase and friends) and it overrides only what its kind adds. Its destructor
// releases the base objects (ReleaseBases) before its own members go.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "common/com_support.h"
#include "pallon/component_data.h"
#include "pallon/layout.h"

// A widget of the launcher's that cares about the application's focus (the preview video).
// {3C7E0A52-6B0F-4E7B-9A1D-2F58C4E9B7A1}; launcher side only.
static const IID IID_IAppFocusAwareWidget = {0x3c7e0a52, 0x6b0f, 0x4e7b, {0x9a, 0x1d, 0x2f, 0x58, 0xc4, 0xe9, 0xb7, 0xa1}};
struct IAppFocusAwareWidget : public IUnknown {
    virtual void STDMETHODCALLTYPE OnAppFocusChanged(bool gained) = 0;
};

// Every operation to the component base; false / null / nothing while there is none.
class LayoutComponentPassThrough : public Layout::ILayoutComponent {
public:
    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE Validate() override;
    bool STDMETHODCALLTYPE CreateWidget() override;
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override;
    BSTR STDMETHODCALLTYPE GetValueText() override;
    void STDMETHODCALLTYPE SetValueText(BSTR text) override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetParent() override;
    bool STDMETHODCALLTYPE GetPositionAttributes(Layout::PositionAttributes* out) override;
    BSTR STDMETHODCALLTYPE GetName() override;
    Layout::ILayoutComponentManager* STDMETHODCALLTYPE GetManager() override;
    bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override;
    Layout::IResourceFolderEnumerator* STDMETHODCALLTYPE GetResourceFolders() override;
    bool STDMETHODCALLTYPE GetColor(DWORD* argb) override;
    void STDMETHODCALLTYPE SetResourceScope(Layout::IResourceScope* scope) override;

    // Reports a fatal error through the layout system's client (captioned "ERROR"): the manager,
    // its layout system, the client. False when there is no way to the client.
    bool ReportFatalError(const std::wstring& text);

protected:
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> mComponentBase;
};

class EventListenerPassThrough : public Layout::IEventListener {
public:
    bool STDMETHODCALLTYPE FireEvent(int code, BSTR name) override;

protected:
    ZestCommon::InterfacePtr<Layout::IEventListener> mListenerBase;
};

class ExpressionExtenderPassThrough : public Layout::IExpressionExtender {
public:
    bool STDMETHODCALLTYPE HasFunction(BSTR name) override;
    bool STDMETHODCALLTYPE Invoke(BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error) override;

protected:
    ZestCommon::InterfacePtr<Layout::IExpressionExtender> mExtenderBase;
};

// IsContainer answers true; everything else to the container base.
class ContainerPassThrough : public Layout::ILayoutComponentContainer {
public:
    bool STDMETHODCALLTYPE RemoveInvalidContent() override;
    bool STDMETHODCALLTYPE CacheComponentNames(BSTR* error) override;
    bool STDMETHODCALLTYPE BuildWidgetHierarchy() override;
    bool STDMETHODCALLTYPE SetUpActions() override;
    bool STDMETHODCALLTYPE HookUpAnchorTargets() override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE FindComponent(BSTR name) override;
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponentVisitor* visitor) override;
    bool STDMETHODCALLTYPE IsContainer() override { return true; }

protected:
    ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> mContainerBase;
};

// Every operation to the widget base, which the widget makes with itself as its owner.
class ComponentWidgetPassThrough : public Layout::IComponentWidget {
public:
    bool STDMETHODCALLTYPE IsVisible() override;
    void STDMETHODCALLTYPE SetVisible(bool visible) override;
    void STDMETHODCALLTYPE GetTypeId(GUID* id) override;
    void STDMETHODCALLTYPE GetPosition(int* x, int* y) override;
    void STDMETHODCALLTYPE SetPosition(int x, int y) override;
    void STDMETHODCALLTYPE GetRect(int* x, int* y, int* width, int* height) override;
    bool STDMETHODCALLTYPE SetValue(BSTR text) override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetComponent() override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetParentWidget() override;
    int STDMETHODCALLTYPE GetChildCount() override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetChild(int index) override;
    bool STDMETHODCALLTYPE IsInLayout() override;
    void STDMETHODCALLTYPE Relayout() override;
    void STDMETHODCALLTYPE GetDebugInfo(BSTR* text, int option) override;
    bool STDMETHODCALLTYPE Create() override;
    void STDMETHODCALLTYPE Initialize() override;
    void STDMETHODCALLTYPE Update() override;
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch* batch) override;
    void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) override;
    void STDMETHODCALLTYPE UpdateLayout() override;
    void STDMETHODCALLTYPE OnChildChanged(Layout::IComponentWidget* child) override;
    SAFEARRAY* STDMETHODCALLTYPE GetChildren() override;
    bool STDMETHODCALLTYPE AddChild(Layout::IComponentWidget* child) override;
    int STDMETHODCALLTYPE GetContentOffsetX() override;
    int STDMETHODCALLTYPE GetContentOffsetY() override;
    void STDMETHODCALLTYPE RequestRedraw() override;
    bool STDMETHODCALLTYPE IsReady() override;
    bool STDMETHODCALLTYPE SetOption(int option, bool value) override;

protected:
    // Makes the widget base with `self` as its owner; false when the library has none.
    bool MakeWidgetBase(Layout::IComponentWidget* self);

    ZestCommon::InterfacePtr<Layout::IComponentWidget> mWidgetBase;
};

// The base objects through the library table; each false when the library refuses or lacks it.
bool MakeComponentBase(Layout::ILayoutComponent* outer, Layout::LayoutComponentData* record,
                       ZestCommon::InterfacePtr<Layout::ILayoutComponent>& base);
bool MakeListenerBase(Layout::IEventListener* outer, ZestCommon::InterfacePtr<Layout::IEventListener>& base);
bool MakeExtenderBase(Layout::IExpressionExtender* outer, ZestCommon::InterfacePtr<Layout::IExpressionExtender>& base);
bool MakeContainerBase(Layout::ILayoutComponentContainer* outer,
                       ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer>& base);

// The record's definition values (the file, as a new BSTR, and the line).
void SetDefinition(Layout::LayoutComponentData* record, const wchar_t* definition, int number);
// Sets the record's error text; false, for returning.
bool SetComponentError(Layout::LayoutComponentData* record, const std::wstring& text);
// The expression's value; false with its error text in `error`.
bool EvaluateExpression(Layout::IExpression* expression, std::wstring& value, std::wstring* error = nullptr);

// The steps of a component's CreateWidget for a widget of its own: `made` (not yet counted) is
// created and, when that works, kept in `slot` and added to the parent component's widget; a
// widget that fails is dropped. Widget has Create and ForgetComponent.
template <class Widget>
bool AdoptComponentWidget(Layout::ILayoutComponent* parent, Widget* made, ZestCommon::InterfacePtr<Widget>& slot)
{
    Layout::IComponentWidget* parentWidget = parent ? parent->GetWidget() : nullptr;
    ZestCommon::InterfacePtr<Widget> widget;
    widget.Set(made);
    if (!widget->Create()) {
        widget->ForgetComponent();
        return false;
    }
    slot = widget;
    if (parentWidget)
        parentWidget->AddChild(slot.Get());
    return true;
}

// A component without a widget of the simplest shape (the record, ILayoutComponent,
// IEventListener, IExpressionExtender and the three base objects): Curve and Sound.
class NonVisualLayoutComponent : public Layout::LayoutComponentData,
                                 public LayoutComponentPassThrough,
                                 public EventListenerPassThrough,
                                 public ExpressionExtenderPassThrough,
                                 public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(NonVisualLayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override { return true; }
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return nullptr; }

protected:
    // The definition values kept, the base objects made, the attribute an empty expression.
    NonVisualLayoutComponent(const wchar_t* definition, int definitionNumber);
    // Before the kind's own members go.
    void ReleaseBases();

    // The kind's one attribute: a curve's "value", a sound's "src".
    ZestCommon::InterfacePtr<Layout::IExpression> mAttribute;
    DWORD mPresence = 0;
};
