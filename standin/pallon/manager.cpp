/*
 * Runs a layout as a tree of nodes: prepares it after parsing, lays it out, draws it, turns mouse
 * and keyboard input into events and carries out the actions bound to them. Input and actions only
 * queue events through Fire; ProcessEvents later takes them off the queue and runs the matching
 * actions, which may queue more. The queue, the name cache and the hover, pressed and focus fields
 * hold plain Node pointers, so whatever removes nodes must clear them too. Removing content also
 * discards the cached names, so they have to be cached after that step, and widgets must exist
 * before layout and hit testing can use them.
 */
#include <functional>

#include "layoutclient/property_container.h"
#include "pallon/layout_system.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

namespace {

// One ProcessEvents call runs at most this many events, so layouts whose events fire each other
// in a ring cannot hang the launcher; the rest wait for the next call.
const int kMaxEventsPerRun = 1000;

// The name counts only for named events; for the built-in codes the code alone decides.
bool Matches(const Handler& handler, int code, const std::wstring& name)
{
    return handler.code == code && (code != Layout::EVENT_Named || handler.name == name);
}

// Visits a parent before its children, and siblings in order. The callback must not add or remove
// nodes, because the vectors are being iterated; callers that run client code collect their
// targets first.
template <class Fn>
void ForEachNode(std::vector<std::unique_ptr<Node>>& nodes, Fn&& fn)
{
    for (auto& node : nodes) {
        fn(node.get());
        ForEachNode(node->children, fn);
    }
}

// `fn(node, shown)`: shown when the node's widget and those of all its parents are visible.
template <class Fn>
void ForEachNodeShown(std::vector<std::unique_ptr<Node>>& nodes, bool shown, Fn&& fn)
{
    for (auto& node : nodes) {
        Layout::IComponentWidget* widget = node->Widget();
        // A node without a widget does not hide anything: it passes on the visibility of its
        // parents.
        const bool here = shown && (!widget || widget->IsVisible());
        fn(node.get(), here);
        ForEachNodeShown(node->children, here, fn);
    }
}

// Depth first, so a match deep inside an earlier sibling is found before a later sibling itself.
// The subtree under skip is left out, which lets FindNode avoid searching again where it has just
// been.
Node* FindIn(const std::vector<std::unique_ptr<Node>>& nodes, const std::wstring& name, const Node* skip)
{
    for (const auto& node : nodes) {
        if (node.get() == skip)
            continue;
        if (node->name == name)
            return node.get();
        if (Node* found = FindIn(node->children, name, skip))
            return found;
    }
    return nullptr;
}

// One hidden widget among the parents is enough to make the node invisible, whatever its own
// widget says.
bool EffectivelyVisible(Node* node)
{
    for (; node; node = node->parent) {
        Layout::IComponentWidget* widget = node->Widget();
        if (widget && !widget->IsVisible())
            return false;
    }
    return true;
}

WidgetImpl* OwnWidget(Node* node)
{
    return node && node->own ? node->own->Widget() : nullptr;
}

// A client component's widget (not one of the library's own).
Layout::IComponentWidget* ClientWidget(Node* node)
{
    return node && !node->own ? node->Widget() : nullptr;
}

}  // namespace

// Actions and components are reference counted and can outlive the node, for instance while
// RunEvent holds a copy of the action list. Their links are therefore cut here, after the children
// have gone.
Node::~Node()
{
    children.clear();
    for (auto& handler : handlers) {
        for (auto& action : handler.actions)
            action->DropScope();
    }
    if (own)
        own->Detach();
    if (base)
        base->Detach();
}

ManagerImpl::ManagerImpl(SystemImpl* system)
{
    mSystem.Set(system);
    PropertyContainerImpl* table = new PropertyContainerImpl();
    // Attach takes over a reference without adding one, so it is counted by hand first.
    table->AddRef();
    mProperties.Attach(table);
}

ManagerImpl::~ManagerImpl()
{
    // The queue and the name cache point into the tree, so they are emptied before the nodes are
    // destroyed.
    mQueue.clear();
    mNames.clear();
    mRoots.clear();
}

