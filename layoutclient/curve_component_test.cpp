// The "Curve" component on the real layout library: its name, attributes, actions and value text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "layoutclient/curve_component.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/layout_component_test_host.h"

using namespace componenttest;

namespace {

// Output 0 .. 4 along a straight line over the input 0 .. 1.
const char kLayout[] = R"(<Layout>
<Screen name="S" visible="true">
  <OnEvent name="Full"><SetValue target="SCORE" value="1"/></OnEvent>
  <Curve name="score" value="a0,4,0,#~,~5~>~G~P~Y~c~l~u~~"/>
  <Text name="Shown" text="@SCORE"/>
  <Rect name="Bar" color="FFFFFFFF" x="1" y="2" width="@SCORE" height="3"/>
</Screen>
</Layout>)";

// A set-value action of the given attributes (a value starting with '!' does not evaluate).
InterfacePtr<fakelayout::FakeAction> SetValue(std::vector<std::pair<std::wstring, std::wstring>> attributes,
                                              int type = Layout::ACTION_SetValue)
{
    InterfacePtr<fakelayout::FakeAction> action(new fakelayout::FakeAction(L"SetValue", std::move(attributes)));
    // The reference is added by hand, so that the smart pointer has one to give back when it goes.
    action->AddRef();
    action->type = type;
    return action;
}

// The cast is unchecked: pass only a component that was created from a Curve element. It opens the
// way to Curve(), which the layout interface does not offer.
CurveComponent* AsCurve(Layout::ILayoutComponent* component)
{
    return static_cast<CurveComponent*>(component);
}

}  // namespace

TEST(CurveComponent, IsFoundUpperCasedAndItsValueTextFollowsTheCurve)
{
    LayoutHost host;
    std::string error;
    ASSERT_TRUE(host.StartUp(kLayout, &error)) << error;
    auto curve = host.Find(L"SCORE");
    ASSERT_TRUE(curve);
    // Lookup is exact about case and the stored name is upper case, so the spelling used in the
    // layout itself finds nothing.
    EXPECT_FALSE(host.Find(L"score"));
    EXPECT_EQ(curve->GetWidget(), nullptr);
    for (const wchar_t* known : {L"name", L"Name", L"VALUE"})
        EXPECT_TRUE(curve->IsAttributeKnown(BStrHolder(known))) << ZestCommon::ToNarrow(known);
    EXPECT_FALSE(curve->IsAttributeKnown(BStrHolder(L"x")));

    EXPECT_EQ(host.ValueText(curve.Get()), L"0.000000");
    // The result is dropped on purpose: the call uses up changes left from start-up, so the check
    // after Update sees only what that update did.
    host.mManager->HasChangedSinceLastCheck();
    host.mManager->Update();
    EXPECT_FALSE(host.mManager->HasChangedSinceLastCheck());
    host.Fire(L"S", L"Full");
    // The input is now 1, the end of the line, so the output is 4. The curve's own text follows at
    // once, before any Update; the caption and the bar are checked after one.
    EXPECT_EQ(host.ValueText(curve.Get()), L"4.000000");
    // A caption and a width that show the curve follow it from one update step to the next.
    host.mManager->Update();
    EXPECT_TRUE(host.mManager->HasChangedSinceLastCheck());
    int width = 0;
    host.Find(L"Bar")->GetWidget()->GetRect(nullptr, nullptr, &width, nullptr);
    // The width attribute is the text "4.000000", which arrives at the widget as the whole number
    // 4.
    EXPECT_EQ(width, 4);
    // The caption reads the curve through the library, which frees each text it is given: a kept
    // string handed out would be freed again here.
    auto shown = host.Find(L"Shown");
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(host.ValueText(shown.Get()), L"4.000000");
    EXPECT_TRUE(host.mClient->fatal.empty());
}

// Runs each action straight on the component, without an event, and checks three things: the
// returned result, the last input set and the fatal errors reported.
TEST(CurveComponent, SetValueActionsMoveTheInputOrEndInAFatalError)
{
    LayoutHost host;
    std::string error;
    ASSERT_TRUE(host.StartUp(kLayout, &error)) << error;
    auto curve = host.Find(L"SCORE");
    ASSERT_TRUE(curve);
    // File name and line come from the hand-made action, not from kLayout, which has only eight
    // lines.
    const std::string where = "ERROR: Error parsing action in drm\\layout.xml on line 12\n\n";
    struct {
        std::vector<std::pair<std::wstring, std::wstring>> attributes;
        bool result;
        // The input expected afterwards; 9 means the action must not have touched it.
        double input;
        std::string fatal;
    } cases[] = {
        {{{L"value", L"0.5"}}, true, 0.5, ""},
        {{{L"target", L"SCORE"}, {L"value", L"-2"}}, true, -2, ""},
        {{{L"value", L"0.25"}, {L"value", L"0.75"}}, false, 0.25, ""},
        {{{L"value", L"1e3"}}, false, 9, where + "Invalid value specified for attribute 'value'"},
        {{{L"value", L""}}, false, 9, where + "Invalid value specified for attribute 'value'"},
        {{{L"value", L"!Nope()"}}, false, 9,
         where + "Invalid value specified for attribute 'value'\nUnknown function 'Nope'"},
        {{{L"target", L"SCORE"}}, false, 9, where + "Missing required attribute 'value'"},
        {{}, false, 9, where + "Missing required attribute 'value'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fatal);
        host.mClient->fatal.clear();
        // No case sets 9, so finding it again proves that SetInput was not called. It is put back
        // each round because the curve is shared by all cases.
        AsCurve(curve.Get())->Curve().mLastSetInput = 9;
        EXPECT_EQ(curve->ExecuteAction(SetValue(c.attributes).Get()), c.result);
        // Exact comparison works because 0.5, -2 and 0.25 have exact binary forms.
        EXPECT_EQ(AsCurve(curve.Get())->Curve().mLastSetInput, c.input);
        // An empty expected text stands for no report at all; otherwise there must be exactly one,
        // so a doubled report fails too.
        EXPECT_EQ(host.mClient->fatal, c.fatal.empty() ? std::vector<std::string>() : std::vector<std::string>{c.fatal});
    }
    // Only set-value actions are the curve's.
    EXPECT_FALSE(curve->SupportsActionType(Layout::ACTION_Play, 0));
    EXPECT_TRUE(curve->SupportsActionType(Layout::ACTION_SetValue, 0));
    // The value is a good one, so the action's type alone must cause the refusal.
    EXPECT_FALSE(curve->ExecuteAction(SetValue({{L"value", L"0.5"}}, Layout::ACTION_Play).Get()));
}

TEST(CurveComponent, AValueThatDoesNotEvaluateFailsTheParse)
{
    LayoutHost host;
    std::string error;
    EXPECT_FALSE(host.Parse("<Layout>\n<Curve name=\"c\" value=\"$Missing\"/>\n</Layout>", &error));
    EXPECT_EQ(error, "File '" + host.dir / "layout.xml" +
                         "' line 2: Error parsing 'Curve' component\r\nInvalid expression specified for attribute "
                         "'value'\nString 'Missing' is not defined");
}
