/*
 * Stands in for the layout library by answering from a shared State, reached through Fake(), whose
 * settings choose what exists and which step fails. FakeLibraryScope resets that state and swaps
 * the entry points; the launcher's create call then yields a FakeSystem, which makes a manager,
 * which builds its strings and components from the settings. Settings therefore have to be made
 * after the scope exists and before the launcher creates its manager. Calls on the fakes are
 * logged in order or counted, for the tests to compare afterwards. ScreenTestApp and
 * RecordingUpdateDriver do the same on the launcher's side, replacing dialogs, clock, process exit
 * and update driver.
 */
#pragma once
// Tests only: a layout library of fakes that record what the launcher asks of them, put behind the
// launcher's library table, and a launcher object for screen tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/string_util.h"
#include "layoutclient/layout_library.h"
#include "testsupport/temp_dir.h"
#include "wrapper/game_test_app.h"

namespace fakelayout {

// Read at different times: `components` and `noProperties` once, when a manager is constructed,
// the others when the matching call arrives. Changing `strings` later therefore still takes
// effect, while changing `components` does not reach a manager that already exists.
struct Settings {
    // Returned as it stands by the fake create function, which hands out a system whatever this
    // value is.
    int createResult = 3;
    bool noManager = false;
    bool noProperties = false;
    bool stringsLoadFails = false;
    bool noParser = false;
    bool parseFails = false;
    bool noContainer = false;
    // Name of the container step that fails ("RemoveInvalidContent", "CacheComponentNames", ...).
    std::string failingStep;
    // Components the manager holds: name → has a widget.
    std::vector<std::pair<std::wstring, bool>> components;
    // What the property container answers. Components have a string map of their own, which is
    // separate from this one.
    std::map<std::wstring, std::wstring> strings;
};

class FakeManager;

// Everything the fakes share. It is replaced as a whole when a FakeLibraryScope starts, so nothing
// recorded by one test is seen by the next.
struct State {
    Settings settings;
    std::vector<std::string> calls;
    // The manager built last, not owned. Its destructor sets this back to null, so tests can reach
    // the manager without keeping it alive.
    FakeManager* manager = nullptr;
    // Raised and lowered by constructors and destructors, so a test can check that closing a
    // screen released everything.
    int systemsAlive = 0;
    int managersAlive = 0;
    // Compares whole entries, arguments included: "Parse" alone does not match an entry "Parse "
    // followed by a path.
    bool Called(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }
};

inline State& Fake()
{
    // A local static in an inline function is one object for the whole program, so all test
    // sources that include this header share it.
    static State state;
    return state;
}

inline void Record(const std::string& call)
{
    Fake().calls.push_back(call);
}

// A widget without looks or children. Only `visible` and `typeId` carry state; the other calls
// give fixed answers.
class FakeWidget : public Layout::IComponentWidget, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(FakeWidget)
    ZEST_INTERFACE_ENTRY(Layout::IID_IComponentWidget, Layout::IComponentWidget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE IsVisible() override { return visible; }
    void STDMETHODCALLTYPE SetVisible(bool v) override { visible = v; }
    void STDMETHODCALLTYPE GetTypeId(GUID* id) override { *id = typeId; }
    void STDMETHODCALLTYPE GetPosition(int* x, int* y) override { *x = *y = 0; }
    void STDMETHODCALLTYPE SetPosition(int, int) override {}
    void STDMETHODCALLTYPE GetRect(int*, int*, int*, int*) override {}
    bool STDMETHODCALLTYPE SetValue(BSTR) override { return false; }
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetComponent() override { return nullptr; }
    Layout::IComponentWidget* STDMETHODCALLTYPE GetParentWidget() override { return nullptr; }
    int STDMETHODCALLTYPE GetChildCount() override { return 0; }
    Layout::IComponentWidget* STDMETHODCALLTYPE GetChild(int) override { return nullptr; }
    bool STDMETHODCALLTYPE IsInLayout() override { return true; }
    void STDMETHODCALLTYPE Relayout() override {}
    void STDMETHODCALLTYPE GetDebugInfo(BSTR*, int) override {}
    bool STDMETHODCALLTYPE Create() override { return true; }
    void STDMETHODCALLTYPE Initialize() override {}
    void STDMETHODCALLTYPE Update() override {}
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch*) override {}
    void STDMETHODCALLTYPE GetInitialPosition(int*, int*, int*, int*) override {}
    void STDMETHODCALLTYPE UpdateLayout() override {}
    void STDMETHODCALLTYPE OnChildChanged(Layout::IComponentWidget*) override {}
    SAFEARRAY* STDMETHODCALLTYPE GetChildren() override { return nullptr; }
    bool STDMETHODCALLTYPE AddChild(Layout::IComponentWidget*) override { return false; }
    int STDMETHODCALLTYPE GetContentOffsetX() override { return 0; }
    int STDMETHODCALLTYPE GetContentOffsetY() override { return 0; }
    void STDMETHODCALLTYPE RequestRedraw() override {}
    bool STDMETHODCALLTYPE IsReady() override { return true; }
    bool STDMETHODCALLTYPE SetOption(int, bool) override { return false; }
    bool visible = false;
    // Tests can change this before the launcher asks, to have the component taken for another kind
    // of widget.
    GUID typeId = Layout::WIDGET_Panel;
};