// The log gets the text in any case; the visible warning needs a client.
void ManagerImpl::Warn(const std::wstring& text)
{
    mSystem->Log(text);
    if (Layout::IClient* client = mSystem->Client())
        client->ShowWarning(L"Layout error", text.c_str());
}

Layout::IPropertyContainer* ManagerImpl::GetProperties()
{
    return mProperties.Get();
}

bool ManagerImpl::CreateManifestParser(Layout::IManifestParser** parser)
{
    if (!parser)
        return false;
    *parser = nullptr;
    try {
        ParserImpl* made = new ParserImpl(this);
        // This reference belongs to the caller, who must release the parser.
        made->AddRef();
        *parser = made;
        return true;
    } catch (...) {
        return false;
    }
}

// Sets the starting visibility quietly, lays out, initialises client widgets, and only then
// refreshes the library's own visible widgets and queues their OnShow events. Visibility has to be
// settled first, because EffectivelyVisible decides which nodes get OnShow. The events do not run
// until ProcessEvents is called.
void ManagerImpl::InstantiateInitiallyVisibleComponents()
{
    try {
        std::vector<InterfacePtr<Layout::IComponentWidget>> clients;
        ForEachNode(mRoots, [&](Node* node) {
            if (WidgetImpl* widget = OwnWidget(node))
                widget->SetVisibleQuiet(node->own->InitiallyVisible());
            if (Layout::IComponentWidget* client = ClientWidget(node)) {
                // A client widget built on a library base starts visible unless its component says
                // otherwise.
                if (WidgetImpl* base = BaseOfWidget(client))
                    base->SetVisibleQuiet(node->base ? node->base->InitiallyVisible() : true);
                clients.emplace_back(client);
                client->AddRef();
            }
        });
        Relayout();
        // Client widgets may fire, visit and execute from here (held: they may drop components).
        for (const auto& client : clients)
            client->Initialize();
        ForEachNode(mRoots, [this](Node* node) {
            WidgetImpl* widget = OwnWidget(node);
            if (widget && EffectivelyVisible(node)) {
                widget->RefreshText();
                Fire(node, Layout::EVENT_OnShow, L"");
            }
        });
        Relayout();
    } catch (...) {
    }
}

// Queues the event at most once per call, when the first matching handler is found, because
// RunEvent goes through all matching handlers itself. The result tells whether the node listens at
// all; a null node does not.
bool ManagerImpl::Fire(Node* node, int code, const std::wstring& name)
{
    if (!node)
        return false;
    for (const auto& handler : node->handlers) {
        if (Matches(handler, code, name)) {
            mQueue.push_back(Event{node, code, name});
            return true;
        }
    }
    return false;
}

void ManagerImpl::ProcessEvents()
{
    // A command run from an action may pump messages that lead back here; the outer run goes on.
    if (mProcessing)
        return;
    mProcessing = true;
    AddRef();  // an action may drop the client's last reference
    try {
        for (int run = 0; run < kMaxEventsPerRun && !mQueue.empty(); ++run) {
            // The event is copied and taken off the queue before it runs, since its actions may
            // add to the queue or clear it.
            Event event = mQueue.front();
            mQueue.pop_front();
            RunEvent(event);
        }
    } catch (...) {
    }
    // The flag is reset before Release because that call may destroy the manager. Events beyond
    // the limit, or left after an exception, stay queued.
    mProcessing = false;
    Release();
}

void ManagerImpl::RunEvent(const Event& event)
{
    for (size_t h = 0; h < event.node->handlers.size(); ++h) {
        if (!Matches(event.node->handlers[h], event.code, event.name))
            continue;
        // The copy holds references, so the actions stay alive and the loop stays valid even if
        // the handler's list changes while they run.
        std::vector<InterfacePtr<ActionImpl>> actions = event.node->handlers[h].actions;
        for (const auto& action : actions) {
            // A failed action is logged and the following ones still run.
            if (!RunAction(event.node, action.Get()))
                mSystem->Log(WhereText(ToW(action->GetFileName()), action->GetLine(),
                                       L"Action '" + action->Name() + L"' failed"));
        }
    }
}

