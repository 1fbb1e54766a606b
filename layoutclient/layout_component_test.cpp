// The launcher's component framework on the real layout library: a minimal component of every
// interface reaches each base object, the base objects call back through it, and the parser
// extender's tags, texts and references.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_parser.h"
#include "layoutclient/curve_component.h"
#include "layoutclient/layout_component.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_component_test_host.h"
#include "layoutclient/xml_element_stream.h"

using namespace componenttest;

namespace {

// Raised in the constructors and lowered in the destructors. The tests compare these with 0, so a
// test that leaked an object would also fail the ones after it.
int gProbesAlive = 0;
int gProbeWidgetsAlive = 0;

// A widget that leaves most operations to the library's widget base and overrides a few, counting
// the calls that the base makes back through its owner.
class ProbeWidget : public ComponentWidgetPassThrough, public ZestCommon::UnknownImpl {
public:
    explicit ProbeWidget(Layout::ILayoutComponent* component) : mComponent(component)
    {
        ++gProbeWidgetsAlive;
        // The base gets this object as its owner, so its callbacks arrive at the overrides below
        // and not at the base's own versions.
        MakeWidgetBase(this);
    }
    ~ProbeWidget() override
    {
        // Released in the destructor's body, while this class's overrides and members still exist,
        // in case the base calls its owner on the way out.
        mWidgetBase.Release();
        --gProbeWidgetsAlive;
    }
    ZEST_INTERFACE_MAP_BEGIN(ProbeWidget)
    ZEST_INTERFACE_ENTRY(Layout::IID_IComponentWidget, Layout::IComponentWidget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::ILayoutComponent* STDMETHODCALLTYPE GetComponent() override { return mComponent; }
    // One pixel wider than the attributes say: shows that the base placed it through here.
    void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) override
    {
        ++placements;
        // The base fills in the rectangle first, then the width is changed: the layout's 10
        // becomes 11. The width pointer is written without a check, so it must not be null.
        ComponentWidgetPassThrough::GetInitialPosition(x, y, width, height);
        *width += 1;
    }
    // This and OnChildChanged only count; they do not pass the call on to the widget base.
    void STDMETHODCALLTYPE Initialize() override { ++initialized; }
    void STDMETHODCALLTYPE OnChildChanged(Layout::IComponentWidget*) override { ++childChanges; }

    // Not counted: the component owns the widget through mWidget, and a counted pointer back would
    // keep both alive for good.
    Layout::ILayoutComponent* mComponent;
    int placements = 0, initialized = 0, childChanges = 0;
};

// Every interface a custom component can have, each passed to its base object.
class ProbeComponent : public Layout::LayoutComponentData,
                       public LayoutComponentPassThrough,
                       public EventListenerPassThrough,
                       public ExpressionExtenderPassThrough,
                       public ContainerPassThrough,
                       public ZestCommon::UnknownImpl {
public:
    // The record gets its definition values first, so they are in place when the component base
    // receives it. Each base object then gets this component as its outer.
    ProbeComponent(const wchar_t* definition, int number)
    {
        ++gProbesAlive;
        SetDefinition(this, definition, number);
        // The same object is passed twice: once as the outer ILayoutComponent, once as the
        // LayoutComponentData record that the base fills in.
        MakeComponentBase(this, this, mComponentBase);
        MakeListenerBase(this, mListenerBase);
        MakeExtenderBase(this, mExtenderBase);
        MakeContainerBase(this, mContainerBase);
    }
    ~ProbeComponent() override
    {
        // The base objects go while the record and the widget still exist; the widget follows, and
        // the count drops last.
        mComponentBase.Release();
        mListenerBase.Release();
        mExtenderBase.Release();
        mContainerBase.Release();
        mWidget.Release();
        --gProbesAlive;
    }
    ZEST_INTERFACE_MAP_BEGIN(ProbeComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentContainer, Layout::ILayoutComponentContainer)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override
    {
        // The component's own attribute is answered first and the rest is left to the base.
        // Without this, extra="1" in the layout below would be an unknown attribute and parsing
        // would fail.
        return BStrToWString(name) == L"extra" || LayoutComponentPassThrough::IsAttributeKnown(name);
    }
    bool STDMETHODCALLTYPE CreateWidget() override
    {
        // Attach stores the pointer without counting it, so the AddRef supplies the reference that
        // mWidget later releases. The widget is stored before Create, so GetWidget already answers
        // if the base asks during creation.
        mWidget.Attach(new ProbeWidget(this));
        mWidget->AddRef();
        if (!mWidget->Create())
            return false;
        // A missing parent, or one without a widget, is no failure: the widget simply stays
        // unattached and addedToParent stays false.
        Layout::ILayoutComponent* parent = GetParent();
        if (Layout::IComponentWidget* parentWidget = parent ? parent->GetWidget() : nullptr)
            addedToParent = parentWidget->AddChild(mWidget.Get());
        return true;
    }
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return mWidget.Get(); }

