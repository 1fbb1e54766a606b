#pragma once
// The layout library's own objects. Ownership runs one way only: the manager owns the component
// tree (nodes), nodes own their components, components own their widgets and expressions; every
// pointer back up the tree (widget → component, component → node, node → parent, expression →
// scope) is plain, so releasing the manager and the system frees everything.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "pallon/component_data.h"
#include "pallon/layout.h"

namespace Pallon {

using ZestCommon::InterfacePtr;

class ComponentImpl;
class ManagerImpl;
class ResourceScopeImpl;
class SystemImpl;
class WidgetImpl;
struct Node;

// Private identifiers: they let the library recognise its own objects behind an interface.
// {5B0E2C50-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_PallonManager = {0x5b0e2c50, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C51-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_PallonComponent = {0x5b0e2c51, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C52-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_PallonExpression = {0x5b0e2c52, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C53-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_PallonScope = {0x5b0e2c53, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};

std::wstring ToW(BSTR b);
BSTR NewBStr(const std::wstring& text);  // throws std::bad_alloc
// "File 'f' line n: text".
std::wstring WhereText(const std::wstring& file, int line, const std::wstring& text);
// One word folded into a draw-state hash.
void HashDrawWord(uint64_t& hash, uint64_t word);
// The library's manager behind any manager interface, or null.
ManagerImpl* ManagerOf(Layout::ILayoutComponentManager* manager);
ManagerImpl* ManagerOfScope(Layout::ILayoutComponent* scope);
ComponentImpl* OwnComponent(Layout::ILayoutComponent* component);
// The component base made for a client component (by its outer interface), or null.
ComponentImpl* BaseOfComponent(Layout::ILayoutComponent* outer);
// The widget base made for a client widget, or null.
WidgetImpl* BaseOfWidget(Layout::IComponentWidget* outer);
// The manager and the resource scope of the parse that is running (null outside one): a client's
// component base, made while its tag is read, starts out with them.
ManagerImpl* ParsingManager();
ResourceScopeImpl* ParsingScope();
// Sets both for its lifetime.
class ParseSite {
public:
    ParseSite(ManagerImpl* manager, ResourceScopeImpl* scope);
    ~ParseSite();
    ParseSite(const ParseSite&) = delete;
    ParseSite& operator=(const ParseSite&) = delete;

private:
    ManagerImpl* mSavedManager;
    ResourceScopeImpl* mSavedScope;
};
void RegisterComponentBase(Layout::ILayoutComponent* outer, ComponentImpl* base);
void RegisterWidgetBase(Layout::IComponentWidget* outer, WidgetImpl* base);
void UnregisterWidgetBase(Layout::IComponentWidget* outer, WidgetImpl* base);
void UnregisterComponentBase(Layout::ILayoutComponent* outer, ComponentImpl* base);

// Folders handed out by GetResourceFolders.
class FolderEnumeratorImpl : public Layout::IResourceFolderEnumerator, public ZestCommon::UnknownImpl {
public:
    explicit FolderEnumeratorImpl(std::vector<std::wstring> folders);
    ~FolderEnumeratorImpl() override;
    BSTR STDMETHODCALLTYPE GetCurrent() override { return mCurrent; }
    bool STDMETHODCALLTYPE MoveNext() override;

    ZEST_INTERFACE_MAP_BEGIN(FolderEnumeratorImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IResourceFolderEnumerator, Layout::IResourceFolderEnumerator)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    void Show();
    std::vector<std::wstring> mFolders;
    size_t mPosition = 0;
    BSTR mCurrent = nullptr;
};

// ---------------------------------------------------------------------------------------------
class SystemImpl : public Layout::ILayoutSystem, public ZestCommon::UnknownImpl {
public:
    SystemImpl();
    ~SystemImpl() override;