// A component that is also the listener of the actions the tests make.
class FakeComponent : public Layout::ILayoutComponent, public Layout::IEventListener, public ZestCommon::UnknownImpl {
public:
    // Without a widget, GetWidget returns null, which lets a test cover a component that exists
    // but has nothing to show.
    FakeComponent(const std::wstring& componentName, bool withWidget) : name(componentName)
    {
        if (withWidget)
            widget.Set(new FakeWidget());
    }
    ZEST_INTERFACE_MAP_BEGIN(FakeComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement*) override { return true; }
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR) override { return false; }
    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override { return true; }
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction*) override { return false; }
    bool STDMETHODCALLTYPE SupportsActionType(int, int) override { return false; }
    // Returned without AddRef, so the pointer is only borrowed and stays valid as long as the
    // component holds its widget.
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return widget.Get(); }
    BSTR STDMETHODCALLTYPE GetValueText() override { return nullptr; }
    void STDMETHODCALLTYPE SetValueText(BSTR) override {}
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetParent() override { return nullptr; }
    bool STDMETHODCALLTYPE GetPositionAttributes(Layout::PositionAttributes*) override { return false; }
    BSTR STDMETHODCALLTYPE GetName() override { return bname; }
    Layout::ILayoutComponentManager* STDMETHODCALLTYPE GetManager() override { return nullptr; }
    // Looks only in this component's own map. For a missing key it returns false and leaves
    // `value` untouched.
    bool STDMETHODCALLTYPE GetString(BSTR key, BSTR* value) override
    {
        auto found = strings.find(ZestCommon::BStrToWString(key));
        if (found == strings.end())
            return false;
        return ZestCommon::SetBStr(value, found->second);
    }
    BSTR STDMETHODCALLTYPE GetErrorText() override { return nullptr; }
    Layout::IResourceFolderEnumerator* STDMETHODCALLTYPE GetResourceFolders() override { return nullptr; }
    bool STDMETHODCALLTYPE GetColor(DWORD*) override { return false; }
    void STDMETHODCALLTYPE SetResourceScope(Layout::IResourceScope*) override {}
    // Logs the code and the name as one line, so code 5 with the name "Play" gives "5 Play". The
    // return value comes from `fireResult`, so a test can play an event that nobody handled.
    bool STDMETHODCALLTYPE FireEvent(int code, BSTR eventName) override
    {
        fired.push_back(std::to_string(code) + " " + ZestCommon::ToNarrow(ZestCommon::BStrToWString(eventName)));
        return fireResult;
    }

    std::wstring name;
    // Built from `name`, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    ZestCommon::BStrHolder bname{name};
    ZestCommon::InterfacePtr<FakeWidget> widget;
    std::map<std::wstring, std::wstring> strings;
    std::vector<std::string> fired;
    bool fireResult = true;
};

