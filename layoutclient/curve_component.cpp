/*
 * Turns a curve element of a layout into a live number: parsing hands the curve its string,
 * set-value actions move its input, and text queries format its current output. ParseAttributes
 * has to succeed first, since that is where mCurve gets its string. Parsing and actions both run
 * an attribute's expression through EvaluateExpression and work on the resulting text. Exceptions
 * raised in parsing, in actions or in building the value text are caught there and become failure
 * results.
 */
#include "layoutclient/curve_component.h"

#include <cwctype>

#include "common/string_util.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"

namespace {

std::wstring UpperCase(const std::wstring& text)
{
    std::wstring upper = text;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    return upper;
}

}  // namespace

bool ClientLayoutParserExtender::CreateCurveComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                                      const wchar_t* definition, int definitionNumber)
{
    // The text given here leads the error report; what ParseAttributes sets as the component's
    // error follows it on the next line.
    return Make<CurveComponent>(L"Error parsing 'Curve' component", element, component, error, definition,
                                definitionNumber);
}

CurveComponent::CurveComponent(const wchar_t* definition, int definitionNumber)
    : NonVisualLayoutComponent(definition, definitionNumber)
{
}

CurveComponent::~CurveComponent()
{
    // mValueText is still null if no value text was ever asked for, which SysFreeString accepts.
    ReleaseBases();
    mAttribute.Release();
    SysFreeString(mValueText);
}

bool CurveComponent::ParseAttributes(Layout::IXMLElement* element)
{
    try {
        GetXMLAttributeRawFn raw = GetLayoutLibrary().GetXMLAttributeRaw;
        ZestCommon::BStrHolder nameKey(L"name");
        if (!raw || raw(this, element, nameKey, &name) == 2)
            return SetComponentError(this, L"Missing required attribute 'name'");
        // Layouts refer to curves without regard to case.
        ZestCommon::SetBStr(&name, UpperCase(ZestCommon::BStrToWString(name)));
        // The raw read is not given mPresence, so the name's bit is set by hand; the helper below
        // gets mPresence together with bit 2 for the value.
        mPresence |= 1;

        GetRequiredAttributeHelperFn required = GetLayoutLibrary().GetRequiredAttributeHelper;
        ZestCommon::BStrHolder valueKey(L"value");
        if (!required || !required(this, this, element, valueKey, mAttribute.Get(), &mPresence, 2))
            return false;
        std::wstring text, reason;
        // The expression is evaluated once, at parse time, and only its text reaches the curve;
        // GetValueText never goes back to it.
        if (!EvaluateExpression(mAttribute.Get(), text, &reason))
            return SetComponentError(this, L"Invalid expression specified for attribute 'value'\n" + reason);
        std::string curve;
        curve.reserve(text.size());
        // Only the low byte of each character is kept: 0x0061 stays 'a', and 0x0161 would become
        // 'a' too, so curve strings should stay within 0xFF.
        for (wchar_t c : text)
            curve.push_back(static_cast<char>(c & 0xFF));
        mCurve.SetCurve(curve);
        return true;
    } catch (...) {
        return SetComponentError(this, L"Out of memory");
    }
}

bool CurveComponent::IsAttributeKnown(BSTR attribute)
{
    // Any case matches here, whereas ExecuteAction compares with a lower-case "value" exactly.
    std::wstring upper = UpperCase(ZestCommon::BStrToWString(attribute));
    return upper == L"NAME" || upper == L"VALUE";
}

bool CurveComponent::SupportsActionType(int type, int)
{
    return type == Layout::ACTION_SetValue;
}

// Always returns false, so ExecuteAction can report and fail in one statement. The action must not
// be null, which ExecuteAction checks first.
bool CurveComponent::Fatal(Layout::IAction* action, const std::wstring& reason)
{
    ReportFatalError(ZestCommon::Format(L"Error parsing action in %ls on line %d\n\n",
                                        ZestCommon::BStrToWString(action->GetFileName()).c_str(), action->GetLine()) +
                     reason);
    return false;
}

bool CurveComponent::ExecuteAction(Layout::IAction* action)
{
    if (!action || action->GetType() != Layout::ACTION_SetValue)
        return false;
    try {
        bool applied = false;
        for (int i = 0, n = action->GetAttributeCount(); i < n; ++i) {
            ZestCommon::BStrHolder attributeName;
            BSTR rawName = nullptr;
            ZestCommon::InterfacePtr<Layout::IExpression> value;
            bool got = action->GetAttribute(i, &rawName, value.Receive());
            // The holder takes the name before the result is tested, so the early return below
            // frees it as well.
            attributeName.Attach(rawName);
            if (!got)
                return false;
            if (ZestCommon::BStrToWString(rawName) != L"value")
                continue;
            // The input moves as soon as a value is read, so a second one fails the action without
            // undoing the first: 0.25 then 0.75 leaves the input at 0.25, with no fatal error.
            if (applied)
                return false;
            std::wstring text, reason;
            if (!EvaluateExpression(value.Get(), text, &reason))
                return Fatal(action, L"Invalid value specified for attribute 'value'\n" + reason);
            double number = 0;
            if (!ZestCommon::ParseDouble(text, number))
                return Fatal(action, L"Invalid value specified for attribute 'value'");
            mCurve.SetInput(number);
            applied = true;
        }
        if (!applied)
            return Fatal(action, L"Missing required attribute 'value'");
        return true;
    } catch (...) {
        return false;
    }
}

BSTR CurveComponent::GetValueText()
{
    try {
        // Rebuilt from the current output on each call, so a moved input shows at the next one; an
        // output of 4 gives "4.000000".
        if (!ZestCommon::SetBStr(&mValueText, ZestCommon::Format(L"%f", mCurve.GetOutput())))
            return nullptr;
        // The library frees what it is given: never the kept string itself.
        return ZestCommon::CopyBStr(mValueText);
    } catch (...) {
        return nullptr;
    }
}