    InterfacePtr<ProbeWidget> mWidget;
    bool addedToParent = false;
};

// Claims the tag "Probe" and builds it with the launcher's own Make, so the probe takes the same
// construction, parsing and error path as the real tags.
class ProbeTags : public Layout::IManifestParserExtender, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(ProbeTags)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserExtender, Layout::IManifestParserExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) override { return BStrToWString(tag) == L"Probe"; }
    bool STDMETHODCALLTYPE HandleTag(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                     const wchar_t* definition, int number) override
    {
        return ClientLayoutParserExtender::Make<ProbeComponent>(L"Error parsing 'Probe' component", element, component,
                                                                error, definition, number);
    }
};

// The first element of the text.
InterfacePtr<Layout::IXMLElement> Element(const std::string& xml)
{
    // The returned element holds its own reference and is used after the stream here has gone.
    auto* parser = new ZestCommon::XMLParser();
    parser->SetStringSource(xml);
    // The InterfacePtr takes over the new pointer without counting it, so a fresh object at count
    // 0 needs the AddRef that follows. The tests do the same with their visitors and extenders.
    InterfacePtr<XMLParserElementStreamImpl> stream(new XMLParserElementStreamImpl(parser));
    stream->AddRef();
    InterfacePtr<Layout::IXMLElement> element;
    stream->Next(element.Receive());
    return element;
}

// The names of the components behind a widget's children, in array order. A null array gives an
// empty list.
std::vector<std::wstring> ChildNames(Layout::IComponentWidget* widget)
{
    std::vector<std::wstring> names;
    SAFEARRAY* children = widget->GetChildren();
    if (!children)
        return names;
    // The upper bound starts below the lower one, so the loop runs zero times if the bounds cannot
    // be read. An empty array gives the same picture: 0 and -1.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(children, 1, &low);
    SafeArrayGetUBound(children, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        IUnknown* child = nullptr;
        // SafeArrayGetElement adds a reference to an interface it copies out, so each child is
        // released at the end of its turn, whether or not it answered as a widget.
        SafeArrayGetElement(children, &i, &child);
        InterfacePtr<Layout::IComponentWidget> asWidget;
        if (child && SUCCEEDED(child->QueryInterface(Layout::IID_IComponentWidget,
                                                     reinterpret_cast<void**>(asWidget.Receive()))))
            names.push_back(BStrToWString(asWidget->GetComponent()->GetName()));
        if (child)
            child->Release();
    }
    // The array belongs to the caller. Destroying it also releases the references that its
    // elements hold.
    SafeArrayDestroy(children);
    return names;
}

// Notes the name of each component visited, in the order of the visits.
class Collect : public Layout::ILayoutComponentVisitor, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(Collect)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentVisitor, Layout::ILayoutComponentVisitor)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponent* component) override
    {
        names.push_back(BStrToWString(component->GetName()));
    }
    std::vector<std::wstring> names;
};

const char kProbeLayout[] = R"(<Layout>
<Screen name="S" visible="true">
  <Probe name="P" x="5" y="6" width="10" height="20" extra="1">
    <OnEvent name="Go"><Note/></OnEvent>
    <Text name="Inner" text="hi" x="1" y="2" width="3" height="4"/>
  </Probe>
</Screen>
</Layout>)";

}  // namespace