bool ManagerImpl::RunAction(Node* listener, ActionImpl* action)
{
    // An absent attribute is not an error: the result is true with present set to false. It is
    // false only when the expression is there but cannot be evaluated.
    auto attribute = [&](const wchar_t* name, std::wstring& value, bool& present) {
        ExpressionImpl* expression = action->Find(name);
        present = expression != nullptr;
        if (!expression)
            return true;
        if (expression->Evaluate(value))
            return true;
        mSystem->Log(WhereText(ToW(action->GetFileName()), action->GetLine(), expression->Error()));
        return false;
    };
    // Without a target name the action applies to the listener itself, unless a target is
    // required. Names are looked up from the listener outwards, so a nearby component wins over a
    // distant one of the same name.
    auto target = [&](Node*& out, bool required) {
        std::wstring name;
        bool present = false;
        if (!attribute(L"target", name, present))
            return false;
        if (!present || name.empty()) {
            out = required ? nullptr : listener;
        } else {
            out = FindNode(name, listener->component.Get());
        }
        if (!out)
            mSystem->Log(WhereText(ToW(action->GetFileName()), action->GetLine(),
                                   present ? L"Component '" + name + L"' not found" : L"Missing required attribute 'target'"));
        return out != nullptr;
    };
    Node* node = nullptr;
    switch (action->Type()) {
    case Layout::ACTION_Show:
    case Layout::ACTION_Hide: {
        if (!target(node, false))
            return false;
        Layout::IComponentWidget* widget = node->Widget();
        if (!widget)
            return false;
        widget->SetVisible(action->Type() == Layout::ACTION_Show);
        return true;
    }
    case Layout::ACTION_FireEvent: {
        std::wstring event;
        bool present = false;
        if (!attribute(L"event", event, present) || !present || !target(node, false))
            return false;
        ZestCommon::BStrHolder name(event);
        // The code starts as a named event, so a name that StringToEventCode leaves alone is fired
        // under its own text.
        int code = Layout::EVENT_Named;
        StringToEventCode(name, &code);
        // The result is ignored: firing an event nobody listens to is not a failed action. The
        // event waits in the queue behind those already there and counts towards the limit of the
        // current run.
        Fire(node, code, event);
        return true;
    }
    case Layout::ACTION_Play:
    case Layout::ACTION_Stop:
    case Layout::ACTION_SetValue:
        if (!target(node, true))
            return false;
        // The component is asked whether it supports the action type before it is told to execute
        // it; a refusal counts as failure and is logged by RunEvent.
        return node->component->SupportsActionType(action->Type(), 0) && node->component->ExecuteAction(action);
    default: {
        // Action types not handled above belong to the client, so without a client they fail.
        Layout::IClient* client = mSystem->Client();
        return client && client->ExecuteAction(action);
    }
    }
}

// Refreshes live texts and lengths of the library's own visible widgets, then updates the client
// widgets. Those are collected whether shown or not, and are called only after the walk, because
// they may change the tree.
void ManagerImpl::Update()
{
    try {
        std::vector<InterfacePtr<Layout::IComponentWidget>> clients;
        // Only what is on the screen follows its values: a caption inside a hidden screen calls nothing.
        ForEachNodeShown(mRoots, true, [&](Node* node, bool shown) {
            if (WidgetImpl* own = OwnWidget(node)) {
                if (shown) {
                    own->RefreshLiveText();
                    // The widget is laid out again only when one of its live lengths reports a
                    // change.
                    if (node->own->RefreshLiveLengths())
                        own->Relayout();
                }
            } else if (Layout::IComponentWidget* client = ClientWidget(node)) {
                clients.emplace_back(client);
                client->AddRef();
            }
        });
        for (const auto& client : clients)
            client->Update();
    } catch (...) {
    }
}

void ManagerImpl::Draw(Layout::Graphics::ISpriteBatch* batch)
{
    if (!batch)
        return;
    try {
        DrawNodes(mRoots, batch);
    } catch (...) {
    }
}