    void STDMETHODCALLTYPE SetImageLoader(Layout::Graphics::IImageLoader* loader) override;
    void STDMETHODCALLTYPE SetFontLoader(Layout::Graphics::IFontLoader* loader) override;
    void STDMETHODCALLTYPE SetDevice(Layout::Graphics::IDevice* device) override;
    void STDMETHODCALLTYPE SetClient(Layout::IClient* client) override;
    void STDMETHODCALLTYPE AddExpressionExtenderCallback(int reserved, Layout::IExpressionExtenderCallback* callback) override;
    void STDMETHODCALLTYPE AddValidityConditionExtender(int reserved, Layout::IValidityConditionExtender* extender) override;
    bool STDMETHODCALLTYPE CreateComponentManager(Layout::ILayoutComponentManager** manager) override;
    bool STDMETHODCALLTYPE CreateValidityConditionContainer(Layout::IValidityConditionContainer** container) override;
    Layout::IClient* STDMETHODCALLTYPE GetClient() override { return mClient.Get(); }

    ZEST_INTERFACE_MAP_BEGIN(SystemImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutSystem, Layout::ILayoutSystem)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::IClient* Client() const { return mClient.Get(); }
    Layout::Graphics::IImageLoader* ImageLoader() const { return mImageLoader.Get(); }
    Layout::Graphics::IFontLoader* FontLoader() const { return mFontLoader; }
    const std::vector<InterfacePtr<Layout::IExpressionExtenderCallback>>& Functions() const { return mFunctions; }
    const std::vector<InterfacePtr<Layout::IValidityConditionExtender>>& ConditionExtenders() const
    {
        return mConditionExtenders;
    }
    void Log(const std::wstring& text);

    // The newest live system: expressions without a scope call its functions.
    static SystemImpl* Current();

private:
    InterfacePtr<Layout::Graphics::IImageLoader> mImageLoader;
    Layout::Graphics::IFontLoader* mFontLoader = nullptr;  // not counted, as the client hands it over
    InterfacePtr<Layout::Graphics::IDevice> mDevice;
    InterfacePtr<Layout::IClient> mClient;
    std::vector<InterfacePtr<Layout::IExpressionExtenderCallback>> mFunctions;
    std::vector<InterfacePtr<Layout::IValidityConditionExtender>> mConditionExtenders;
    SystemImpl* mPreviousCurrent = nullptr;
};

// ---------------------------------------------------------------------------------------------
class ExpressionImpl : public Layout::IExpression, public ZestCommon::UnknownImpl {
public:
    // `holdScope`: the scope is counted (expressions handed to the client); components keep their
    // own expressions with a plain scope.
    explicit ExpressionImpl(bool holdScope);
    ~ExpressionImpl() override;

    bool STDMETHODCALLTYPE SetText(BSTR text, Layout::ILayoutComponent* scope) override;
    bool STDMETHODCALLTYPE EvaluateString(BSTR* text) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override { return mErrorText; }
    BSTR STDMETHODCALLTYPE GetText() override { return mText; }

    ZEST_INTERFACE_MAP_BEGIN(ExpressionImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpression, Layout::IExpression)
    ZEST_INTERFACE_ENTRY(IID_PallonExpression, Layout::IExpression)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // From now on the scope is plain: the scope component owns this expression.
    void UseWeakScope();
    // Its value may change from one moment to the next (a component's value, a function).
    bool IsLive() const;
    bool Set(const std::wstring& text, Layout::ILayoutComponent* scope);
    // The manager to use when the scope names none (a client's component); plain, cleared by DropScope.
    void SetManager(ManagerImpl* manager) { mManager = manager; }
    bool Evaluate(std::wstring& out);
    void DropScope();
    const std::wstring& Error() const { return mError; }

    struct Term;

private:
    bool Fail(const std::wstring& text);
    bool EvaluateTerm(const Term& term, VARIANT& out);
    bool CallFunction(const Term& term, VARIANT& out);
    ManagerImpl* Manager() const;