// Loads the layout through the real library and checks each base object in turn: the record and
// attributes, the widget, events, the container, the extender and a parse error. It ends by
// checking that everything was released.
TEST(LayoutComponentBases, EveryBaseObjectServesAndCallsBackThroughItsOuter)
{
    // Declared outside the inner block so that the extender outlives the host that uses it.
    InterfacePtr<ProbeTags> tags(new ProbeTags());
    tags->AddRef();
    {
        // The block ends the host's life before the live counts are checked; inside it the layout
        // still holds its components.
        LayoutHost host;
        std::string error;
        ASSERT_TRUE(host.StartUp(kProbeLayout, &error, tags.Get())) << error;
        auto found = host.Find(L"P");
        ASSERT_TRUE(found);
        // The cast holds because ProbeTags builds every <Probe>, and "P" is one.
        auto* probe = static_cast<ProbeComponent*>(found.Get());

        // The component base read the common attributes into the record and asked the outer about "extra".
        EXPECT_EQ(BStrToWString(probe->name), L"P");
        // Compares the pointers, not the texts: GetName hands out the record's own string and no
        // copy.
        EXPECT_EQ(probe->GetName(), probe->name);
        EXPECT_EQ(probe->positionGroup, Layout::DATA_X | Layout::DATA_Y | Layout::DATA_Width | Layout::DATA_Height);
        BSTR width = nullptr;
        // Index 2 is the width. Attributes are kept as expressions, so even a plain 10 is
        // evaluated, into a string that the caller frees.
        ASSERT_TRUE(probe->positionValues[2]->EvaluateString(&width));
        EXPECT_EQ(BStrToWString(width), L"10");
        SysFreeString(width);
        EXPECT_EQ(BStrToWString(probe->definitionText), ZestCommon::ToWide(host.dir / "layout.xml"));
        EXPECT_EQ(probe->definitionNumber, 3u);
        Layout::PositionAttributes position = {};
        ASSERT_TRUE(probe->GetPositionAttributes(&position));
        EXPECT_EQ(position.flags, DWORD(Layout::POSITION_X | Layout::POSITION_Y | Layout::POSITION_Width |
                                        Layout::POSITION_Height));
        // Still 10: this is the attribute's value. The extra pixel is added only when the widget
        // is placed.
        EXPECT_EQ(position.width, 10);

        // The widget base placed the widget through the outer and knows its children.
        ProbeWidget* widget = probe->mWidget.Get();
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(probe->addedToParent);
        // The base may ask for the initial position more than once, so this is a lower bound,
        // while Initialize must come exactly once.
        EXPECT_GE(widget->placements, 1);
        EXPECT_EQ(widget->initialized, 1);
        int x = 0, y = 0, w = 0, h = 0;
        widget->GetRect(&x, &y, &w, &h);
        // The width is 10 from the layout plus the 1 that GetInitialPosition adds, so 11 proves
        // that the base used the override's answer.
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({5, 6, 11, 20}));
        EXPECT_TRUE(widget->IsVisible());
        EXPECT_EQ(ChildNames(widget), std::vector<std::wstring>({L"Inner"}));
        Layout::IComponentWidget* inner = host.Find(L"Inner")->GetWidget();
        // GetRect accepts null for the parts not wanted. The child's place is relative to its
        // parent: 5 + 1 = 6 and 6 + 2 = 8.
        inner->GetRect(&x, &y, nullptr, nullptr);
        EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({6, 8}));
        // The parent is the probe's widget itself and not the base object behind it, so the
        // library sees only the outer.
        EXPECT_EQ(inner->GetParentWidget(), widget);
        inner->SetVisible(false);
        // Hiding the child is reported to the parent's override. A count of exactly 1 also shows
        // that nothing was reported while the layout was being built.
        EXPECT_EQ(widget->childChanges, 1);

        // The listener base queues the component's events for the library to run.
        host.Fire(L"P", L"Go");
        // The <Note/> action under the "Go" handler reaches the client as a command. The list
        // holds nothing else, so no action ran before the event was fired.
        EXPECT_EQ(host.mClient->commands, std::vector<std::string>({"Note"}));

        // The container base answers for the component's children.
        InterfacePtr<Layout::ILayoutComponentContainer> container;
        ASSERT_EQ(probe->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                        reinterpret_cast<void**>(container.Receive())),
                  S_OK);
        EXPECT_TRUE(container->IsContainer());
        // FindComponent returns a counted reference, which the InterfacePtr takes over and
        // releases.
        InterfacePtr<Layout::ILayoutComponent> child(container->FindComponent(BStrHolder(L"Inner")));
        EXPECT_TRUE(child);
        // "S" exists in the layout but encloses the probe: the search goes down from the container
        // and not up.
        EXPECT_FALSE(InterfacePtr<Layout::ILayoutComponent>(container->FindComponent(BStrHolder(L"S"))));
        InterfacePtr<Collect> visitor(new Collect());
        visitor->AddRef();
        container->Visit(visitor.Get());
        // The container does not visit itself, and the event handler is no component, so one name
        // remains.
        EXPECT_EQ(visitor->names, std::vector<std::wstring>({L"Inner"}));

        // The extender base offers no functions of its own.
        EXPECT_FALSE(probe->HasFunction(BStrHolder(L"Add")));

        // Unknown attributes are still the base's error, asked of the outer first.
        EXPECT_FALSE(host.Parse("<Layout><Probe name=\"Q\" bogus=\"1\"/></Layout>", &error, tags.Get()));
        // Finish joins the factory's text and the component's reason with a carriage return and
        // line feed. The joined text is searched for, as the host's error may hold more around it.
        EXPECT_NE(error.find("Error parsing 'Probe' component\r\nUnknown attribute 'bogus' of <Probe>"), std::string::npos)
            << error;
    }
    // Nothing the library held keeps a component or widget alive.
    EXPECT_EQ(gProbesAlive, 0);
    // These counts cover "P" with its widget and also the failed "Q", which Finish has to drop.
    EXPECT_EQ(gProbeWidgetsAlive, 0);
}