// Draws a parent before its children and earlier siblings before later ones, so later nodes end up
// on top; HitTest walks the other way round to match. A hidden widget takes its whole subtree with
// it, while a node without a widget still lets its children draw.
void ManagerImpl::DrawNodes(const std::vector<std::unique_ptr<Node>>& nodes, Layout::Graphics::ISpriteBatch* batch)
{
    for (const auto& node : nodes) {
        Layout::IComponentWidget* widget = node->Widget();
        if (widget && !widget->IsVisible())
            continue;
        if (WidgetImpl* own = OwnWidget(node.get()))
            own->Draw(batch);
        else if (widget)
            widget->Draw(batch);
        DrawNodes(node->children, batch);
    }
}

// Mixes in the lowest byte first and always takes all eight: for 0x0102 that is 2, then 1, then
// six zeros. The order of the calls matters as well, so equal fields hashed in another order give
// another result.
void HashDrawWord(uint64_t& hash, uint64_t word)
{
    // FNV-1a over the word's bytes: cheap, and any change of one field changes the hash.
    for (int i = 0; i < 8; ++i, word >>= 8) {
        hash ^= word & 0xFF;
        hash *= 0x100000001B3ull;
    }
}

// Follows the same path as DrawNodes, so only what would be drawn enters the hash. A false result
// means that some client widget cannot tell whether it changed, and the hash must not be relied
// on.
bool ManagerImpl::HashVisible(const std::vector<std::unique_ptr<Node>>& nodes, uint64_t& hash)
{
    for (const auto& node : nodes) {
        Layout::IComponentWidget* widget = node->Widget();
        if (widget && !widget->IsVisible())
            continue;
        // The node's address marks its place in the sequence, so showing, hiding or reordering
        // nodes changes the hash even if their contents are alike.
        HashDrawWord(hash, reinterpret_cast<uintptr_t>(node.get()));
        if (WidgetImpl* own = OwnWidget(node.get())) {
            own->HashDrawState(hash);
        } else if (widget) {
            // A client's widget that draws nothing itself only places its children; one that asks
            // for its redraws changes only with them.
            WidgetImpl* base = BaseOfWidget(widget);
            if (!base || !(base->DrawsNothing() || base->RedrawsOnRequest()))
                return false;
            int x = 0, y = 0, w = 0, h = 0;
            widget->GetRect(&x, &y, &w, &h);
            // Both values pass through uint32_t so that a negative y cannot spill into the half of
            // x: x = -1 and y = 2 give 0xFFFFFFFF00000002.
            HashDrawWord(hash, (uint64_t(uint32_t(x)) << 32) | uint32_t(y));
            HashDrawWord(hash, (uint64_t(uint32_t(w)) << 32) | uint32_t(h));
            // The count of redraw requests stands in for the contents of the widget, which cannot
            // be hashed from here.
            if (base->RedrawsOnRequest())
                HashDrawWord(hash, static_cast<uint32_t>(base->RedrawRequests()));
        }
        if (!HashVisible(node->children, hash))
            return false;
    }
    return true;
}

// Compares the state with that of the previous call and then stores the new one, so asking has a
// side effect: a second call straight after may answer false.
bool STDMETHODCALLTYPE ManagerImpl::HasChangedSinceLastCheck()
{
    uint64_t hash = 0xCBF29CE484222325ull;
    HashDrawWord(hash, static_cast<uint32_t>(mWidth));
    HashDrawWord(hash, static_cast<uint32_t>(mHeight));
    bool known = false;
    try {
        known = HashVisible(mRoots, hash);
    } catch (...) {
    }
    // When in doubt the answer is that something changed. An incomplete hash, now or last time,
    // forces a redraw, and so does an exception during the walk.
    const bool changed = !known || !mDrawnStateKnown || hash != mDrawnState;
    mDrawnState = hash;
    mDrawnStateKnown = known;
    return changed;
}

