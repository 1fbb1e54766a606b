// The launcher's condition tags and expression functions as the real layout library meets them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/string_util.h"
#include "layoutclient/expression_functions.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/layout_state_test_app.h"
#include "layoutclient/validity_conditions.h"

using layouttest::LayoutStateApp;
using ZestCommon::BStrHolder;
using ZestCommon::BStrToWString;
using ZestCommon::InterfacePtr;

namespace {

// Stands for a start-up of the library with the launcher's two extenders registered. Evaluate asks
// the library itself for an expression, not mSystem, yet a LayoutSystem must exist first because
// its constructor registers the functions.
class LayoutSystem {
public:
    LayoutSystem()
    {
        // The ASSERT macros cannot be used in a constructor, so a failed creation is only recorded
        // here and the null check below ends the set-up.
        EXPECT_EQ(GetLayoutLibrary().CreateLayoutSystem(mSystem.Receive(), Layout::LAYOUT_SYSTEM_VERSION), 3);
        if (!mSystem)
            return;
        // The object starts with a count of zero. AddRef holds it through the registration and
        // Release gives that hold up, leaving its lifetime to the system.
        auto* conditions = new ClientValidityConditionExtender();
        conditions->AddRef();
        mSystem->AddValidityConditionExtender(0, conditions);
        conditions->Release();
        auto* functions = new WrapperExpressionExtenderCallback();
        functions->AddRef();
        mSystem->AddExpressionExtenderCallback(0, functions);
        functions->Release();
    }

    // Parses the ValidIf text; false with the library's error text.
    bool Parse(const std::wstring& text, InterfacePtr<Layout::IValidityConditionContainer>* container,
               std::wstring* error)
    {
        // Leaving here does not touch *error, so the caller's string keeps its former text.
        if (!mSystem || !mSystem->CreateValidityConditionContainer(container->Receive()))
            return false;
        auto* parser = new ZestCommon::XMLParser();
        parser->SetStringSource(text);
        InterfacePtr<Layout::IXMLElementStream> stream;
        // Attach takes the pointer without counting it; the AddRef that follows supplies the
        // reference the holder drops at the end of the scope.
        stream.Attach(new XMLParserElementStreamImpl(parser));
        stream->AddRef();
        const bool ok = (*container)->Parse(stream.Get());
        *error = BStrToWString((*container)->GetErrorText());
        return ok;
    }

    // The expression's value, or its error text after "error: ".
    std::wstring Evaluate(const std::wstring& text)
    {
        InterfacePtr<Layout::IExpression> expression;
        if (!GetLayoutLibrary().CreateExpression || !GetLayoutLibrary().CreateExpression(expression.Receive()))
            return L"<no expression>";
        // A text that cannot be parsed fails here, other errors fail in EvaluateString. Both get
        // the same prefix, so a test need not know at which stage an error arises.
        if (!expression->SetText(BStrHolder(text), nullptr))
            return L"error: " + BStrToWString(expression->GetErrorText());
        // Starts as null because SysFreeString below runs after a failure too, and it accepts
        // null.
        BSTR value = nullptr;
        const bool ok = expression->EvaluateString(&value);
        std::wstring result = ok ? BStrToWString(value) : L"error: " + BStrToWString(expression->GetErrorText());
        SysFreeString(value);
        return result;
    }

private:
    InterfacePtr<Layout::ILayoutSystem> mSystem;
};

}  // namespace

TEST(LayoutExtenders, ValidIfSectionsUseTheLaunchersTags)
{
    // Declared first and so destroyed last: the state outlives the system and the container that
    // read it.
    LayoutStateApp app;
    app.SetBool(L"HasHomeScreen", true);
    LayoutSystem system;
    InterfacePtr<Layout::IValidityConditionContainer> container;
    std::wstring error;
    ASSERT_TRUE(system.Parse(L"<ValidIf><PropertyIs name=\"HasHomeScreen\" value=\"yes\" type=\"BOOL\"/>"
                             L"<CurrentSessionMinutes count=\"-10\"/></ValidIf>",
                             &container, &error))
        << ZestCommon::ToNarrow(error);
    EXPECT_TRUE(container->Evaluate());
    // Read again at every evaluation.
    app.SetBool(L"HasHomeScreen", false);
    // Only the property has changed, so one failing tag is enough to make the whole section false.
    EXPECT_FALSE(container->Evaluate());

    // With a split of 2 the values 1 and 2 are allowed, so 3 is refused during parsing, before any
    // evaluation.
    ASSERT_FALSE(system.Parse(L"<ValidIf>\n<ContentVariant split=\"2\" test=\"3\"/></ValidIf>", &container, &error));
    EXPECT_NE(error.find(L"Value specified for 'test' must be in the range [1,'splits']"), std::wstring::npos)
        << ZestCommon::ToNarrow(error);
}

TEST(LayoutExtenders, ExpressionsCallTheLaunchersFunctions)
{
    LayoutStateApp app;
    app.SetProdName(L"Amber Isles");
    LayoutSystem system;
    EXPECT_EQ(system.Evaluate(L"=getprodname()"), L"Amber Isles");
    // The lower-case call above and the upper-case one here show that function names match in
    // either case.
    EXPECT_EQ(system.Evaluate(L"=GETUPDATESTATE()"), L"DoesNotExist");
    const std::wstring wrong = system.Evaluate(L"=GetUpdateState(1)");
    EXPECT_NE(wrong.find(L"Wrong number of arguments passed to getUpdateState()"), std::wstring::npos)
        << ZestCommon::ToNarrow(wrong);
    app.SetString(L"HelpURL", L"http://127.0.0.1/help");
    EXPECT_EQ(system.Evaluate(L"=GetDrmStringProperty('HelpURL')"), L"http://127.0.0.1/help");
    const std::wstring number = system.Evaluate(L"=GetDrmStringProperty(5)");
    EXPECT_NE(number.find(L"Parameter 1 passed to GetDrmStringProperty must be a string"), std::wstring::npos)
        << ZestCommon::ToNarrow(number);
}