// Calls the library's required-attribute helper directly, on a probe that was never parsed, with a
// good value, a missing attribute and a broken expression.
TEST(LayoutComponentBases, RequiredAttributeHelperReadsMarksAndExplains)
{
    ProbeComponent* probe = new ProbeComponent(L"file", 1);
    probe->AddRef();
    InterfacePtr<Layout::IExpression> target;
    ASSERT_TRUE(GetLayoutLibrary().CreateExpression(target.Receive()));
    // A plain function pointer in the library table, so it is checked for null before the loop
    // calls it.
    auto helper = GetLayoutLibrary().GetRequiredAttributeHelper;
    ASSERT_NE(helper, nullptr);
    struct {
        const char* element;
        bool ok;
        const wchar_t* error;
    } cases[] = {
        {"<Probe src=\"a\\b\"/>", true, L""},
        {"<Probe/>", false, L"Missing required attribute 'src'"},
        {"<Probe src=\"=Add(\"/>", false, L"Invalid value for attribute 'src'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // Starts with a bit that is not the helper's, to show that the others survive: success
        // gives 4 | 2 = 6, failure leaves 4.
        DWORD presence = 4;
        // One probe serves all the cases, so the last case's error text must be cleared first.
        ZestCommon::SetBStr(&probe->errorText, L"");
        auto element = Element(c.element);
        EXPECT_EQ(helper(probe, probe, element.Get(), BStrHolder(L"src"), target.Get(), &presence, 2), c.ok);
        EXPECT_EQ(presence, c.ok ? 6u : 4u);
        // Only as many characters as expected are compared, which lets the text for the broken
        // expression go on after its line feed.
        EXPECT_EQ(BStrToWString(probe->errorText).substr(0, wcslen(c.error)), c.error);
        if (c.ok) {
            BSTR text = nullptr;
            EXPECT_TRUE(target->EvaluateString(&text));
            // The value is a, one backslash, b, and comes back unchanged: the backslash does not
            // act as an escape in a plain value.
            EXPECT_EQ(BStrToWString(text), L"a\\b");
            SysFreeString(text);
        }
    }
    target.Release();
    // A count of 0 after this Release shows that the helper kept no reference to the probe.
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(gProbesAlive, 0);
}

// Checks the tag names, including wrong case and the empty name, then the exact error texts that
// reach the caller.
TEST(ClientLayoutParserExtender, HandlesExactlyItsFourTags)
{
    InterfacePtr<ClientLayoutParserExtender> extender(new ClientLayoutParserExtender());
    extender->AddRef();
    struct {
        const wchar_t* tag;
        bool handled;
    } tags[] = {{L"Ref", true},   {L"Sound", true},  {L"Curve", true}, {L"GamePreloadVideoPlayer", true},
                {L"ref", false},  {L"SOUND", false}, {L"Text", false}, {L"", false}};
    for (const auto& t : tags)
        EXPECT_EQ(extender->IsTagHandled(BStrHolder(t.tag)), t.handled) << ZestCommon::ToNarrow(t.tag);

    IUnknown* made = nullptr;
    BSTR error = nullptr;
    // On this path HandleTag does not touch `made`, which stays null from its initialisation; a
    // factory that uses Make clears it before constructing.
    EXPECT_FALSE(extender->HandleTag(Element("<Text name=\"x\"/>").Get(), &made, &error, L"f", 1));
    EXPECT_EQ(BStrToWString(error), L"Internal Error: BCFT called on unhandled tag");
    EXPECT_EQ(made, nullptr);

    // Each element breaks one rule. The first has a value but no name, the second a name but no
    // value, so each text names the attribute that is absent.
    struct {
        const char* element;
        const wchar_t* error;
    } failures[] = {
        {"<Curve value=\"x\"/>", L"Error parsing 'Curve' component\r\nMissing required attribute 'name'"},
        {"<Curve name=\"c\"/>", L"Error parsing 'Curve' component\r\nMissing required attribute 'value'"},
        {"<Sound name=\"s\"/>", L"Error parsing 'Sound' component\r\nMissing required attribute 'src'"},
        {"<Sound name=\"s\" src=\"a\" loud=\"1\"/>", L"Error parsing 'Sound' component\r\nUnknown attribute 'loud' of <Sound>"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.element);
        // The temporary element lives until the end of the full statement, so the raw pointer from
        // Get is valid for the whole call.
        EXPECT_FALSE(extender->HandleTag(Element(f.element).Get(), &made, &error, L"f", 1));
        EXPECT_EQ(BStrToWString(error), f.error);
        EXPECT_EQ(made, nullptr);
    }
    // The last text set still belongs to the caller.
    SysFreeString(error);
}

// Checks the reference counts on both ways out of Make, then how a component answers queries
// before its first AddRef.
TEST(ClientLayoutParserExtender, FactoriesHandOutOneReferenceAndDropFailures)
{
    IUnknown* made = nullptr;
    BSTR error = nullptr;
    // A failed component is released once and never handed out.
    EXPECT_FALSE(ClientLayoutParserExtender::Make<ProbeComponent>(L"Error parsing 'Probe' component",
                                                                  Element("<Probe odd=\"1\"/>").Get(), &made, &error,
                                                                  L"f", 1));
    EXPECT_EQ(made, nullptr);
    // The probe is already gone when Make returns: Finish released the only reference, and that
    // ran the destructor.
    EXPECT_EQ(gProbesAlive, 0);
    ASSERT_TRUE(ClientLayoutParserExtender::Make<ProbeComponent>(L"Error parsing 'Probe' component",
                                                                 Element("<Probe name=\"p\"/>").Get(), &made, &error,
                                                                 L"f", 1));
    ASSERT_NE(made, nullptr);
    // AddRef returning 2 shows that exactly one reference was handed out. The two releases then
    // give back this one and the factory's, so `made` must not be used afterwards.
    EXPECT_EQ(made->AddRef(), 2u);
    EXPECT_EQ(made->Release(), 1u);
    EXPECT_EQ(made->Release(), 0u);
    EXPECT_EQ(gProbesAlive, 0);
    SysFreeString(error);

    // At a count of 0 no interface is answered.
    auto* curve = new CurveComponent(L"f", 1);
    void* out = reinterpret_cast<void*>(1);
    // A new component starts at count 0 and refuses queries until it is referenced, which is why
    // Make calls AddRef before Finish queries it.
    EXPECT_EQ(static_cast<Layout::ILayoutComponent*>(curve)->QueryInterface(IID_IUnknown, &out), E_UNEXPECTED);
    static_cast<Layout::ILayoutComponent*>(curve)->AddRef();
    InterfacePtr<Layout::IEventListener> listener;
    EXPECT_EQ(static_cast<Layout::ILayoutComponent*>(curve)->QueryInterface(
                  Layout::IID_IEventListener, reinterpret_cast<void**>(listener.Receive())),
              S_OK);
    // All interfaces share one count: 1 from the AddRef and 1 from the query, so this release
    // leaves 1.
    EXPECT_EQ(listener->Release(), 1u);
    // The reference was just released by hand; without Detach the InterfacePtr would release it a
    // second time.
    listener.Detach();
    EXPECT_EQ(static_cast<Layout::ILayoutComponent*>(curve)->Release(), 0u);
}
