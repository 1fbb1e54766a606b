// The base objects and helpers for the client's own components, and the resource scopes and
// contexts of the tag-body protocol.
#include <map>
#include <new>

#include "common/string_util.h"
#include "pallon/layout_system.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

namespace {

// Main thread only, like everything in the library.
std::map<Layout::ILayoutComponent*, ComponentImpl*>& ComponentBases()
{
    // Neither key nor base is counted here, so an entry has to be erased before its base dies.
    // ComponentImpl does this in its destructor through UnregisterComponentBase.
    static std::map<Layout::ILayoutComponent*, ComponentImpl*> bases;
    return bases;
}

std::map<Layout::IComponentWidget*, WidgetImpl*>& WidgetBases()
{
    static std::map<Layout::IComponentWidget*, WidgetImpl*> bases;
    return bases;
}

// The C entry point that makes a component base has no argument for a manager or a scope.
// ParseSite sets these two for the time of a read, and the client constructor of ComponentImpl
// picks them up.
ManagerImpl* gParsingManager = nullptr;
ResourceScopeImpl* gParsingScope = nullptr;

// The component behind any of a client component's interfaces.
ComponentImpl* BaseBehind(IUnknown* object)
{
    if (!object)
        return nullptr;
    // Asking for ILayoutComponent first turns a listener or container pointer into the one pointer
    // value that the registry uses as its key.
    Layout::ILayoutComponent* component = nullptr;
    if (FAILED(object->QueryInterface(Layout::IID_ILayoutComponent, reinterpret_cast<void**>(&component))) ||
        !component)
        return nullptr;
    ComponentImpl* base = BaseOfComponent(component);
    component->Release();  // the caller's reference keeps it alive
    return base;
}

// Passes a client's events on to the ComponentImpl registered for the same client object. The base
// is looked up on each call and not kept, so an event fired before it exists or after it is gone
// just returns false.
class EventListenerBase : public Layout::IEventListener, public ZestCommon::UnknownImpl {
public:
    explicit EventListenerBase(Layout::IEventListener* outer) : mOuter(outer) {}
    bool STDMETHODCALLTYPE FireEvent(int code, BSTR name) override
    {
        ComponentImpl* base = BaseBehind(mOuter);
        return base && base->FireEvent(code, name);
    }
    ZEST_INTERFACE_MAP_BEGIN(EventListenerBase)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    Layout::IEventListener* mOuter;  // plain: the outer owns its base
};

// The default for a component without functions of its own: HasFunction denies every name, and
// Invoke fails with a message and leaves the result untouched.
class ExpressionExtenderBase : public Layout::IExpressionExtender, public ZestCommon::UnknownImpl {
public:
    bool STDMETHODCALLTYPE HasFunction(BSTR) override { return false; }
    bool STDMETHODCALLTYPE Invoke(BSTR name, SAFEARRAY*, VARIANT*, BSTR* error) override
    {
        if (error)
            ZestCommon::SetBStr(error, L"Unknown function '" + ToW(name) + L"'");
        return false;
    }
    ZEST_INTERFACE_MAP_BEGIN(ExpressionExtenderBase)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// The start-up steps over the outer component's children.
class ContainerBase : public Layout::ILayoutComponentContainer, public ZestCommon::UnknownImpl {
public:
    explicit ContainerBase(Layout::ILayoutComponentContainer* outer) : mOuter(outer) {}