    BSTR mText = nullptr;
    BSTR mErrorText = nullptr;
    std::wstring mError;
    std::shared_ptr<Term> mTerm;
    Layout::ILayoutComponent* mScope = nullptr;
    ManagerImpl* mManager = nullptr;
    bool mHoldScope;
    bool mEvaluating = false;
};

// Creates an expression with a plain scope; false with the reason.
bool MakeExpression(const std::wstring& text, Layout::ILayoutComponent* scope, InterfacePtr<ExpressionImpl>& out,
                    std::wstring& error, ManagerImpl* manager = nullptr);

// ---------------------------------------------------------------------------------------------
class ActionImpl : public Layout::IAction, public ZestCommon::UnknownImpl {
public:
    ActionImpl();
    ~ActionImpl() override;

    BSTR STDMETHODCALLTYPE GetName() override { return mName; }
    Layout::IEventListener* STDMETHODCALLTYPE GetListener() override;
    int STDMETHODCALLTYPE GetAttributeCount() override { return static_cast<int>(mAttributes.size()); }
    bool STDMETHODCALLTYPE GetAttribute(int index, BSTR* name, Layout::IExpression** value) override;
    BSTR STDMETHODCALLTYPE GetFileName() override { return mFile; }
    int STDMETHODCALLTYPE GetLine() override { return mLine; }
    int STDMETHODCALLTYPE GetType() override { return mType; }

    ZEST_INTERFACE_MAP_BEGIN(ActionImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IAction, Layout::IAction)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Reads the tag and its attributes (as expressions of `scope`); false with the reason.
    bool Init(Layout::IXMLElement* element, Layout::ILayoutComponent* scope, const std::wstring& file, int line,
              std::wstring& error, ManagerImpl* manager = nullptr);
    // The listener is plain: the node that runs the action owns it.
    void SetListener(Layout::IEventListener* listener) { mListener = listener; }
    void DropScope();
    int Type() const { return mType; }
    std::wstring Name() const { return ToW(mName); }
    // The attribute's expression, or null.
    ExpressionImpl* Find(const std::wstring& name) const;

private:
    BSTR mName = nullptr;
    BSTR mFile = nullptr;
    int mLine = 0;
    int mType = Layout::ACTION_Client;
    Layout::IEventListener* mListener = nullptr;
    std::vector<std::pair<std::wstring, InterfacePtr<ExpressionImpl>>> mAttributes;
};

int ActionTypeOf(const std::wstring& name);

// ---------------------------------------------------------------------------------------------
// A ValidIf section: its conditions all hold.
struct Condition {
    enum Kind { And, Or, Not, Client };
    Kind kind = And;
    std::vector<std::unique_ptr<Condition>> children;
    InterfacePtr<Layout::IValidityCondition> client;
    bool Evaluate() const;
};

// Reads the conditions below a start tag (already taken from the stream) up to its end tag into
// `into` (an And). False with an error text naming file and line.
bool ParseConditions(Layout::IXMLElementStream* stream, SystemImpl* system, Condition& into, std::wstring& error);
// Reads to the end tag matching a start tag already taken; false on a failed or short stream.
bool SkipElement(Layout::IXMLElementStream* stream, std::wstring& error);
std::wstring StreamError(Layout::IXMLElementStream* stream, const std::wstring& fallback);

// Also a condition of its own, so that a client can keep the parsed section as one.
class ConditionContainerImpl : public Layout::IValidityConditionContainer,
                               public Layout::IValidityCondition,
                               public ZestCommon::UnknownImpl {
public:
    explicit ConditionContainerImpl(SystemImpl* system);
    ~ConditionContainerImpl() override;

    bool STDMETHODCALLTYPE Parse(Layout::IXMLElementStream* stream) override;
    bool STDMETHODCALLTYPE Evaluate() override;
    BSTR STDMETHODCALLTYPE GetErrorText() override { return mErrorText; }

    ZEST_INTERFACE_MAP_BEGIN(ConditionContainerImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IValidityConditionContainer, Layout::IValidityConditionContainer)
    ZEST_INTERFACE_ENTRY(Layout::IID_IValidityCondition, Layout::IValidityCondition)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    void SetError(const std::wstring& text);

    InterfacePtr<SystemImpl> mSystem;
    Condition mRoot;
    BSTR mErrorText = nullptr;
};

// ---------------------------------------------------------------------------------------------
enum class Kind { Screen, Group, Image, Text, Button, Link, Edit, Rect, Client };
// False for a tag that is not a built-in component.
bool KindOfTag(const std::wstring& tag, Kind& kind);
const wchar_t* TagOfKind(Kind kind);

// A length as written: pixels or a percentage of the parent's.
struct Length {
    bool given = false;
    bool percent = false;
    int value = 0;
    int Resolve(int parent, int natural) const;
};

// The string tables and folders of a resource scope as they stood when a component was read.
struct ScopeSnapshot {
    std::vector<InterfacePtr<Layout::IPropertyContainer>> tables;
    std::vector<std::wstring> folders;
};

// A built-in component, or (Kind::Client) the component base of a client's component: then the
// name and error text live in the client's record and unknown attributes are asked of the outer.
class ComponentImpl : public Layout::ILayoutComponent, public Layout::IEventListener, public ZestCommon::UnknownImpl {
public:
    ComponentImpl(Kind kind, ManagerImpl* manager);
    // A component base; registers itself under `outer` until it goes.
    ComponentImpl(Layout::ILayoutComponent* outer, Layout::LayoutComponentData* record);
    ~ComponentImpl() override;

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
    BSTR STDMETHODCALLTYPE GetName() override { return NameField(); }
    Layout::ILayoutComponentManager* STDMETHODCALLTYPE GetManager() override;
    bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override { return ErrorField(); }
    Layout::IResourceFolderEnumerator* STDMETHODCALLTYPE GetResourceFolders() override;
    bool STDMETHODCALLTYPE GetColor(DWORD* argb) override;
    void STDMETHODCALLTYPE SetResourceScope(Layout::IResourceScope* scope) override;