void ManagerImpl::SetSize(int width, int height)
{
    mWidth = width;
    mHeight = height;
    try {
        Relayout();
    } catch (...) {
    }
}

void ManagerImpl::GetSize(int* width, int* height)
{
    if (width)
        *width = mWidth;
    if (height)
        *height = mHeight;
}

void ManagerImpl::Relayout()
{
    // Only the root widgets are asked from here; nodes further down are not visited.
    for (const auto& node : mRoots) {
        if (Layout::IComponentWidget* widget = node->Widget())
            widget->Relayout();
    }
}

// Returns the topmost visible node under the point, or null. Children are tried before the
// rectangle of their parent is tested, so a child that sticks out of its parent can still be hit.
// A node that is hidden or has no widget is skipped together with its subtree.
Node* ManagerImpl::HitTest(const std::vector<std::unique_ptr<Node>>& nodes, int x, int y, int flags)
{
    // Later nodes lie above earlier ones, children above their parent.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        Node* node = it->get();
        Layout::IComponentWidget* widget = node->Widget();
        if (!widget || !widget->IsVisible())
            continue;
        if (Node* child = HitTest(node->children, x, y, flags))
            return child;
        // Groups only arrange their children: they are transparent.
        if (node->own && node->own->GetKind() == Kind::Group)
            continue;
        WidgetImpl* base = node->own ? nullptr : BaseOfWidget(widget);
        // A client widget may opt out of being hit, but its children have been tried by then.
        if (base && !base->HitTestable())
            continue;
        int left = 0, top = 0, width = 0, height = 0;
        widget->GetRect(&left, &top, &width, &height);
        // The right and bottom edges are outside: with left 10 and width 5, x from 10 to 14 hits
        // and 15 does not.
        if (x >= left && y >= top && x < left + width && y < top + height)
            return node;
    }
    return nullptr;
}

Layout::IComponentWidget* ManagerImpl::GetWidgetAtPoint(int x, int y, int flags)
{
    try {
        Node* node = HitTest(mRoots, x, y, flags);
        if (!node)
            return nullptr;
        // With bit 1 set, the topmost node must be one of the library's own widgets that takes
        // input. If it is not, the result is null; nodes beneath it are not considered.
        if ((flags & 1) && !(OwnWidget(node) && OwnWidget(node)->TakesInput()))
            return nullptr;
        return node->Widget();
    } catch (...) {
        return nullptr;
    }
}

// Moves the hover mark to another node, or to none for null. The leave event is queued before the
// enter event, so handlers see them in that order. Doing nothing for the same node keeps mouse
// moves inside one widget from queueing events again.
void ManagerImpl::SetHover(Node* node)
{
    if (node == mHover)
        return;
    if (WidgetImpl* old = OwnWidget(mHover))
        old->mHover = false;
    if (mHover)
        Fire(mHover, Layout::EVENT_OnMouseLeave, L"");
    mHover = node;
    if (WidgetImpl* now = OwnWidget(mHover))
        now->mHover = true;
    if (mHover)
        Fire(mHover, Layout::EVENT_OnMouseEnter, L"");
    int cursor = Layout::CURSOR_Arrow;
    // Only the library's own input widgets change the cursor: text for an edit, a hand for the
    // others. Over anything else it goes back to the arrow.
    if (WidgetImpl* widget = OwnWidget(mHover)) {
        if (widget->TakesInput())
            cursor = node->own->GetKind() == Kind::Edit ? Layout::CURSOR_Text : Layout::CURSOR_Hand;
    }
    // The client is told only when the cursor really changes.
    if (cursor != mCursor) {
        mCursor = cursor;
        if (Layout::IClient* client = mSystem->Client())
            client->SetCursor(cursor);
    }
}

void ManagerImpl::OnMouseMove(int x, int y)
{
    try {
        SetHover(HitTest(mRoots, x, y, 0));
    } catch (...) {
    }
}

void ManagerImpl::OnMouseLeave()
{
    try {
        SetHover(nullptr);
    } catch (...) {
    }
}