// A property container that holds nothing itself and looks into the shared settings on each call.
class FakeStrings : public Layout::IPropertyContainer, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(FakeStrings)
    ZEST_INTERFACE_ENTRY(Layout::IID_IPropertyContainer, Layout::IPropertyContainer)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE LoadFile(BSTR path) override
    {
        // Only the path is logged; no file is opened. The strings come from the settings whether
        // or not this was called.
        Record("LoadFile " + ZestCommon::ToNarrow(ZestCommon::BStrToWString(path)));
        return !Fake().settings.stringsLoadFails;
    }
    bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override
    {
        auto& strings = Fake().settings.strings;
        auto found = strings.find(ZestCommon::BStrToWString(name));
        if (found == strings.end())
            return false;
        return ZestCommon::SetBStr(value, found->second);
    }
    // Only string properties can be found; a lookup of another type always reports that the name
    // is missing.
    bool STDMETHODCALLTYPE GetInt(BSTR, int*) override { return false; }
    bool STDMETHODCALLTYPE GetBool(BSTR, bool*) override { return false; }
    bool STDMETHODCALLTYPE GetDouble(BSTR, double*) override { return false; }
    bool STDMETHODCALLTYPE HasFailed() override { return false; }
    BSTR STDMETHODCALLTYPE GetErrorText() override { return nullptr; }
};

// Parses nothing: it logs the path and answers from the settings. The components a screen finds
// come from the settings, not from a layout file.
class FakeParser : public Layout::IManifestParser, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(FakeParser)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParser, Layout::IManifestParser)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE Parse(BSTR path) override
    {
        Record("Parse " + ZestCommon::ToNarrow(ZestCommon::BStrToWString(path)));
        return !Fake().settings.parseFails;
    }
    // Gives the same text whether or not a parse failed, so a test that sees it in a message knows
    // that the launcher asked for it.
    BSTR STDMETHODCALLTYPE GetErrorText() override { return error; }
    bool STDMETHODCALLTYPE AddParserExtender(int, Layout::IManifestParserExtender*) override
    {
        // The extender is only logged. It is not kept and never called, so element handling by the
        // launcher is not exercised through this fake.
        Record("AddParserExtender");
        return true;
    }
    bool STDMETHODCALLTYPE ParseStream(Layout::IXMLElementStream*) override { return false; }
    ZestCommon::BStrHolder error{L"File 'drm\\layout.xml' line 3: unknown tag"};
};