    bool STDMETHODCALLTYPE RemoveInvalidContent() override
    {
        Place place;
        return Find(place) && place.manager->RemoveInvalidIn(place.node->children);
    }
    bool STDMETHODCALLTYPE CacheComponentNames(BSTR* error) override
    {
        Place place;
        if (!Find(place))
            return false;
        try {
            // The map starts empty on each call, so names met in an earlier check cannot clash
            // with these.
            std::map<std::wstring, Node*> names;
            std::wstring problem;
            if (place.manager->CheckNamesIn(place.node->children, names, problem))
                return true;
            if (error)
                ZestCommon::SetBStr(error, problem);
            return false;
        } catch (...) {
            return false;
        }
    }
    bool STDMETHODCALLTYPE BuildWidgetHierarchy() override
    {
        Place place;
        return Find(place) && place.manager->BuildWidgetsIn(place.node->children);
    }
    bool STDMETHODCALLTYPE SetUpActions() override
    {
        Place place;
        return Find(place) && place.manager->SetUpActionsIn(place.node->children);
    }
    bool STDMETHODCALLTYPE HookUpAnchorTargets() override
    {
        Place place;
        if (!Find(place))
            return false;
        // A container without a widget has nothing to lay out and still succeeds.
        if (Layout::IComponentWidget* widget = place.node->Widget())
            widget->Relayout();
        return true;
    }
    // Searches all descendants, not just direct children, and a parent is tried before its
    // children. The first match wins, and an empty name finds nothing. The result carries a
    // reference that the caller must release.
    Layout::ILayoutComponent* STDMETHODCALLTYPE FindComponent(BSTR name) override
    {
        Place place;
        if (!Find(place))
            return nullptr;
        try {
            std::wstring wanted = ToW(name);
            Layout::ILayoutComponent* found = nullptr;
            Walk(place.node->children, [&](Node* node) {
                if (!found && !wanted.empty() && node->name == wanted)
                    found = node->component.Get();
            });
            if (found)
                found->AddRef();
            return found;
        } catch (...) {
            return nullptr;
        }
    }
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponentVisitor* visitor) override
    {
        Place place;
        if (!visitor || !Find(place))
            return;
        try {
            // The list is complete before the first Visit call, so a visitor that changes the tree
            // does not disturb the walk.
            std::vector<InterfacePtr<Layout::ILayoutComponent>> all;
            Walk(place.node->children, [&](Node* node) { all.push_back(node->component); });
            for (const auto& component : all)
                visitor->Visit(component.Get());
        } catch (...) {
        }
    }
    bool STDMETHODCALLTYPE IsContainer() override { return true; }

    ZEST_INTERFACE_MAP_BEGIN(ContainerBase)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentContainer, Layout::ILayoutComponentContainer)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    struct Place {
        ManagerImpl* manager = nullptr;
        Node* node = nullptr;
    };
    // Succeeds only if a base is registered for the outer, Attach has given it a node and its
    // manager is known to ManagerOf. Until then the steps above return false or null, or do
    // nothing.
    bool Find(Place& place)
    {
        ComponentImpl* base = BaseBehind(mOuter);
        place.node = base ? base->GetNode() : nullptr;
        place.manager = base ? ManagerOf(base->GetManager()) : nullptr;
        return place.node && place.manager;
    }
    // Goes depth first and calls fn on a node before its children: A with child B, followed by C,
    // is seen as A, B, C.
    template <class Fn>
    static void Walk(std::vector<std::unique_ptr<Node>>& nodes, Fn&& fn)
    {
        for (auto& node : nodes) {
            fn(node.get());
            Walk(node->children, fn);
        }
    }

    Layout::ILayoutComponentContainer* mOuter;  // plain: the outer owns its base
};

// The parent's size for a component's placement: its parent's widget, else the screen.
void ParentSizeOf(Layout::ILayoutComponent* component, int& width, int& height)
{
    // The manager's size counts only for a component without a parent. A parent that has no widget
    // leaves the size at 0 by 0.
    width = height = 0;
    Layout::ILayoutComponent* parent = component->GetParent();
    if (Layout::IComponentWidget* widget = parent ? parent->GetWidget() : nullptr) {
        widget->GetRect(nullptr, nullptr, &width, &height);
    } else if (!parent) {
        if (Layout::ILayoutComponentManager* manager = component->GetManager())
            manager->GetSize(&width, &height);
    }
}