void ManagerImpl::OnMouseDown(int x, int y, int button, int /*clicks*/)
{
    if (button != Layout::MOUSE_Left)
        return;
    try {
        // A press that never saw its release is cleared first, so that two widgets cannot look
        // pressed at once.
        if (WidgetImpl* old = OwnWidget(mPressed))
            old->mPressed = false;
        mPressed = nullptr;
        Node* node = HitTest(mRoots, x, y, 0);
        // The hover is brought up to date here too, since a press may arrive at a point for which
        // no move was reported.
        SetHover(node);
        WidgetImpl* widget = OwnWidget(node);
        // Pressing the left button anywhere but on an edit takes the focus away.
        mFocus = widget && node->own->GetKind() == Kind::Edit ? node : nullptr;
        if (widget && widget->TakesInput()) {
            mPressed = node;
            widget->mPressed = true;
        }
    } catch (...) {
    }
}

// A click needs press and release on the same node. Releasing elsewhere clears the pressed state
// without firing anything, which lets the user drag off a button to cancel.
void ManagerImpl::OnMouseUp(int x, int y, int button)
{
    if (button != Layout::MOUSE_Left)
        return;
    try {
        Node* pressed = mPressed;
        if (WidgetImpl* widget = OwnWidget(pressed))
            widget->mPressed = false;
        mPressed = nullptr;
        Node* node = HitTest(mRoots, x, y, 0);
        if (pressed && node == pressed)
            Fire(pressed, Layout::EVENT_OnClick, L"");
    } catch (...) {
    }
}

// Drops the pressed state, since the release may never arrive here, but keeps mFocus, so typing
// can go on in the same edit.
void ManagerImpl::OnFocusLost()
{
    if (WidgetImpl* widget = OwnWidget(mPressed))
        widget->mPressed = false;
    mPressed = nullptr;
}

void ManagerImpl::OnKeyDown(int /*key*/)
{
    // Keys reach an edit as characters (OnKeyChar); the built-in components bind no keys.
}

// Edits the end of the focused edit's value: there is no caret position. Backspace removes the
// last wchar_t, and other characters below the space, such as tab and return, are not inserted.
// Nothing is typed into an edit that is hidden, itself or through a parent.
void ManagerImpl::OnKeyChar(wchar_t character)
{
    try {
        if (!mFocus || !mFocus->own || !EffectivelyVisible(mFocus))
            return;
        std::wstring& text = mFocus->own->mValue;
        if (character == L'\b') {
            if (!text.empty())
                text.pop_back();
        } else if (character >= L' ') {
            text.push_back(character);
        }
        mFocus->own->mValueOverride = true;
    } catch (...) {
    }
}

// With no component name the event goes to all screens, otherwise to the one named component. The
// result tells whether an event was queued.
bool ManagerImpl::FireEvent(BSTR component, int code, BSTR name)
{
    try {
        std::wstring target = ToW(component), event = ToW(name);
        if (target.empty()) {
            bool any = false;
            ForEachNode(mRoots, [&](Node* node) {
                if (node->isScreen)
                    any = Fire(node, code, event) || any;
            });
            return any;
        }
        return Fire(FindNode(target, nullptr), code, event);
    } catch (...) {
        return false;
    }
}

// Components that are the library's own, or built on its base, know their node, and one that
// belongs to another manager gives null. Others are found by searching the tree.
Node* ManagerImpl::NodeOf(Layout::ILayoutComponent* component)
{
    if (!component)
        return nullptr;
    if (ComponentImpl* own = OwnComponent(component))
        return own->GetManager() == this ? own->GetNode() : nullptr;
    if (ComponentImpl* base = BaseOfComponent(component))
        return base->GetManager() == this ? base->GetNode() : nullptr;
    Node* found = nullptr;
    ForEachNode(mRoots, [&](Node* node) {
        if (!found && node->component.Get() == component)
            found = node;
    });
    return found;
}

