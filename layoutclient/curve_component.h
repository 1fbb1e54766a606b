#pragma once
// "Curve": a named animated number of a screen. Its value text is the curve's output; a
// set-value action moves the curve's input. No widget.
#include <string>

#include "framework/curve_value.h"
#include "layoutclient/layout_component.h"

class CurveComponent : public Layout::LayoutComponentData,
                       public LayoutComponentPassThrough,
                       public EventListenerPassThrough,
                       public ExpressionExtenderPassThrough,
                       public ZestCommon::UnknownImpl {
public:
    CurveComponent(const wchar_t* definition, int definitionNumber);
    ~CurveComponent() override;

    ZEST_INTERFACE_MAP_BEGIN(CurveComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override { return true; }
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return nullptr; }
    // The output with six decimals, kept as the value text; the caller gets (and frees) a copy.
    BSTR STDMETHODCALLTYPE GetValueText() override;
    void STDMETHODCALLTYPE SetValueText(BSTR) override {}

    Zest::CurveValue& Curve() { return mCurve; }

private:
    bool Fatal(Layout::IAction* action, const std::wstring& reason);

    DWORD mPresence = 0;
    ZestCommon::InterfacePtr<Layout::IExpression> mValue;
    BSTR mValueText = nullptr;
    Zest::CurveValue mCurve;
};