    bool STDMETHODCALLTYPE FireEvent(int code, BSTR name) override;

    ZEST_INTERFACE_MAP_BEGIN(ComponentImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(IID_PallonComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Kind GetKind() const { return mKind; }
    void SetNode(Node* node) { mNode = node; }
    Node* GetNode() const { return mNode; }
    // A component base placed in the tree.
    void Attach(ManagerImpl* manager, Node* node);
    // The manager and node are gone: the component stays usable but alone.
    void Detach();
    bool InitiallyVisible() const { return mVisible; }
    WidgetImpl* Widget() const { return mWidget.Get(); }
    // The client's component of a base (plain), null for a built-in one.
    Layout::ILayoutComponent* Outer() const { return mOuter; }
    const ScopeSnapshot& Scope() const { return mScope; }

    // Drawing and layout data for the widget.
    Length mX, mY, mWidth, mHeight;
    int mHAlign = 0, mVAlign = 0;  // 0 start, 1 centre, 2 end
    bool mHAlignGiven = false, mVAlignGiven = false;
    DWORD mColor = 0xFFFFFFFF;
    bool mColorGiven = false;
    DWORD mBackground = 0;
    std::wstring mValue;  // an edit's text, or the caption evaluated last
    bool mValueOverride = false;  // set by SetValueText or typing: the caption is no longer evaluated
    InterfacePtr<ExpressionImpl> mText, mSrc, mSrcHover, mSrcPressed, mFont;
    // x, y, width, height written as "@Name" or "=Func()": read again every update step.
    InterfacePtr<ExpressionImpl> mLive[4];
    // True when a live length changed.
    bool RefreshLiveLengths();

private:
    bool SetError(const std::wstring& text);
    BSTR& NameField() { return mRecord ? mRecord->name : mName; }
    BSTR& ErrorField() { return mRecord ? mRecord->errorText : mErrorText; }
    // Keeps the attribute's text in the client's record.
    void RecordAttribute(const std::wstring& name, BSTR value);
    // 1 + the index of a live length attribute (x, y, width, height), or 0.
    static int LiveIndex(const std::wstring& name, const std::wstring& value);
    Length& LengthAt(int index);

    Kind mKind;
    ManagerImpl* mManager;  // plain; cleared by Detach
    Node* mNode = nullptr;
    BSTR mName = nullptr;
    BSTR mErrorText = nullptr;
    bool mVisible;
    InterfacePtr<WidgetImpl> mWidget;
    Layout::ILayoutComponent* mOuter = nullptr;      // plain: the outer owns its base
    Layout::LayoutComponentData* mRecord = nullptr;  // the outer's
    ScopeSnapshot mScope;
};

// ---------------------------------------------------------------------------------------------
// A built-in component's widget, or (made with an outer) the widget base of a client's widget,
// which calls back through the outer for its placement.
class WidgetImpl : public Layout::IComponentWidget, public ZestCommon::UnknownImpl {
public:
    explicit WidgetImpl(ComponentImpl* component);
    // A widget base; registers itself under `outer` until it goes.
    explicit WidgetImpl(Layout::IComponentWidget* outer);
    ~WidgetImpl() override;

    bool STDMETHODCALLTYPE IsVisible() override { return mVisible; }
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
    bool STDMETHODCALLTYPE IsInLayout() override { return true; }
    void STDMETHODCALLTYPE Relayout() override;
    void STDMETHODCALLTYPE GetDebugInfo(BSTR* text, int option) override;
    bool STDMETHODCALLTYPE Create() override;
    void STDMETHODCALLTYPE Initialize() override {}
    void STDMETHODCALLTYPE Update() override {}
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch* batch) override;
    void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) override;
    void STDMETHODCALLTYPE UpdateLayout() override { Relayout(); }
    void STDMETHODCALLTYPE OnChildChanged(Layout::IComponentWidget*) override {}
    SAFEARRAY* STDMETHODCALLTYPE GetChildren() override;
    bool STDMETHODCALLTYPE AddChild(Layout::IComponentWidget* child) override;
    int STDMETHODCALLTYPE GetContentOffsetX() override { return 0; }
    int STDMETHODCALLTYPE GetContentOffsetY() override { return 0; }
    void STDMETHODCALLTYPE RequestRedraw() override { ++mRedrawRequests; }
    bool STDMETHODCALLTYPE IsReady() override { return true; }
    bool STDMETHODCALLTYPE SetOption(int option, bool value) override;