// Plays two interfaces on one object: the manager the launcher drives on each frame, and the
// container it walks through while setting up a screen. The set-up steps go to the shared call
// list, input goes to `input`, and the per-frame calls are only counted.
class FakeManager : public Layout::ILayoutComponentManager,
                    public Layout::ILayoutComponentContainer,
                    public ZestCommon::UnknownImpl {
public:
    FakeManager()
    {
        ++Fake().managersAlive;
        Fake().manager = this;
        if (!Fake().settings.noProperties)
            strings.Set(new FakeStrings());
        // One component per entry, keyed by name. If a name is listed twice, the later entry
        // replaces the earlier one.
        for (const auto& c : Fake().settings.components)
            components[c.first].Set(new FakeComponent(c.first, c.second));
    }
    ~FakeManager() override
    {
        --Fake().managersAlive;
        // Cleared only if it still points here. If a second manager was built before this one went
        // away, the shared pointer is already that one's.
        if (Fake().manager == this)
            Fake().manager = nullptr;
    }
    // Written out instead of using the macro, so that the container interface can be hidden. With
    // `noContainer` set the launcher meets a manager that cannot be set up, while all other
    // queries go the normal way.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (Fake().settings.noContainer && IsEqualGUID(iid, Layout::IID_ILayoutComponentContainer)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return ZestCommon::UnknownImpl::QueryInterface(iid, out);
    }
    // These two forwarders go with the hand-written QueryInterface: they tie the reference
    // counting of both interfaces to the one count in UnknownImpl.
    ULONG STDMETHODCALLTYPE AddRef() override { return ZestCommon::UnknownImpl::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ZestCommon::UnknownImpl::Release(); }

    // For tests: a borrowed pointer, or null for an unknown name. FindComponent below uses it and
    // adds the reference its callers expect.
    FakeComponent* Component(const std::wstring& name)
    {
        auto found = components.find(name);
        return found == components.end() ? nullptr : found->second.Get();
    }

    // ILayoutComponentManager
    Layout::IPropertyContainer* STDMETHODCALLTYPE GetProperties() override { return strings.Get(); }
    bool STDMETHODCALLTYPE CreateManifestParser(Layout::IManifestParser** parser) override
    {
        // Logged before the failure switch is checked, so an attempt that fails still appears in
        // the call list. On success the caller owns the parser's one reference.
        Record("CreateManifestParser");
        if (Fake().settings.noParser)
            return false;
        *parser = new FakeParser();
        (*parser)->AddRef();
        return true;
    }
    void STDMETHODCALLTYPE InstantiateInitiallyVisibleComponents() override { Record("Instantiate"); }
    // Counted and not logged, so running many frames does not fill the call list that the set-up
    // tests compare.
    void STDMETHODCALLTYPE ProcessEvents() override { ++processEvents; }
    void STDMETHODCALLTYPE Update() override { ++updates; }
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch*) override { ++draws; }
    // Input calls become one line each, the name followed by its numbers: a size of 320 by 240
    // gives "SetSize 320 240".
    void STDMETHODCALLTYPE SetSize(int w, int h) override { Input("SetSize", w, h); }
    void STDMETHODCALLTYPE GetSize(int* w, int* h) override { *w = *h = 0; }
    void STDMETHODCALLTYPE OnKeyDown(int key) override { Input("KeyDown", key); }
    void STDMETHODCALLTYPE OnKeyUp(int key) override { Input("KeyUp", key); }
    // The character is logged as its code, so the letter a gives "KeyChar 97".
    void STDMETHODCALLTYPE OnKeyChar(wchar_t c) override { Input("KeyChar", c); }
    void STDMETHODCALLTYPE OnMouseEnter() override { Input("MouseEnter"); }
    void STDMETHODCALLTYPE OnMouseLeave() override { Input("MouseLeave"); }
    void STDMETHODCALLTYPE OnMouseMove(int x, int y) override { Input("MouseMove", x, y); }
    void STDMETHODCALLTYPE OnMouseDown(int x, int y, int button, int clicks) override
    {
        Input("MouseDown", x, y, button, clicks);
    }
    void STDMETHODCALLTYPE OnMouseUp(int x, int y, int button) override { Input("MouseUp", x, y, button); }
    void STDMETHODCALLTYPE OnFocusGained() override { Input("FocusGained"); }
    void STDMETHODCALLTYPE OnFocusLost() override { Input("FocusLost"); }
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidgetAtPoint(int, int, int) override { return nullptr; }
    bool STDMETHODCALLTYPE IsEventQueueEmpty() override { return true; }
    bool STDMETHODCALLTYPE FireEvent(BSTR, int, BSTR) override { return false; }
    bool STDMETHODCALLTYPE FindChildComponent(BSTR, Layout::ILayoutComponent*, Layout::ILayoutComponent**) override
    {
        return false;
    }
    // Its looks are unknown: always redrawn.
    bool STDMETHODCALLTYPE HasChangedSinceLastCheck() override { return true; }
    Layout::ILayoutSystem* STDMETHODCALLTYPE GetLayoutSystem() override { return nullptr; }

    // ILayoutComponentContainer
    bool STDMETHODCALLTYPE RemoveInvalidContent() override { return Step("RemoveInvalidContent"); }
    // The only set-up step that has an error text to give. The text is written on failure alone;
    // after a success `error` is as the caller left it.
    bool STDMETHODCALLTYPE CacheComponentNames(BSTR* error) override
    {
        bool ok = Step("CacheComponentNames");
        if (!ok)
            ZestCommon::SetBStr(error, L"Duplicate component name 'Home' in drm\\layout.xml line 9");
        return ok;
    }
    bool STDMETHODCALLTYPE BuildWidgetHierarchy() override { return Step("BuildWidgetHierarchy"); }
    bool STDMETHODCALLTYPE SetUpActions() override { return Step("SetUpActions"); }
    bool STDMETHODCALLTYPE HookUpAnchorTargets() override { return Step("HookUpAnchorTargets"); }
    // The caller gets a reference of its own and must release it. For an unknown name the answer
    // is null and no count changes.
    Layout::ILayoutComponent* STDMETHODCALLTYPE FindComponent(BSTR name) override
    {
        FakeComponent* c = Component(ZestCommon::BStrToWString(name));
        if (c)
            c->AddRef();
        return c;
    }
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponentVisitor* visitor) override
    {
        // The map is sorted, so components are visited in name order and not in the order the
        // settings list them. The visitor must not add or remove components on the way.
        for (auto& c : components)
            visitor->Visit(c.second.Get());
    }
    bool STDMETHODCALLTYPE IsContainer() override { return true; }

    ZestCommon::InterfacePtr<FakeStrings> strings;
    std::map<std::wstring, ZestCommon::InterfacePtr<FakeComponent>> components;
    std::vector<std::string> input;
    int processEvents = 0;
    int updates = 0;
    int draws = 0;