// Searches outwards from the scope: at each level the node itself, then its subtree without the
// branch just left. For a scope C inside B inside A, that is C and its contents, the rest of B,
// then the rest of A. Only then is the whole layout searched, so equal names resolve to the one
// nearest the scope.
Node* ManagerImpl::FindNode(const std::wstring& name, Layout::ILayoutComponent* scope)
{
    if (name.empty())
        return nullptr;
    Node* skip = nullptr;
    for (Node* node = NodeOf(scope); node; skip = node, node = node->parent) {
        if (node->name == name)
            return node;
        if (Node* found = FindIn(node->children, name, skip))
            return found;
    }
    // Once names are cached, the map answers for the whole layout and a miss is final; before
    // that, the tree is walked.
    if (mNamesCached) {
        auto found = mNames.find(name);
        return found == mNames.end() ? nullptr : found->second;
    }
    return FindIn(mRoots, name, nullptr);
}

// On success the component carries a reference that the caller must release; on failure the output
// is null.
bool ManagerImpl::FindChildComponent(BSTR name, Layout::ILayoutComponent* scope, Layout::ILayoutComponent** component)
{
    if (!component)
        return false;
    *component = nullptr;
    try {
        Node* node = FindNode(ToW(name), scope);
        if (!node)
            return false;
        *component = node->component.Get();
        (*component)->AddRef();
        return true;
    } catch (...) {
        return false;
    }
}

// Searches the whole layout without a scope. The pointer comes back with the reference added by
// FindChildComponent, so the caller has to release it.
Layout::ILayoutComponent* ManagerImpl::FindComponent(BSTR name)
{
    Layout::ILayoutComponent* component = nullptr;
    FindChildComponent(name, nullptr, &component);
    return component;
}