    ZEST_INTERFACE_MAP_BEGIN(WidgetImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IComponentWidget, Layout::IComponentWidget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    void ForgetComponent()
    {
        mComponent = nullptr;
        mClientComponent = nullptr;
    }
    ComponentImpl* Component() const { return mComponent; }
    // Loads images and the font through the client's loaders.
    void LoadResources(SystemImpl* system, const std::wstring& folder);
    // The caption evaluated again (when shown).
    void RefreshText();
    // A caption that reads a component's value or a function follows it (each update step).
    void RefreshLiveText();
    // Sets the state without events (start-up).
    void SetVisibleQuiet(bool visible) { mVisible = visible; }
    // Folds everything Draw depends on into the hash.
    void HashDrawState(uint64_t& hash);
    bool TakesInput() const;
    bool HitTestable() const { return mHitTest; }
    bool DrawsNothing() const { return mDrawsNothing; }
    bool RedrawsOnRequest() const { return mRedrawsOnRequest; }
    int RedrawRequests() const { return mRedrawRequests; }
    bool Contains(int x, int y);
    void DoLayout();

    bool mHover = false;
    bool mPressed = false;
    int mRedrawRequests = 0;

private:
    // The interface others see for this widget: the outer's for a base.
    Layout::IComponentWidget* Self() { return mOuter ? mOuter : this; }
    void ParentSize(int& width, int& height);
    void LayOutChildren();

    ComponentImpl* mComponent;  // plain: the component owns the widget (a base: the outer's component base)
    Layout::IComponentWidget* mOuter = nullptr;             // plain: the outer owns its base
    Layout::ILayoutComponent* mClientComponent = nullptr;  // the outer's component, plain
    bool mVisible = false;
    bool mPlaced = false;  // SetPosition overrides the layout
    bool mHitTest = true;
    bool mDrawsNothing = false;
    bool mRedrawsOnRequest = false;
    int mX = 0, mY = 0, mW = 0, mH = 0;
    InterfacePtr<Layout::Graphics::ITexture> mImage, mImageHover, mImagePressed;
    InterfacePtr<Layout::Graphics::IFont> mFontObject;
};

// ---------------------------------------------------------------------------------------------
// A resource scope: what a tag body added, inside the scope of the tag around it.
class ResourceScopeImpl : public Layout::IResourceScope, public ZestCommon::UnknownImpl {
public:
    explicit ResourceScopeImpl(ResourceScopeImpl* parent);
    ~ResourceScopeImpl() override;