protected:
    ZEST_INTERFACE_MAP_BEGIN(FakeManager)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentManager, Layout::ILayoutComponentManager)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentContainer, Layout::ILayoutComponentContainer)
    ZEST_INTERFACE_MAP_END()

private:
    // Logs first and then decides. With `failingStep` set to "SetUpActions", the steps before it
    // succeed, and "SetUpActions" itself is logged and returns false, so a test can check that
    // nothing came after it.
    bool Step(const std::string& name)
    {
        Record(name);
        return Fake().settings.failingStep != name;
    }
    template <class... Args>
    void Input(const char* what, Args... args)
    {
        std::string line = what;
        // Casting each argument to int gives the braced list a single element type, which lets
        // coordinates, keys and characters go through the same loop.
        for (int a : {static_cast<int>(args)...})
            line += " " + std::to_string(a);
        input.push_back(line);
    }
    // Needed for calls without numbers: in the template above an empty pack would leave an empty
    // braced list, from which the loop has no type to deduce.
    void Input(const char* what) { input.push_back(what); }
};

// The object the launcher receives from the create function. It keeps references to what it is
// given, so tests can see whether the launcher tears things down in an order that really frees
// them.
class FakeSystem : public Layout::ILayoutSystem, public ZestCommon::UnknownImpl {
public:
    FakeSystem() { ++Fake().systemsAlive; }
    ~FakeSystem() override { --Fake().systemsAlive; }
    ZEST_INTERFACE_MAP_BEGIN(FakeSystem)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutSystem, Layout::ILayoutSystem)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    // Held as the real library holds them (the font loader alone is not counted), so a client
    // lives until the system it was given to has gone.
    void STDMETHODCALLTYPE SetImageLoader(Layout::Graphics::IImageLoader* l) override
    {
        // Null is logged under a different text, so a test can tell handing over a loader from
        // taking it away again.
        Record(l ? "SetImageLoader" : "SetImageLoader null");
        imageLoader.Set(l);
    }
    void STDMETHODCALLTYPE SetFontLoader(Layout::Graphics::IFontLoader* l) override
    {
        // The loader is only logged and no reference is taken, so its owner must not count on the
        // system to keep it alive.
        Record(l ? "SetFontLoader" : "SetFontLoader null");
    }
    void STDMETHODCALLTYPE SetDevice(Layout::Graphics::IDevice* d) override
    {
        Record(d ? "SetDevice" : "SetDevice null");
        // Setting null here gives up the reference to the earlier device; otherwise it is kept
        // until the system is destroyed.
        device.Set(d);
    }
    void STDMETHODCALLTYPE SetClient(Layout::IClient* c) override
    {
        Record(c ? "SetClient" : "SetClient null");
        client.Set(c);
    }
    void STDMETHODCALLTYPE AddExpressionExtenderCallback(int, Layout::IExpressionExtenderCallback* c) override
    {
        Record("AddExpressionExtenderCallback");
        if (c) {
            // This reference is given back by the destructor of `held`. There is no call to remove
            // an extender, so the callback lives at least as long as the system.
            c->AddRef();
            held.push_back(c);
        }
    }
    void STDMETHODCALLTYPE AddValidityConditionExtender(int, Layout::IValidityConditionExtender* e) override
    {
        Record("AddValidityConditionExtender");
        if (e) {
            e->AddRef();
            held.push_back(e);
        }
    }
    // Defined further down, because it creates a FakeOwnedManager, which in turn needs the
    // complete FakeSystem.
    bool STDMETHODCALLTYPE CreateComponentManager(Layout::ILayoutComponentManager** manager) override;
    bool STDMETHODCALLTYPE CreateValidityConditionContainer(Layout::IValidityConditionContainer**) override
    {
        return false;
    }

    ZestCommon::InterfacePtr<Layout::Graphics::IImageLoader> imageLoader;
    ZestCommon::InterfacePtr<Layout::Graphics::IDevice> device;
    ZestCommon::InterfacePtr<Layout::IClient> client;
    // Owns one reference per item, taken by the caller before push_back. As the last data member
    // it is destroyed first, so the extenders are released before the client, the device and the
    // image loader.
    struct Held {
        std::vector<IUnknown*> items;
        void push_back(IUnknown* item) { items.push_back(item); }
        ~Held()
        {
            for (IUnknown* item : items)
                item->Release();
        }
    } held;
    Layout::IClient* STDMETHODCALLTYPE GetClient() override { return nullptr; }
};