// Shared by the C entry points below. The out pointer is cleared before anything can fail, so a
// failed call leaves null there, and exceptions become false because they must not cross the C
// boundary. The AddRef is the reference the caller receives and has to release.
template <class Base, class Outer, class Interface>
bool MakeBase(Outer* outer, Interface** out, Base* (*make)(Outer*))
{
    if (!out)
        return false;
    *out = nullptr;
    if (!outer)
        return false;
    try {
        Base* base = make(outer);
        base->AddRef();
        *out = base;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

ComponentImpl* BaseOfComponent(Layout::ILayoutComponent* outer)
{
    auto found = ComponentBases().find(outer);
    return found == ComponentBases().end() ? nullptr : found->second;
}

void RegisterComponentBase(Layout::ILayoutComponent* outer, ComponentImpl* base)
{
    // A second base for the same outer replaces the first entry.
    ComponentBases()[outer] = base;
}

void UnregisterComponentBase(Layout::ILayoutComponent* outer, ComponentImpl* base)
{
    // The entry may already belong to a newer base of the same outer, so it is erased only if it
    // still points to this one.
    auto found = ComponentBases().find(outer);
    if (found != ComponentBases().end() && found->second == base)
        ComponentBases().erase(found);
    // A widget base may outlive the component base it was placed with.
    for (auto& widget : WidgetBases()) {
        if (widget.second->Component() == base)
            widget.second->ForgetComponent();
    }
}

WidgetImpl* BaseOfWidget(Layout::IComponentWidget* outer)
{
    // A find is used and not the index operator, which would add a null entry for each unknown
    // outer.
    auto found = WidgetBases().find(outer);
    return found == WidgetBases().end() ? nullptr : found->second;
}

void RegisterWidgetBase(Layout::IComponentWidget* outer, WidgetImpl* base)
{
    WidgetBases()[outer] = base;
}

void UnregisterWidgetBase(Layout::IComponentWidget* outer, WidgetImpl* base)
{
    // As with components, an entry that was taken over by a newer base stays.
    auto found = WidgetBases().find(outer);
    if (found != WidgetBases().end() && found->second == base)
        WidgetBases().erase(found);
}

ManagerImpl* ParsingManager()
{
    return gParsingManager;
}

ResourceScopeImpl* ParsingScope()
{
    return gParsingScope;
}

// Makes a manager and a scope current for as long as this object lives. The former pair is saved,
// so a read that starts inside another one gives the outer read its own values back. Sites must
// end in the reverse order of their creation, as local variables do.
ParseSite::ParseSite(ManagerImpl* manager, ResourceScopeImpl* scope)
    : mSavedManager(gParsingManager), mSavedScope(gParsingScope)
{
    gParsingManager = manager;
    gParsingScope = scope;
}

ParseSite::~ParseSite()
{
    gParsingManager = mSavedManager;
    gParsingScope = mSavedScope;
}

// ---------------------------------------------------------------------------------------------
FolderEnumeratorImpl::FolderEnumeratorImpl(std::vector<std::wstring> folders) : mFolders(std::move(folders))
{
    Show();
}

FolderEnumeratorImpl::~FolderEnumeratorImpl()
{
    SysFreeString(mCurrent);
}

// Past the last folder mCurrent stays null. It is also set to null before the new allocation,
// because NewBStr may throw and the destructor would then free the old string a second time.
void FolderEnumeratorImpl::Show()
{
    SysFreeString(mCurrent);
    mCurrent = nullptr;
    if (mPosition < mFolders.size())
        mCurrent = NewBStr(mFolders[mPosition]);
}

// The constructor has already loaded the entry at the starting position, so a caller reads first
// and moves after. With two folders and position 0, the first call shows the second folder and
// returns true; the next one moves to 2, clears mCurrent and returns false. The position stops at
// the size, so further calls keep returning false.
bool FolderEnumeratorImpl::MoveNext()
{
    if (mPosition < mFolders.size())
        ++mPosition;
    try {
        Show();
    } catch (...) {
        return false;
    }
    return mPosition < mFolders.size();
}

// ---------------------------------------------------------------------------------------------
ResourceScopeImpl::ResourceScopeImpl(ResourceScopeImpl* parent)
{
    mParent.Set(parent);
}

ResourceScopeImpl::~ResourceScopeImpl() = default;

// A table is known by its pointer and is held once at most. A repeated add returns false, so a
// single RemoveStringTable is enough to take the table out.
bool ResourceScopeImpl::AddStringTable(Layout::IPropertyContainer* table)
{
    if (!table)
        return false;
    for (const auto& held : mTables) {
        if (held.Get() == table)
            return false;
    }
    try {
        InterfacePtr<Layout::IPropertyContainer> held;
        held.Set(table);
        mTables.push_back(std::move(held));
        return true;
    } catch (...) {
        return false;
    }
}

void ResourceScopeImpl::RemoveStringTable(Layout::IPropertyContainer* table)
{
    for (auto it = mTables.begin(); it != mTables.end(); ++it) {
        if (it->Get() == table) {
            mTables.erase(it);
            return;
        }
    }
}

// Unlike tables, the same folder may be added more than once. RemoveSearchFolder takes out one
// entry per call, so adds and removes can be paired.
void ResourceScopeImpl::AddSearchFolder(BSTR folder)
{
    try {
        mFolders.push_back(ToW(folder));
    } catch (...) {
    }
}

void ResourceScopeImpl::RemoveSearchFolder(BSTR folder)
{
    try {
        std::wstring text = ToW(folder);
        for (auto it = mFolders.begin(); it != mFolders.end(); ++it) {
            if (*it == text) {
                mFolders.erase(it);
                return;
            }
        }
    } catch (...) {
    }
}

// Appends this scope's tables and folders before those of its parents, so the nearest scope is
// searched first: table A here and B in the parent give A, B. The result is a snapshot, and tables
// or folders added to a scope later do not appear in it.
void ResourceScopeImpl::Collect(ScopeSnapshot& into) const
{
    for (const auto& table : mTables)
        into.tables.push_back(table);
    into.folders.insert(into.folders.end(), mFolders.begin(), mFolders.end());
    if (mParent)
        mParent->Collect(into);
}

ContextImpl::ContextImpl(Layout::IXMLElementStream* stream, int kind, int depth) : mKind(kind), mDepth(depth)
{
    mStream.Set(stream);
}

}  // namespace Pallon

using namespace Pallon;

// Reads one attribute into the target expression. A failure leaves its reason in the record's
// errorText, except when the record is null or an exception was caught. The presence bit is set
// last, so a set bit means that the target accepted a text.
extern "C" bool __cdecl GetRequiredAttributeHelper(Layout::ILayoutComponent* component,
                                                   Layout::LayoutComponentData* record, Layout::IXMLElement* element,
                                                   BSTR name, Layout::IExpression* target, DWORD* presence, DWORD bit)
{
    if (!record)
        return false;
    try {
        std::wstring attribute = ToW(name);
        if (!element || !target) {
            ZestCommon::SetBStr(&record->errorText, L"Nothing to read attribute '" + attribute + L"' into");
            return false;
        }
        ZestCommon::BStrHolder value;
        BSTR raw = nullptr;
        bool found = element->GetAttributeValue(name, &raw);
        // Attached before the result is looked at, so a string handed out along with a failure is
        // freed too.
        value.Attach(raw);
        if (!found) {
            ZestCommon::SetBStr(&record->errorText, L"Missing required attribute '" + attribute + L"'");
            return false;
        }
        // The component owns the expression: a counted scope would keep both alive for ever.
        InterfacePtr<Layout::IExpression> own;
        // Answering to this IID is what makes the cast below valid. Another kind of expression
        // does not answer and keeps its own handling of the scope.
        if (SUCCEEDED(target->QueryInterface(IID_PallonExpression, reinterpret_cast<void**>(own.Receive()))) && own)
            static_cast<ExpressionImpl*>(own.Get())->UseWeakScope();
        // This call hands the component over, so the switch to a weak scope has to come before it.
        if (!target->SetText(value, component)) {
            ZestCommon::SetBStr(&record->errorText, L"Invalid value for attribute '" + attribute + L"'\n" +
                                                        ToW(target->GetErrorText()));
            return false;
        }
        if (presence)
            *presence |= bit;
        return true;
    } catch (...) {
        return false;
    }
}

// On entry x and y hold a starting offset, on return the final position. Width and height are the
// component's own size, needed for centering and for the far edge. Both values stay as they were
// if the component supplies no position attributes.
extern "C" void __cdecl GetPositionInitialValuesHelper(Layout::ILayoutComponent* component, int width, int height,
                                                       int* x, int* y)
{
    if (!component || !x || !y)
        return;
    Layout::PositionAttributes position = {};
    position.vAnchor = 9;
    position.extra[0] = 1;
    if (!component->GetPositionAttributes(&position))
        return;
    int parentWidth = 0, parentHeight = 0;
    ParentSizeOf(component, parentWidth, parentHeight);
    // Works the same for both axes. With start 0, value 10, parent 800 and size 200, the result is
    // 10 without an anchor, (800 - 200) / 2 + 10 = 310 when centered and 800 - 200 - 10 = 590 at
    // the far edge, where the offset counts inwards. A value of 25 percent is an offset of 25 *
    // 800 / 100 = 200.
    auto place = [](int start, bool given, bool percent, int value, bool anchored, int anchor, int parent, int size) {
        // The product is formed in 64 bits, as value times parent may not fit an int before the
        // division.
        int offset = start + (given ? (percent ? static_cast<int>(static_cast<long long>(value) * parent / 100) : value)
                                    : 0);
        if (anchored && anchor == 1)
            return (parent - size) / 2 + offset;
        if (anchored && anchor == 2)
            return parent - size - offset;
        return offset;
    };
    using namespace Layout;
    // A percent flag alone also marks the value as given, while an anchor counts only if its own
    // flag is set.
    DWORD f = position.flags;
    *x = place(*x, (f & (POSITION_X | POSITION_XPercent)) != 0, (f & POSITION_XPercent) != 0, position.x,
               (f & POSITION_HAnchor) != 0, position.hAnchor, parentWidth, width);
    *y = place(*y, (f & (POSITION_Y | POSITION_YPercent)) != 0, (f & POSITION_YPercent) != 0, position.y,
               (f & POSITION_VAnchor) != 0, position.vAnchor, parentHeight, height);
}

extern "C" void __cdecl GetCommonDebugInfo(Layout::IComponentWidget* widget, BSTR* text, int /*option*/)
{
    if (!widget || !text)
        return;
    try {
        int x = 0, y = 0, w = 0, h = 0;
        widget->GetRect(&x, &y, &w, &h);
        // A visible widget of 300 by 40 at 10,20 yields the lines rect=10,20,300,40 and visible=1,
        // each after a line break and a tab.
        ZestCommon::SetBStr(text, ZestCommon::Format(L"\n\trect=%d,%d,%d,%d\n\tvisible=%d", x, y, w, h,
                                                     widget->IsVisible() ? 1 : 0));
    } catch (...) {
    }
}

extern "C" bool __cdecl CreateLayoutComponentBasePimpl(Layout::ILayoutComponent* outer,
                                                       Layout::LayoutComponentData* record,
                                                       Layout::ILayoutComponent** base)
{
    if (!base)
        return false;
    *base = nullptr;
    if (!outer || !record)
        return false;
    try {
        // The constructor registers the base under its outer and takes the manager and scope of
        // the current ParseSite. Outside of one the manager stays null until Attach. The record is
        // not owned, yet the base's destructor writes to it, so it has to outlive the base.
        ComponentImpl* made = new ComponentImpl(outer, record);
        made->AddRef();
        *base = made;
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" bool __cdecl CreateLayoutComponentContainerPimpl(Layout::ILayoutComponentContainer* outer,
                                                            Layout::ILayoutComponentContainer** base)
{
    return MakeBase<ContainerBase>(outer, base, +[](Layout::ILayoutComponentContainer* o) { return new ContainerBase(o); });
}

extern "C" bool __cdecl CreateEventListenerPimpl(Layout::IEventListener* outer, Layout::IEventListener** base)
{
    return MakeBase<EventListenerBase>(outer, base, +[](Layout::IEventListener* o) { return new EventListenerBase(o); });
}

extern "C" bool __cdecl CreateExpressionExtenderPimpl(Layout::IExpressionExtender* outer,
                                                      Layout::IExpressionExtender** base)
{
    // The outer has to be non-null but is not kept, since this base never calls back.
    return MakeBase<ExpressionExtenderBase>(outer, base,
                                            +[](Layout::IExpressionExtender*) { return new ExpressionExtenderBase(); });
}

extern "C" bool __cdecl CreateComponentWidgetBasePimpl(Layout::IComponentWidget* outer, Layout::IComponentWidget** base)
{
    return MakeBase<WidgetImpl>(outer, base, +[](Layout::IComponentWidget* o) { return new WidgetImpl(o); });
}