    bool STDMETHODCALLTYPE AddStringTable(Layout::IPropertyContainer* table) override;
    void STDMETHODCALLTYPE RemoveStringTable(Layout::IPropertyContainer* table) override;
    void STDMETHODCALLTYPE AddSearchFolder(BSTR folder) override;
    void STDMETHODCALLTYPE RemoveSearchFolder(BSTR folder) override;

    ZEST_INTERFACE_MAP_BEGIN(ResourceScopeImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IResourceScope, Layout::IResourceScope)
    ZEST_INTERFACE_ENTRY(IID_PallonScope, Layout::IResourceScope)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Everything now in scope, this scope's entries first.
    void Collect(ScopeSnapshot& into) const;
    size_t TableCount() const { return mTables.size(); }
    size_t FolderCount() const { return mFolders.size(); }

private:
    InterfacePtr<ResourceScopeImpl> mParent;
    std::vector<InterfacePtr<Layout::IPropertyContainer>> mTables;
    std::vector<std::wstring> mFolders;
};

// The library's own parser context (the enclosing stream of a tag body).
class ContextImpl : public Layout::IManifestParserContext, public ZestCommon::UnknownImpl {
public:
    ContextImpl(Layout::IXMLElementStream* stream, int kind, int depth);

    Layout::IXMLElementStream* STDMETHODCALLTYPE GetElementStream() override { return mStream.Get(); }
    int STDMETHODCALLTYPE GetKind() override { return mKind; }
    int STDMETHODCALLTYPE GetDepth() override { return mDepth; }
    int STDMETHODCALLTYPE IncrementDepth() override { return ++mDepth; }
    int STDMETHODCALLTYPE DecrementDepth() override { return mDepth > 0 ? --mDepth : 0; }