// Each manager holds its system, as the real one does.
class FakeOwnedManager : public FakeManager {
public:
    // As long as a manager lives, its system lives too, along with everything the system holds. A
    // leaked manager thus also shows as a system still alive. At the end the system is let go
    // before the FakeManager destructor runs.
    explicit FakeOwnedManager(FakeSystem* owner) { system.Set(owner); }
    ZestCommon::InterfacePtr<FakeSystem> system;
};

inline bool STDMETHODCALLTYPE FakeSystem::CreateComponentManager(Layout::ILayoutComponentManager** manager)
{
    Record("CreateComponentManager");
    // On this path `manager` is not written, so the caller must rely on the return value and not
    // on the pointer.
    if (Fake().settings.noManager)
        return false;
    auto* m = new FakeOwnedManager(this);
    // The one reference belongs to the caller. The manager already took its own reference to this
    // system in its constructor.
    m->AddRef();
    *manager = m;
    return true;
}

// Matches the library's entry point and logs the version asked for. The system is written with one
// reference for the caller before the result is returned, even if a test chose another
// `createResult`.
inline int __cdecl FakeCreateLayoutSystem(Layout::ILayoutSystem** system, int version)
{
    Record("CreateLayoutSystem " + std::to_string(version));
    *system = new FakeSystem();
    (*system)->AddRef();
    return Fake().settings.createResult;
}

// Whatever the text, the event is a named one, so tests never meet the built-in event codes
// through this function.
inline void __cdecl FakeStringToEventCode(BSTR, int* code)
{
    *code = Layout::EVENT_Named;
}

