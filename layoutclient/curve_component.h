#pragma once
// "Curve": a named animated number of a screen. Its value text is the curve's output; a
// set-value action moves the curve's input. No widget.
#include <string>

#include "framework/curve_value.h"
#include "layoutclient/layout_component.h"

class CurveComponent : public NonVisualLayoutComponent {
public:
    CurveComponent(const wchar_t* definition, int definitionNumber);
    ~CurveComponent() override;

    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) override;
    // The output with six decimals, kept as the value text; the caller gets (and frees) a copy.
    BSTR STDMETHODCALLTYPE GetValueText() override;
    void STDMETHODCALLTYPE SetValueText(BSTR) override {}

    Zest::CurveValue& Curve() { return mCurve; }

private:
    bool Fatal(Layout::IAction* action, const std::wstring& reason);

    BSTR mValueText = nullptr;
    Zest::CurveValue mCurve;
};