    ZEST_INTERFACE_MAP_BEGIN(ContextImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserContext, Layout::IManifestParserContext)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    InterfacePtr<Layout::IXMLElementStream> mStream;
    int mKind;
    int mDepth;
};

// ---------------------------------------------------------------------------------------------
struct Handler {
    int code = 0;
    std::wstring name;  // for named events
    std::vector<InterfacePtr<ActionImpl>> actions;
};

// One place in the tree: a component (ours or the client's) with what the library keeps for it.
struct Node {
    ~Node();
    InterfacePtr<Layout::ILayoutComponent> component;
    ComponentImpl* own = nullptr;   // when the component is the library's
    ComponentImpl* base = nullptr;  // a client's component: its component base, if it has one
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<Handler> handlers;
    std::unique_ptr<Condition> validIf;
    std::wstring name;
    std::wstring file;
    int line = 0;
    bool isScreen = false;
    Layout::IComponentWidget* Widget() const { return component ? component->GetWidget() : nullptr; }
};

// ---------------------------------------------------------------------------------------------
class ManagerImpl : public Layout::ILayoutComponentManager,
                    public Layout::ILayoutComponentContainer,
                    public ZestCommon::UnknownImpl {
public:
    explicit ManagerImpl(SystemImpl* system);
    ~ManagerImpl() override;

    // ILayoutComponentManager
    Layout::IPropertyContainer* STDMETHODCALLTYPE GetProperties() override;
    bool STDMETHODCALLTYPE CreateManifestParser(Layout::IManifestParser** parser) override;
    void STDMETHODCALLTYPE InstantiateInitiallyVisibleComponents() override;
    void STDMETHODCALLTYPE ProcessEvents() override;
    void STDMETHODCALLTYPE Update() override;
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch* batch) override;
    void STDMETHODCALLTYPE SetSize(int width, int height) override;
    void STDMETHODCALLTYPE GetSize(int* width, int* height) override;
    void STDMETHODCALLTYPE OnKeyDown(int key) override;
    void STDMETHODCALLTYPE OnKeyUp(int) override {}
    void STDMETHODCALLTYPE OnKeyChar(wchar_t character) override;
    void STDMETHODCALLTYPE OnMouseEnter() override {}
    void STDMETHODCALLTYPE OnMouseLeave() override;
    void STDMETHODCALLTYPE OnMouseMove(int x, int y) override;
    void STDMETHODCALLTYPE OnMouseDown(int x, int y, int button, int clicks) override;
    void STDMETHODCALLTYPE OnMouseUp(int x, int y, int button) override;
    void STDMETHODCALLTYPE OnFocusGained() override {}
    void STDMETHODCALLTYPE OnFocusLost() override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidgetAtPoint(int x, int y, int flags) override;
    bool STDMETHODCALLTYPE IsEventQueueEmpty() override { return mQueue.empty(); }
    bool STDMETHODCALLTYPE FireEvent(BSTR component, int code, BSTR name) override;
    bool STDMETHODCALLTYPE FindChildComponent(BSTR name, Layout::ILayoutComponent* scope,
                                              Layout::ILayoutComponent** component) override;
    bool STDMETHODCALLTYPE HasChangedSinceLastCheck() override;
    Layout::ILayoutSystem* STDMETHODCALLTYPE GetLayoutSystem() override { return mSystem.Get(); }

    // ILayoutComponentContainer
    bool STDMETHODCALLTYPE RemoveInvalidContent() override;
    bool STDMETHODCALLTYPE CacheComponentNames(BSTR* error) override;
    bool STDMETHODCALLTYPE BuildWidgetHierarchy() override;
    bool STDMETHODCALLTYPE SetUpActions() override;
    bool STDMETHODCALLTYPE HookUpAnchorTargets() override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE FindComponent(BSTR name) override;
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponentVisitor* visitor) override;
    bool STDMETHODCALLTYPE IsContainer() override { return true; }

    ZEST_INTERFACE_MAP_BEGIN(ManagerImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentManager, Layout::ILayoutComponentManager)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentContainer, Layout::ILayoutComponentContainer)
    ZEST_INTERFACE_ENTRY(IID_PallonManager, Layout::ILayoutComponentManager)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    SystemImpl* System() const { return mSystem.Get(); }
    std::vector<std::unique_ptr<Node>>& Roots() { return mRoots; }
    // Queues the event when the node has actions for it.
    bool Fire(Node* node, int code, const std::wstring& name);
    // The component's node, or null.
    Node* NodeOf(Layout::ILayoutComponent* component);
    // By name, from `scope` outwards (its subtree first, then its ancestors', then everywhere).
    Node* FindNode(const std::wstring& name, Layout::ILayoutComponent* scope);
    // The layout file's folder for the fonts.
    void SetFolder(const std::wstring& folder) { mFolder = folder; }
    const std::wstring& Folder() const { return mFolder; }
    // New components were read: names are looked up afresh until they are cached again.
    void ContentChanged() { mNamesCached = false; mNames.clear(); }
    // A built-in action run for the listener's node.
    bool RunAction(Node* listener, ActionImpl* action);
    void Warn(const std::wstring& text);

    // The start-up steps over one list of components and everything below them (the manager's
    // roots, or a container component's children).
    bool RemoveInvalidIn(std::vector<std::unique_ptr<Node>>& nodes);
    bool CheckNamesIn(std::vector<std::unique_ptr<Node>>& nodes, std::map<std::wstring, Node*>& names,
                      std::wstring& problem);
    bool BuildWidgetsIn(std::vector<std::unique_ptr<Node>>& nodes);
    bool SetUpActionsIn(std::vector<std::unique_ptr<Node>>& nodes);