// An attribute value: literal text; text starting with '!' fails to evaluate.
class FakeExpression : public Layout::IExpression, public ZestCommon::UnknownImpl {
public:
    explicit FakeExpression(const std::wstring& value) : text(value) {}
    ZEST_INTERFACE_MAP_BEGIN(FakeExpression)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpression, Layout::IExpression)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE SetText(BSTR, Layout::ILayoutComponent*) override { return false; }
    bool STDMETHODCALLTYPE EvaluateString(BSTR* out) override
    {
        // For example "!x" fails and leaves `out` unwritten, while "Play" evaluates to "Play". The
        // test for an empty text comes first, so an empty attribute evaluates to an empty string.
        if (!text.empty() && text[0] == L'!')
            return false;
        return ZestCommon::SetBStr(out, text);
    }
    BSTR STDMETHODCALLTYPE GetErrorText() override { return error; }
    BSTR STDMETHODCALLTYPE GetText() override { return nullptr; }
    std::wstring text;
    ZestCommon::BStrHolder error{L"Unknown function 'Nope'"};
};

// An action as the launcher would receive it from a layout, built by hand from a name and a list
// of attributes. The order of the list is the order in which the launcher reads them by index.
class FakeAction : public Layout::IAction, public ZestCommon::UnknownImpl {
public:
    FakeAction(const std::wstring& actionName, std::vector<std::pair<std::wstring, std::wstring>> attributeList,
               Layout::IEventListener* actionListener = nullptr)
        : name(actionName), attributes(std::move(attributeList)), listener(actionListener)
    {
    }
    ZEST_INTERFACE_MAP_BEGIN(FakeAction)
    ZEST_INTERFACE_ENTRY(Layout::IID_IAction, Layout::IAction)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    BSTR STDMETHODCALLTYPE GetName() override { return bname; }
    Layout::IEventListener* STDMETHODCALLTYPE GetListener() override
    {
        // The caller gets a reference to release. An action without a listener returns null.
        if (listener)
            listener->AddRef();
        return listener;
    }
    int STDMETHODCALLTYPE GetAttributeCount() override { return static_cast<int>(attributes.size()); }
    bool STDMETHODCALLTYPE GetAttribute(int index, BSTR* attributeName, Layout::IExpression** value) override
    {
        // Valid indexes run from 0 to the count less one; with two attributes, index 2 returns
        // false and writes nothing.
        if (index < 0 || index >= GetAttributeCount())
            return false;
        // Each call makes a new expression with one reference for the caller, so reading the same
        // attribute twice gives two objects that are released separately.
        ZestCommon::SetBStr(attributeName, attributes[index].first);
        *value = new FakeExpression(attributes[index].second);
        (*value)->AddRef();
        return true;
    }
    BSTR STDMETHODCALLTYPE GetFileName() override { return file; }
    // Fixed, together with the file name below, so that tests can compare complete messages that
    // say where an action stands.
    int STDMETHODCALLTYPE GetLine() override { return 12; }
    int STDMETHODCALLTYPE GetType() override { return type; }

    std::wstring name;
    ZestCommon::BStrHolder bname{name};
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    // Not counted: the test must keep the listener alive for as long as the action is used.
    Layout::IEventListener* listener;
    ZestCommon::BStrHolder file{L"drm\\layout.xml"};
    int type = Layout::ACTION_Client;
};

// Puts the fake library behind the launcher's table for one test and runs it in a folder of its
// own (the screen files are read from the working folder).
class FakeLibraryScope {
public:
    // The table is copied in the initialiser list, before the body overwrites its entries, so the
    // destructor can restore exactly what was there.
    FakeLibraryScope() : mSaved(GetLayoutLibrary())
    {
        // Throws away earlier settings and records, so a test has to fill in its settings after
        // creating the scope.
        Fake() = State();
        GetLayoutLibrary().CreateLayoutSystem = &FakeCreateLayoutSystem;
        GetLayoutLibrary().StringToEventCode = &FakeStringToEventCode;
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        // The screen files are looked up in a "drm" subfolder, so it must exist before a test
        // writes a layout there.
        CreateDirectoryA((mDir / "drm").c_str(), nullptr);
        SetCurrentDirectoryA(mDir.Path().c_str());
    }
    ~FakeLibraryScope()
    {
        // Has to happen in the destructor body: mDir is destroyed after it, and Windows does not
        // remove a folder that is the current one of a running process.
        SetCurrentDirectoryA(mSavedFolder.c_str());
        GetLayoutLibrary() = mSaved;
    }
    const testsupport::TempDir& Dir() const { return mDir; }

private:
    LayoutLibrary mSaved;
    std::string mSavedFolder;
    testsupport::TempDir mDir;
};