// Removes nodes whose ValidIf conditions do not hold. A removed node takes its subtree with it,
// and the conditions inside are not evaluated. Nodes without conditions stay.
bool ManagerImpl::RemoveInvalidIn(std::vector<std::unique_ptr<Node>>& nodes)
{
    try {
        bool removed = false;
        std::function<void(std::vector<std::unique_ptr<Node>>&)> sweep = [&](std::vector<std::unique_ptr<Node>>& list) {
            for (size_t i = 0; i < list.size();) {
                if (list[i]->validIf && !list[i]->validIf->Evaluate()) {
                    // The index stays put after an erase, because the next node has moved into
                    // this position.
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    removed = true;
                } else {
                    sweep(list[i]->children);
                    ++i;
                }
            }
        };
        sweep(nodes);
        if (removed) {
            // These may point at nodes that no longer exist. Nodes are not tracked one by one, so
            // a single removal drops the whole queue and cache; names have to be cached again.
            mQueue.clear();
            mNames.clear();
            mNamesCached = false;
            mHover = mPressed = mFocus = nullptr;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool ManagerImpl::RemoveInvalidContent()
{
    return RemoveInvalidIn(mRoots);
}

// Adds the names to the given map, which may already hold some, and reports the first clash with
// both places of definition. Nameless nodes are allowed in any number.
bool ManagerImpl::CheckNamesIn(std::vector<std::unique_ptr<Node>>& nodes, std::map<std::wstring, Node*>& names,
                               std::wstring& problem)
{
    ForEachNode(nodes, [&](Node* node) {
        if (node->name.empty() || !problem.empty())
            return;
        auto inserted = names.emplace(node->name, node);
        if (!inserted.second) {
            Node* first = inserted.first->second;
            problem = WhereText(node->file, node->line,
                                L"Duplicate component name '" + node->name + L"' (first defined in file '" +
                                    first->file + L"' line " + std::to_wstring(first->line) + L")");
        }
    });
    return problem.empty();
}

bool ManagerImpl::CacheComponentNames(BSTR* error)
{
    try {
        std::map<std::wstring, Node*> names;
        std::wstring problem;
        if (!CheckNamesIn(mRoots, names, problem)) {
            if (error)
                ZestCommon::SetBStr(error, problem);
            return false;
        }
        // The map is built aside and put in place only when it is complete, so a duplicate name
        // leaves the earlier cache as it was.
        mNames = std::move(names);
        mNamesCached = true;
        return true;
    } catch (...) {
        if (error)
            ZestCommon::SetBStr(error, L"Out of memory");
        return false;
    }
}

// Parents come before children, so a parent's widget exists by the time a child's is made. After
// the first failure no more widgets are created, and that one problem is shown as a warning.
bool ManagerImpl::BuildWidgetsIn(std::vector<std::unique_ptr<Node>>& nodes)
{
    try {
        std::wstring problem;
        ForEachNode(nodes, [&](Node* node) {
            if (problem.empty() && !node->component->CreateWidget())
                problem = WhereText(node->file, node->line,
                                    L"Unable to create the widget of '" + node->name + L"': " +
                                        ToW(node->component->GetErrorText()));
        });
        if (!problem.empty()) {
            Warn(problem);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool ManagerImpl::BuildWidgetHierarchy()
{
    return BuildWidgetsIn(mRoots);
}

// Gives each action its listener and checks at load time what can be checked without evaluating:
// client actions must be supported, required attributes present and literal targets known. This
// way mistakes show up as a warning when the layout is set up, not when an event fires.
bool ManagerImpl::SetUpActionsIn(std::vector<std::unique_ptr<Node>>& nodes)
{
    try {
        std::wstring problem;
        Layout::IClient* client = mSystem->Client();
        ForEachNode(nodes, [&](Node* node) {
            InterfacePtr<Layout::IEventListener> listener;
            // A component without the listener interface is accepted; its actions then get a null
            // listener.
            if (FAILED(node->component->QueryInterface(Layout::IID_IEventListener,
                                                       reinterpret_cast<void**>(listener.Receive()))))
                listener.Release();
            for (auto& handler : node->handlers) {
                for (auto& action : handler.actions) {
                    // Plain: the node owns both the action and the component.
                    action->SetListener(listener.Get());
                    // Once a problem is known the checks stop, but the remaining actions still get
                    // their listeners.
                    if (!problem.empty())
                        continue;
                    auto fail = [&](const std::wstring& text) {
                        problem = WhereText(ToW(action->GetFileName()), action->GetLine(), text);
                    };
                    int type = action->Type();
                    if (type == Layout::ACTION_Client) {
                        if (!client || !client->IsActionSupported(action->GetName()))
                            fail(L"Unknown action '" + action->Name() + L"'");
                        continue;
                    }
                    if (type == Layout::ACTION_FireEvent && !action->Find(L"event"))
                        fail(L"Missing required attribute 'event'");
                    ExpressionImpl* target = action->Find(L"target");
                    bool needsTarget = type == Layout::ACTION_SetValue || type == Layout::ACTION_Play ||
                                       type == Layout::ACTION_Stop;
                    if (!target) {
                        if (needsTarget)
                            fail(L"Missing required attribute 'target'");
                        continue;
                    }
                    std::wstring name = ToW(target->GetText());
                    // Text that starts with a prefix character may yield its name only when
                    // evaluated, so its target is looked up when the action runs.
                    bool literal = !name.empty() && name[0] != L'$' && name[0] != L'=' && name[0] != L'@';
                    if (literal && !FindNode(name, node->component.Get()))
                        fail(L"Component '" + name + L"' not found");
                }
            }
        });
        if (!problem.empty()) {
            Warn(problem);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool ManagerImpl::SetUpActions()
{
    return SetUpActionsIn(mRoots);
}

bool ManagerImpl::HookUpAnchorTargets()
{
    // Components are placed against their parent; with every widget made the layout can run.
    try {
        Relayout();
        return true;
    } catch (...) {
        return false;
    }
}

// The components are collected before the first call, so a visitor that changes the tree does not
// disturb the walk.
void ManagerImpl::Visit(Layout::ILayoutComponentVisitor* visitor)
{
    if (!visitor)
        return;
    try {
        std::vector<InterfacePtr<Layout::ILayoutComponent>> all;
        ForEachNode(mRoots, [&](Node* node) { all.push_back(node->component); });
        for (const auto& component : all)
            visitor->Visit(component.Get());
    } catch (...) {
    }
}

}  // namespace Pallon