private:
    struct Event {
        Node* node;
        int code;
        std::wstring name;
    };
    void RunEvent(const Event& event);
    // Topmost visible widget's node under the point.
    Node* HitTest(const std::vector<std::unique_ptr<Node>>& nodes, int x, int y, int flags);
    void SetHover(Node* node);
    void DrawNodes(const std::vector<std::unique_ptr<Node>>& nodes, Layout::Graphics::ISpriteBatch* batch);
    // False when a visible widget is the client's (its looks are unknown).
    bool HashVisible(const std::vector<std::unique_ptr<Node>>& nodes, uint64_t& hash);
    void Relayout();
    void ForgetEventsOf(Node* node);

    InterfacePtr<SystemImpl> mSystem;
    InterfacePtr<Layout::IPropertyContainer> mProperties;
    std::vector<std::unique_ptr<Node>> mRoots;
    std::map<std::wstring, Node*> mNames;
    bool mNamesCached = false;
    std::deque<Event> mQueue;
    bool mProcessing = false;
    int mWidth = 0, mHeight = 0;
    uint64_t mDrawnState = 0;
    bool mDrawnStateKnown = false;
    std::wstring mFolder;
    Node* mHover = nullptr;
    Node* mPressed = nullptr;
    Node* mFocus = nullptr;  // the edit that takes keys
    int mCursor = Layout::CURSOR_Arrow;
};

// ---------------------------------------------------------------------------------------------
class ParserImpl : public Layout::IManifestParser, public ZestCommon::UnknownImpl {
public:
    explicit ParserImpl(ManagerImpl* manager);
    ~ParserImpl() override;

    bool STDMETHODCALLTYPE Parse(BSTR path) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override { return mErrorText; }
    bool STDMETHODCALLTYPE AddParserExtender(int reserved, Layout::IManifestParserExtender* extender) override;
    bool STDMETHODCALLTYPE ParseStream(Layout::IXMLElementStream* stream) override;

    ZEST_INTERFACE_MAP_BEGIN(ParserImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParser, Layout::IManifestParser)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    bool Fail(const std::wstring& text);
    bool ReadStream(Layout::IXMLElementStream* stream);
    // The element's component and everything below it, up to its end tag.
    bool ReadComponent(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* parent,
                       std::vector<std::unique_ptr<Node>>& into);
    // Up to the end tag; `skipComponents`: only the node's events and ValidIf are read.
    bool ReadContent(Layout::IXMLElementStream* stream, Node* node, bool skipComponents = false);
    bool ReadHandler(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* node);
    // An event or ValidIf tag of the node; false in `handled` for any other tag.
    bool ReadNodeTag(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* node, bool& handled);
    // The body of a client component that supplies it (IManifestParserController).
    bool ReadTagBody(Layout::IXMLElementStream* stream, Node* node, Layout::IManifestParserController* controller,
                     const std::wstring& file, int line);
    bool ReadBodyContext(Layout::IManifestParserContext* context, Node* node);

    InterfacePtr<ManagerImpl> mManager;
    InterfacePtr<ResourceScopeImpl> mScope;  // of the tag body being read, null outside any
    std::vector<InterfacePtr<Layout::IManifestParserExtender>> mExtenders;
    BSTR mErrorText = nullptr;
};

}  // namespace Pallon