// A launcher object for screen tests: boxes captured with their flags, an empty content database.
class ScreenTestApp : public GameTestApp {
public:
    ScreenTestApp()
    {
        SetBool(L"HasHomeScreen", true);
        SetInt(L"Width", 320);
        SetInt(L"Height", 240);
        SetInt(L"UpdateDialogWidth", 200);
        SetInt(L"UpdateDialogHeight", 150);
        SetString(L"DisplayName", L"Screen Test");
        SetString(L"PurchasedWindowCaption", L"");
        // Stock system icons are shared, so they need no resource file in the test program and
        // must not be destroyed.
        mLargeIcon = LoadIcon(nullptr, IDI_APPLICATION);
        mSmallIcon = LoadIcon(nullptr, IDI_WINLOGO);
    }
    int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override
    {
        // Flags and captions are added together, so the same index in both lists belongs to the
        // same box. The base class then handles the text and gives the answer.
        boxFlags.push_back(flags);
        captions.push_back(caption);
        return GameTestApp::MessageBox(owner, text, caption, flags);
    }
    bool LoadContentDatabase() override
    {
        // Pointer and return value always agree: either an empty database and true, or null and
        // false.
        mContentDatabase.reset(noDatabase ? nullptr : new ContentDatabase());
        return !noDatabase;
    }
    void LaunchGame(bool preview, int width, int height) override
    {
        // Logged as preview, width and height, so a preview at 320 by 240 gives "1 320 240". The
        // entry is made even if no game is started.
        launches.push_back(std::to_string(preview) + " " + std::to_string(width) + " " + std::to_string(height));
        if (startsGames)
            GameTestApp::LaunchGame(preview, width, height);
    }
    // The driver is not owned, so a test must keep it alive while the app may still ask for it.
    // Without one the launcher's own driver answers.
    AutoUpdate::UpdateDriver& GetUpdateDriver() override { return driver ? *driver : WrapperApp::GetUpdateDriver(); }
    // Only logs the code and returns, so code after the call goes on running in a test, where the
    // process would otherwise have ended.
    void EndProcess(int exitCode) override { exitCodes.push_back(exitCode); }
    DWORD GetTime() override { return manualClock ? now : WrapperApp::GetTime(); }
    // Set: the launcher's clock reads `now`.
    bool manualClock = false;
    // Moves only when a test changes it, so timeouts can be stepped through without waiting.
    DWORD now = 0;
    std::vector<int> exitCodes;
    std::vector<UINT> boxFlags;
    // Answers GetUpdateDriver when set.
    AutoUpdate::UpdateDriver* driver = nullptr;
    std::vector<std::wstring> captions;
    std::vector<std::string> launches;
    bool noDatabase = false;
    // Launches really start the game (the test game).
    bool startsGames = false;
};

// An update driver that records what the screens tell it, and does nothing else.
class RecordingUpdateDriver : public AutoUpdate::UpdateDriver {
public:
    explicit RecordingUpdateDriver(AutoUpdate::UpdateManager* manager) : AutoUpdate::UpdateDriver(manager) {}
    // The overrides do not call the base class, so a user's answer leaves the manager's records as
    // they were, and the tests see only what the screen reported.
    void OnUserResponse(bool confirm) override { calls.push_back(confirm ? "response 1" : "response 0"); }
    void OnUpdateDialogClosed() override { calls.push_back("dialog closed"); }
    void CancelCurrentDownload() override { calls.push_back("cancel download"); }
    std::vector<std::string> calls;
};

}  // namespace fakelayout
