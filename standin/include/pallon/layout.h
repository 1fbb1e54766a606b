#pragma once
// The layout library's model as its client sees it: the system, the component manager that holds
// the screens, components and their widgets, actions and expressions, and the extension points
// through which the client adds tags, conditions and functions.
// Rules for this header: see ../README.md. The slot order below is fixed; never reorder, insert or
// remove a method (add new ones at the end of an interface, or as a new interface).
//
// Everything runs on the thread that created the system. Unless a method says otherwise, an
// interface pointer it returns is borrowed (no reference added) and an out interface pointer
// carries one reference for the caller.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include "pallon/graphics.h"
#include "pallon/xml.h"

namespace Layout {

struct LayoutComponentData;

// Identifiers the launcher's side defines.
// {CD67BFF6-6B16-4C6D-8DBB-55F248B35F35}
static const IID IID_IClient = {0xcd67bff6, 0x6b16, 0x4c6d, {0x8d, 0xbb, 0x55, 0xf2, 0x48, 0xb3, 0x5f, 0x35}};
// {D4E9E4F1-E37C-4DA3-B374-FE053F050C90}
static const IID IID_ILayoutComponent = {0xd4e9e4f1, 0xe37c, 0x4da3, {0xb3, 0x74, 0xfe, 0x05, 0x3f, 0x05, 0x0c, 0x90}};
// {486B9C7D-EB5A-43B2-87F8-12B7B8D94417}
static const IID IID_IEventListener = {0x486b9c7d, 0xeb5a, 0x43b2, {0x87, 0xf8, 0x12, 0xb7, 0xb8, 0xd9, 0x44, 0x17}};
// {9ADCA975-B3BC-464A-A321-6FDA23412901}
static const IID IID_IExpressionExtender = {0x9adca975, 0xb3bc, 0x464a, {0xa3, 0x21, 0x6f, 0xda, 0x23, 0x41, 0x29, 0x01}};
// {A47FC70A-7F4F-4E9C-A541-9203B4934F36}
static const IID IID_ILayoutComponentContainer = {0xa47fc70a, 0x7f4f, 0x4e9c, {0xa5, 0x41, 0x92, 0x03, 0xb4, 0x93, 0x4f, 0x36}};
// {E7582968-E36E-43CF-B2D5-D498DA384BDD}
static const IID IID_IManifestParserExtender = {0xe7582968, 0xe36e, 0x43cf, {0xb2, 0xd5, 0xd4, 0x98, 0xda, 0x38, 0x4b, 0xdd}};
// {D83FA90B-ADE0-4054-AF53-FDE4AFFA7FB6}
static const IID IID_IComponentWidget = {0xd83fa90b, 0xade0, 0x4054, {0xaf, 0x53, 0xfd, 0xe4, 0xaf, 0xfa, 0x7f, 0xb6}};
// {B237F951-35BA-40E9-8060-1A39495EE4D4}
static const IID IID_ILayoutComponentVisitor = {0xb237f951, 0x35ba, 0x40e9, {0x80, 0x60, 0x1a, 0x39, 0x49, 0x5e, 0xe4, 0xd4}};
// {6626E0FD-F002-43EC-ABD0-D0A53022918D}
static const IID IID_IManifestParserController = {0x6626e0fd, 0xf002, 0x43ec, {0xab, 0xd0, 0xd0, 0xa5, 0x30, 0x22, 0x91, 0x8d}};
// {19088127-EB2C-4D9B-8FF5-1C8BA71F0BE0}
static const IID IID_IManifestParserContext = {0x19088127, 0xeb2c, 0x4d9b, {0x8f, 0xf5, 0x1c, 0x8b, 0xa7, 0x1f, 0x0b, 0xe0}};
// {1FEF0B6B-B75A-4031-912F-2F6001931303}
static const IID IID_IManifestParserContextIterator = {0x1fef0b6b, 0xb75a, 0x4031, {0x91, 0x2f, 0x2f, 0x60, 0x01, 0x93, 0x13, 0x03}};
// {932A7E0E-02F5-44B4-B774-7739596ED1BA}
static const IID IID_IValidityConditionExtender = {0x932a7e0e, 0x02f5, 0x44b4, {0xb7, 0x74, 0x77, 0x39, 0x59, 0x6e, 0xd1, 0xba}};
// {976C6F5C-1446-4EEE-9379-23562B89C373}
static const IID IID_IValidityCondition = {0x976c6f5c, 0x1446, 0x4eee, {0x93, 0x79, 0x23, 0x56, 0x2b, 0x89, 0xc3, 0x73}};
// {3FA85F98-D109-4206-B371-60447BFCFC33}
static const IID IID_IExpressionExtenderCallback = {0x3fa85f98, 0xd109, 0x4206, {0xb3, 0x71, 0x60, 0x44, 0x7b, 0xfc, 0xfc, 0x33}};

// Our own identifiers for the library's objects that have none on the launcher's side.
// {5B0E2C41-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_ILayoutSystem = {0x5b0e2c41, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C42-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_ILayoutComponentManager = {0x5b0e2c42, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C43-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IManifestParser = {0x5b0e2c43, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C44-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IAction = {0x5b0e2c44, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C45-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IExpression = {0x5b0e2c45, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C46-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IValidityConditionContainer = {0x5b0e2c46, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C47-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IResourceScope = {0x5b0e2c47, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};
// {5B0E2C48-8D7A-4F36-9E21-3C4B7A9D1E60}
static const IID IID_IResourceFolderEnumerator = {0x5b0e2c48, 0x8d7a, 0x4f36, {0x9e, 0x21, 0x3c, 0x4b, 0x7a, 0x9d, 0x1e, 0x60}};

// Widget kinds, answered by IComponentWidget::GetTypeId.
// {74FBE985-F0E6-4B97-85F2-2617F6590673}
static const GUID WIDGET_Button = {0x74fbe985, 0xf0e6, 0x4b97, {0x85, 0xf2, 0x26, 0x17, 0xf6, 0x59, 0x06, 0x73}};
// {23C9F4AF-0267-495F-A879-4EB9A1ABA7F0}
static const GUID WIDGET_Link = {0x23c9f4af, 0x0267, 0x495f, {0xa8, 0x79, 0x4e, 0xb9, 0xa1, 0xab, 0xa7, 0xf0}};
// {6A4553B5-F435-4B4C-8F2C-5D8BC1667086}
static const GUID WIDGET_Edit = {0x6a4553b5, 0xf435, 0x4b4c, {0x8f, 0x2c, 0x5d, 0x8b, 0xc1, 0x66, 0x70, 0x86}};
// {65668413-C45C-4D0E-83B1-A79B7D491250}
static const GUID WIDGET_Image = {0x65668413, 0xc45c, 0x4d0e, {0x83, 0xb1, 0xa7, 0x9b, 0x7d, 0x49, 0x12, 0x50}};
// {061D2609-EA89-4E65-B8DB-682CDB3F7A77}
static const GUID WIDGET_Text = {0x061d2609, 0xea89, 0x4e65, {0xb8, 0xdb, 0x68, 0x2c, 0xdb, 0x3f, 0x7a, 0x77}};
// {E18CE923-DDDF-483A-B389-6E3F074479D2}: containers (screens, groups) and rectangles.
static const GUID WIDGET_Panel = {0xe18ce923, 0xdddf, 0x483a, {0xb3, 0x89, 0x6e, 0x3f, 0x07, 0x44, 0x79, 0xd2}};

// The library version the launcher is written against; CreateLayoutSystem answers 3 for it.
enum { LAYOUT_SYSTEM_VERSION = 101113 };

// Event codes. Named events (every name a layout chooses) share one code and travel with their name.
enum EventCode : int {
    EVENT_None = 0,
    EVENT_OnClick = 1,
    EVENT_OnShow = 2,
    EVENT_OnHide = 3,
    EVENT_OnMouseEnter = 4,
    EVENT_OnMouseLeave = 5,
    EVENT_OnPlay = 14,
    EVENT_OnStop = 15,
    EVENT_Named = 22,
};

// Action types aimed at components (ILayoutComponent::SupportsActionType / ExecuteAction).
enum ActionType : int {
    ACTION_Client = 0,  // a name the library does not know: run by IClient::ExecuteAction
    ACTION_Show = 1,
    ACTION_Play = 2,
    ACTION_Stop = 3,
    ACTION_Hide = 4,
    ACTION_FireEvent = 5,
    ACTION_SetValue = 10,
};

// Layout mouse buttons.
enum MouseButton : int { MOUSE_Left = 1, MOUSE_Middle = 2, MOUSE_Right = 4 };

// IClient::SetCursor kinds.
enum CursorType : int { CURSOR_Arrow = 0, CURSOR_Hand = 1, CURSOR_Text = 2, CURSOR_Drag = 3, CURSOR_Wait = 4 };

// Where a component asked to be placed, as its attributes gave it. The caller presets it (zero,
// except vAnchor 9 and extra[0] 1) and the component fills what it has.
struct PositionAttributes {
    DWORD flags;  // POSITION_* bits
    int x;
    int y;
    int reserved[2];
    int hAnchor;
    int vAnchor;
    int width;   // pixels, or a percentage of the parent with POSITION_WidthPercent
    int height;  // pixels, or a percentage of the parent with POSITION_HeightPercent
    BYTE extra[3];
};
enum PositionFlags : DWORD {
    POSITION_X = 0x1,
    POSITION_HAnchor = 0x2,
    POSITION_VAnchor = 0x4,
    POSITION_Width = 0x8,
    POSITION_Height = 0x10,
    POSITION_WidthPercent = 0x20,
    POSITION_HeightPercent = 0x40,
    POSITION_XPercent = 0x400,
    POSITION_Y = 0x800,
    POSITION_YPercent = 0x1000,
};

struct IAction;
struct IComponentWidget;
struct IResourceFolderEnumerator;
struct IResourceScope;
struct IEventListener;
struct ILayoutComponent;
struct ILayoutComponentContainer;
struct ILayoutComponentManager;
struct ILayoutSystem;

// An attribute value: literal text, "$Id" (a string-table entry), "=Function(arg, ...)" (a client
// function), "@Name" (a named component's value text), evaluated when asked.
struct IExpression : public IUnknown {
    // Takes the attribute's text; `scope` (borrowed, may be null) is the component whose string
    // tables and components the text refers to. False with an error text when the text is malformed.
    virtual bool STDMETHODCALLTYPE SetText(BSTR text, ILayoutComponent* scope) = 0;
    // The value now; the out string is the caller's (see README). False with an error text.
    virtual bool STDMETHODCALLTYPE EvaluateString(BSTR* text) = 0;
    // The reason of the last failure, "" when none. Kept by the expression: never free it.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;
    // The text as given to SetText. Kept by the expression.
    virtual BSTR STDMETHODCALLTYPE GetText() = 0;
};

// An action of an event: a library action or a client command, with its attributes.
struct IAction : public IUnknown {
    // The tag's name as written. Kept by the action.
    virtual BSTR STDMETHODCALLTYPE GetName() = 0;
    // The component whose event runs the action (a new reference), or null.
    virtual IEventListener* STDMETHODCALLTYPE GetListener() = 0;
    virtual int STDMETHODCALLTYPE GetAttributeCount() = 0;
    // The attribute at `index` in document order: its name (the caller's) and its value (a new
    // reference). False outside 0..count-1.
    virtual bool STDMETHODCALLTYPE GetAttribute(int index, BSTR* name, IExpression** value) = 0;
    // Where the action was written. Kept by the action.
    virtual BSTR STDMETHODCALLTYPE GetFileName() = 0;
    virtual int STDMETHODCALLTYPE GetLine() = 0;
    // Appended. ACTION_*: what the library makes of the name (ACTION_Client for a command).
    virtual int STDMETHODCALLTYPE GetType() = 0;
};

struct IEventListener : public IUnknown {
    // Queues the event (the manager's ProcessEvents runs it). `name` stays the caller's; it
    // matters for EVENT_Named. True when the listener has actions for the event.
    virtual bool STDMETHODCALLTYPE FireEvent(int code, BSTR name) = 0;
};

// What a component shows on the screen.
struct IComponentWidget : public IUnknown {
    virtual bool STDMETHODCALLTYPE IsVisible() = 0;
    // Showing fires OnShow, hiding fires OnHide (queued).
    virtual void STDMETHODCALLTYPE SetVisible(bool visible) = 0;
    virtual void STDMETHODCALLTYPE GetTypeId(GUID* id) = 0;
    // Relative to the parent widget.
    virtual void STDMETHODCALLTYPE GetPosition(int* x, int* y) = 0;
    virtual void STDMETHODCALLTYPE SetPosition(int x, int y) = 0;
    // On the screen; any of the four may be null.
    virtual void STDMETHODCALLTYPE GetRect(int* x, int* y, int* width, int* height) = 0;
    // An edit's text, or a component's value text. `text` stays the caller's.
    virtual bool STDMETHODCALLTYPE SetValue(BSTR text) = 0;
    // The widget's component (borrowed), or null.
    virtual ILayoutComponent* STDMETHODCALLTYPE GetComponent() = 0;
    virtual IComponentWidget* STDMETHODCALLTYPE GetParentWidget() = 0;
    virtual int STDMETHODCALLTYPE GetChildCount() = 0;
    // Borrowed; null outside 0..count-1.
    virtual IComponentWidget* STDMETHODCALLTYPE GetChild(int index) = 0;
    // Whether the widget takes part in its parent's layout.
    virtual bool STDMETHODCALLTYPE IsInLayout() = 0;
    virtual void STDMETHODCALLTYPE Relayout() = 0;
    // A description for tools; the out string is the caller's.
    virtual void STDMETHODCALLTYPE GetDebugInfo(BSTR* text, int option) = 0;

    // Appended for the client's own widgets, which hand what they do not override to a widget
    // base (CreateComponentWidgetBasePimpl). The library calls Initialize once per screen start-up
    // (after the first layout, before the first OnShow), Update once per 10 ms step and Draw
    // after the widget's parents and before its children, for visible widgets only.
    // Makes the widget ready for use; false when it cannot work (its component then drops it).
    virtual bool STDMETHODCALLTYPE Create() = 0;
    virtual void STDMETHODCALLTYPE Initialize() = 0;
    virtual void STDMETHODCALLTYPE Update() = 0;
    // The batch is between Begin and End.
    virtual void STDMETHODCALLTYPE Draw(Graphics::ISpriteBatch* batch) = 0;
    // Where the widget goes in its parent and how big it is, from its component's attributes.
    // Relayout places the widget through this operation (of its outer object, for a base).
    virtual void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) = 0;
    // The layout changed around the widget: place it and its children again.
    virtual void STDMETHODCALLTYPE UpdateLayout() = 0;
    // A child was shown or hidden.
    virtual void STDMETHODCALLTYPE OnChildChanged(IComponentWidget* child) = 0;
    // The child widgets: a new one-dimensional SAFEARRAY of VT_UNKNOWN (the caller destroys it),
    // or null when there are none.
    virtual SAFEARRAY* STDMETHODCALLTYPE GetChildren() = 0;
    // A component made its widget below this one. False when the child's component is not a
    // child of this widget's component.
    virtual bool STDMETHODCALLTYPE AddChild(IComponentWidget* child) = 0;
    // The shift of the children's coordinates against the widget's own (0 unless a widget moves
    // its content).
    virtual int STDMETHODCALLTYPE GetContentOffsetX() = 0;
    virtual int STDMETHODCALLTYPE GetContentOffsetY() = 0;
    // The widget's look changed (the library draws every frame; it counts the requests).
    virtual void STDMETHODCALLTYPE RequestRedraw() = 0;
    // False while the widget has nothing to show yet (a video waiting for its first frame).
    virtual bool STDMETHODCALLTYPE IsReady() = 0;
    // WIDGET_OPTION_*; false for an option the widget does not have.
    virtual bool STDMETHODCALLTYPE SetOption(int option, bool value) = 0;
};

// IComponentWidget::SetOption.
enum WidgetOption : int {
    // The widget itself is hit by the mouse (default true); false makes it transparent like a
    // Group, its children still are.
    WIDGET_OPTION_HitTest = 0,
    // The widget draws nothing of its own (default false): its look is its children's, so the
    // library can tell when the screen has changed.
    WIDGET_OPTION_DrawsNothing = 1,
    // The widget calls RequestRedraw whenever its own look changes (default false): the library
    // then redraws the screen for it only after a request, a move or a resize.
    WIDGET_OPTION_RedrawsOnRequest = 2,
};

// One element of a layout: a screen, a group, an image, a button, a client component...
struct ILayoutComponent : public IUnknown {
    // Reads the tag's attributes; false with the reason in GetErrorText.
    virtual bool STDMETHODCALLTYPE ParseAttributes(IXMLElement* element) = 0;
    virtual bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) = 0;
    virtual bool STDMETHODCALLTYPE Validate() = 0;
    virtual bool STDMETHODCALLTYPE CreateWidget() = 0;
    virtual bool STDMETHODCALLTYPE ExecuteAction(IAction* action) = 0;
    virtual bool STDMETHODCALLTYPE SupportsActionType(int type, int detail) = 0;
    // Borrowed; null for components that show nothing.
    virtual IComponentWidget* STDMETHODCALLTYPE GetWidget() = 0;
    // The component's value as text (an edit's text, a text's caption), a new string the caller
    // frees; null when it has none.
    virtual BSTR STDMETHODCALLTYPE GetValueText() = 0;
    virtual void STDMETHODCALLTYPE SetValueText(BSTR text) = 0;
    // Borrowed; null for a top-level component.
    virtual ILayoutComponent* STDMETHODCALLTYPE GetParent() = 0;
    virtual bool STDMETHODCALLTYPE GetPositionAttributes(PositionAttributes* out) = 0;
    // Kept by the component: never free it.
    virtual BSTR STDMETHODCALLTYPE GetName() = 0;
    // Borrowed.
    virtual ILayoutComponentManager* STDMETHODCALLTYPE GetManager() = 0;
    // A string of the component's own string tables (the content's, for Ref), not the screen's.
    // The out string is the caller's.
    virtual bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) = 0;
    // The reason of the last failure. Kept by the component.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;

    // Appended. The folders the component's files are looked up in, innermost first (a Ref's
    // content folders, then the layout file's folder, then the working folder): a new
    // enumerator, or null.
    virtual IResourceFolderEnumerator* STDMETHODCALLTYPE GetResourceFolders() = 0;
    // The "color" attribute; false when the component has none.
    virtual bool STDMETHODCALLTYPE GetColor(DWORD* argb) = 0;
    // The library hands every component the resource scope it was read in (null outside any),
    // right after making it. The component keeps what the scope holds at that moment: string
    // tables for "$Id", folders for GetResourceFolders. Borrowed.
    virtual void STDMETHODCALLTYPE SetResourceScope(IResourceScope* scope) = 0;
};

// Folders, one at a time.
struct IResourceFolderEnumerator : public IUnknown {
    // The folder at the position, null past the last. Kept by the enumerator.
    virtual BSTR STDMETHODCALLTYPE GetCurrent() = 0;
    // Steps to the next folder; false when there is none (the position is then past the end).
    virtual bool STDMETHODCALLTYPE MoveNext() = 0;
};

// What the components read inside a tag body see besides the screen's: string tables and
// folders, added and removed by the component whose body it is. Scopes nest; the inner one's
// entries come first.
struct IResourceScope : public IUnknown {
    // The scope holds the table until it is removed. False when the table is already there.
    virtual bool STDMETHODCALLTYPE AddStringTable(IPropertyContainer* table) = 0;
    virtual void STDMETHODCALLTYPE RemoveStringTable(IPropertyContainer* table) = 0;
    // `folder` stays the caller's.
    virtual void STDMETHODCALLTYPE AddSearchFolder(BSTR folder) = 0;
    virtual void STDMETHODCALLTYPE RemoveSearchFolder(BSTR folder) = 0;
};

// One source of elements for the parser: a stream and how far into it the body is.
struct IManifestParserContext : public IUnknown {
    // Borrowed.
    virtual IXMLElementStream* STDMETHODCALLTYPE GetElementStream() = 0;
    // PARSER_CONTEXT_*.
    virtual int STDMETHODCALLTYPE GetKind() = 0;
    // Open elements of the body: 1 for a tag's own body (it ends with the tag's end element), 0 for
    // a whole file (it ends with the file).
    virtual int STDMETHODCALLTYPE GetDepth() = 0;
    // The new depth; decrementing at 0 stays 0.
    virtual int STDMETHODCALLTYPE IncrementDepth() = 0;
    virtual int STDMETHODCALLTYPE DecrementDepth() = 0;
};
enum ParserContextKind : int {
    PARSER_CONTEXT_Body = 0,       // made by the component: read for its children
    PARSER_CONTEXT_Enclosing = 2,  // the stream the tag itself was read from
};

struct IManifestParserContextIterator : public IUnknown {
    // Borrowed; null past the last context.
    virtual IManifestParserContext* STDMETHODCALLTYPE GetCurrent() = 0;
    // Steps forward unless past the end; true while not past the end.
    virtual bool STDMETHODCALLTYPE MoveNext() = 0;
    // Steps back unless at the first context; true.
    virtual bool STDMETHODCALLTYPE MovePrevious() = 0;
};

// A client component that supplies its tag's body itself. The library, after HandleTag:
// SetResourceScope (a new scope inside the current one), SetTagBodyStream (the stream positioned
// after the start tag; false fails the parse with the error text as it stands, with file and line),
// PushParserContext (its own context over that stream), then reads every body context after the
// pushed one in the iterator's order with the scope current, then skips what is left of the tag in
// the enclosing stream (its event and ValidIf tags still count), and ends with EndTagBody.
struct IManifestParserController : public IUnknown {
    virtual bool STDMETHODCALLTYPE HandlesTagBody() = 0;
    // `error` is the caller's.
    virtual bool STDMETHODCALLTYPE SetTagBodyStream(IXMLElementStream* stream, BSTR* error) = 0;
    // A new iterator (one reference for the caller) positioned at the pushed context.
    virtual IManifestParserContextIterator* STDMETHODCALLTYPE PushParserContext(IManifestParserContext* context) = 0;
    // Takes back from the scope everything the body added, and lets the contexts go.
    virtual void STDMETHODCALLTYPE EndTagBody() = 0;
    // Held until EndTagBody.
    virtual void STDMETHODCALLTYPE SetResourceScope(IResourceScope* scope) = 0;
};

struct ILayoutComponentVisitor : public IUnknown {
    // Called for every component, parents before children, in document order.
    virtual void STDMETHODCALLTYPE Visit(ILayoutComponent* component) = 0;
};

// The components below a manager (or a container component) and the start-up steps over them.
struct ILayoutComponentContainer : public IUnknown {
    // Drops the components whose ValidIf does not hold.
    virtual bool STDMETHODCALLTYPE RemoveInvalidContent() = 0;
    // Duplicate names fail with the file and line in `error` (the caller's).
    virtual bool STDMETHODCALLTYPE CacheComponentNames(BSTR* error) = 0;
    virtual bool STDMETHODCALLTYPE BuildWidgetHierarchy() = 0;
    virtual bool STDMETHODCALLTYPE SetUpActions() = 0;
    virtual bool STDMETHODCALLTYPE HookUpAnchorTargets() = 0;
    // The component of that name anywhere below (a new reference), or null.
    virtual ILayoutComponent* STDMETHODCALLTYPE FindComponent(BSTR name) = 0;
    virtual void STDMETHODCALLTYPE Visit(ILayoutComponentVisitor* visitor) = 0;
    virtual bool STDMETHODCALLTYPE IsContainer() = 0;
};

// Handles the tags the library does not know.
struct IManifestParserExtender : public IUnknown {
    virtual bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) = 0;
    // A new component for the element (`component` gets its IUnknown with one reference), or false
    // with the reason in `error` (the caller's). `definition` stays the caller's.
    virtual bool STDMETHODCALLTYPE HandleTag(IXMLElement* element, IUnknown** component, BSTR* error,
                                             const wchar_t* definition, int definitionNumber) = 0;
};

struct IManifestParser : public IUnknown {
    // Reads a layout file (through IClient::ResolveXMLPath) into the manager's components.
    virtual bool STDMETHODCALLTYPE Parse(BSTR path) = 0;
    // Kept by the parser: never free it. "File 'x' line n: ..." after a failed Parse.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;
    // `reserved` must be 0. The parser holds the extender until it is released.
    virtual bool STDMETHODCALLTYPE AddParserExtender(int reserved, IManifestParserExtender* extender) = 0;
    // Reads the elements of a stream into the manager's components (the stream is read to its end).
    virtual bool STDMETHODCALLTYPE ParseStream(IXMLElementStream* stream) = 0;
};

// A parsed condition of the client's.
struct IValidityCondition : public IUnknown {
    virtual bool STDMETHODCALLTYPE Evaluate() = 0;
};

// Handles the ValidIf condition tags the library does not know.
struct IValidityConditionExtender : public IUnknown {
    virtual bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) = 0;
    // A new condition for the element, or false with the reason in `error` (the caller's).
    virtual bool STDMETHODCALLTYPE HandleValidityConditionTag(IXMLElement* element, IValidityCondition** condition,
                                                              BSTR* error) = 0;
};

// A ValidIf section read on its own (content listings keep theirs beyond any screen). It also
// answers QueryInterface for IID_IValidityCondition: the parsed section as one condition.
struct IValidityConditionContainer : public IUnknown {
    // Reads the stream from a ValidIf start tag to its end tag; false with an error text.
    virtual bool STDMETHODCALLTYPE Parse(IXMLElementStream* stream) = 0;
    // Every condition holds (true for an empty section).
    virtual bool STDMETHODCALLTYPE Evaluate() = 0;
    // Kept by the container.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;
};

// The client's functions for expressions ("=Name(args)").
struct IExpressionExtenderCallback : public IUnknown {
    // `args` is a one-dimensional SAFEARRAY of VARIANT (may be null); `result` is cleared by the
    // caller and filled by the callee (VT_BSTR, VT_BOOL holding 1 or 0, VT_INT or VT_R8; a BSTR goes
    // to the caller); on failure `error` (the caller's) may hold the reason.
    virtual bool STDMETHODCALLTYPE Invoke(void* context, BSTR name, SAFEARRAY* args, VARIANT* result,
                                          BSTR* error) = 0;
    virtual bool STDMETHODCALLTYPE HasFunction(void* context, BSTR name) = 0;
};

// Components of a client's own kind may also offer expression functions of theirs.
struct IExpressionExtender : public IUnknown {
    virtual bool STDMETHODCALLTYPE HasFunction(BSTR name) = 0;
    virtual bool STDMETHODCALLTYPE Invoke(BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error) = 0;
};

// What the library asks of its client. Strings given to the client stay the library's.
struct IClient : public IUnknown {
    // A command the library does not know.
    virtual bool STDMETHODCALLTYPE ExecuteAction(IAction* action) = 0;
    virtual bool STDMETHODCALLTYPE IsActionSupported(BSTR name) = 0;
    // The box's result.
    virtual int STDMETHODCALLTYPE ShowWarning(const wchar_t* caption, const wchar_t* text) = 0;
    // Does not return: the process ends.
    virtual void STDMETHODCALLTYPE ShowFatalError(const wchar_t* caption, const wchar_t* text) = 0;
    virtual void STDMETHODCALLTYPE Log(BSTR text) = 0;
    virtual void STDMETHODCALLTYPE Beep() = 0;
    // Reserved; the launcher answers false.
    virtual bool STDMETHODCALLTYPE Reserved10() = 0;
    // 31 bits.
    virtual unsigned STDMETHODCALLTYPE GetRandom() = 0;
    // CURSOR_*; false for any other value.
    virtual bool STDMETHODCALLTYPE SetCursor(int type) = 0;
    virtual bool STDMETHODCALLTYPE SetClipboardText(BSTR text) = 0;
    // The out string is the caller's.
    virtual bool STDMETHODCALLTYPE GetClipboardText(BSTR* text) = 0;
    // The file to read for an XML name (its compiled form when that is current). The out string is
    // the caller's.
    virtual void STDMETHODCALLTYPE ResolveXMLPath(BSTR name, BSTR* path) = 0;
    // Reserved; the launcher answers true.
    virtual bool STDMETHODCALLTYPE ReservedLast() = 0;
};

// All screens of one frame window.
struct ILayoutComponentManager : public IUnknown {
    // The screen's string table (borrowed), or null when the manager keeps none.
    virtual IPropertyContainer* STDMETHODCALLTYPE GetProperties() = 0;
    virtual bool STDMETHODCALLTYPE CreateManifestParser(IManifestParser** parser) = 0;
    // Gives every initially visible component its widget state and queues their OnShow.
    virtual void STDMETHODCALLTYPE InstantiateInitiallyVisibleComponents() = 0;
    // Runs the queued events; returns at once when called from inside an event's actions.
    virtual void STDMETHODCALLTYPE ProcessEvents() = 0;
    // One 10 ms step of animations.
    virtual void STDMETHODCALLTYPE Update() = 0;
    // Draws the visible screens, earlier ones first. The batch is between Begin and End.
    virtual void STDMETHODCALLTYPE Draw(Graphics::ISpriteBatch* batch) = 0;
    virtual void STDMETHODCALLTYPE SetSize(int width, int height) = 0;
    virtual void STDMETHODCALLTYPE GetSize(int* width, int* height) = 0;
    // Windows virtual-key codes (the client filters them).
    virtual void STDMETHODCALLTYPE OnKeyDown(int key) = 0;
    virtual void STDMETHODCALLTYPE OnKeyUp(int key) = 0;
    virtual void STDMETHODCALLTYPE OnKeyChar(wchar_t character) = 0;
    virtual void STDMETHODCALLTYPE OnMouseEnter() = 0;
    virtual void STDMETHODCALLTYPE OnMouseLeave() = 0;
    virtual void STDMETHODCALLTYPE OnMouseMove(int x, int y) = 0;
    // MOUSE_* button; clicks 2 for a double click.
    virtual void STDMETHODCALLTYPE OnMouseDown(int x, int y, int button, int clicks) = 0;
    virtual void STDMETHODCALLTYPE OnMouseUp(int x, int y, int button) = 0;
    virtual void STDMETHODCALLTYPE OnFocusGained() = 0;
    virtual void STDMETHODCALLTYPE OnFocusLost() = 0;
    // The topmost visible widget under the point (borrowed), or null. `flags` 1: only widgets that
    // take input count.
    virtual IComponentWidget* STDMETHODCALLTYPE GetWidgetAtPoint(int x, int y, int flags) = 0;
    virtual bool STDMETHODCALLTYPE IsEventQueueEmpty() = 0;
    // Fires a named event on the component of that name (or on every screen when `component` is
    // null). Both strings stay the caller's.
    virtual bool STDMETHODCALLTYPE FireEvent(BSTR component, int code, BSTR name) = 0;
    // The component named `name` as seen from `scope` (its own tables first), a new reference.
    virtual bool STDMETHODCALLTYPE FindChildComponent(BSTR name, ILayoutComponent* scope,
                                                      ILayoutComponent** component) = 0;
    // True when the visible screens look different from the last time this was asked (and the first
    // time): the caller redraws only then. A screen with widgets the library cannot see into
    // (the client's) always answers true.
    virtual bool STDMETHODCALLTYPE HasChangedSinceLastCheck() = 0;
    // Appended. The system that made the manager (borrowed).
    virtual ILayoutSystem* STDMETHODCALLTYPE GetLayoutSystem() = 0;
};

struct ILayoutSystem : public IUnknown {
    // Each is held by the system until it is released. The font loader is not counted (a plain
    // pointer that must outlive the system).
    virtual void STDMETHODCALLTYPE SetImageLoader(Graphics::IImageLoader* loader) = 0;
    virtual void STDMETHODCALLTYPE SetFontLoader(Graphics::IFontLoader* loader) = 0;
    virtual void STDMETHODCALLTYPE SetDevice(Graphics::IDevice* device) = 0;
    virtual void STDMETHODCALLTYPE SetClient(IClient* client) = 0;
    // `reserved` must be 0.
    virtual void STDMETHODCALLTYPE AddExpressionExtenderCallback(int reserved, IExpressionExtenderCallback* callback) = 0;
    virtual void STDMETHODCALLTYPE AddValidityConditionExtender(int reserved, IValidityConditionExtender* extender) = 0;
    virtual bool STDMETHODCALLTYPE CreateComponentManager(ILayoutComponentManager** manager) = 0;
    virtual bool STDMETHODCALLTYPE CreateValidityConditionContainer(IValidityConditionContainer** container) = 0;
    // Appended. The client given to SetClient (borrowed), or null.
    virtual IClient* STDMETHODCALLTYPE GetClient() = 0;
};

}  // namespace Layout

// The library's exports (undecorated, through Pallon.def). The launcher reaches them through one
// table of function pointers, so tests can put another library behind it.
extern "C" {
// 3 for LAYOUT_SYSTEM_VERSION (4 is also usable), 0 for any other version.
typedef int(__cdecl* CreateLayoutSystemFn)(Layout::ILayoutSystem** system, int version);
// An empty expression.
typedef bool(__cdecl* CreateExpressionFn)(Layout::IExpression** expression);
// An action from its element; `error` (the caller's) holds the reason of a failure.
typedef bool(__cdecl* CreateActionFromXMLElementFn)(Layout::IXMLElement* element, int reserved1, int reserved2,
                                                    Layout::IAction** action, BSTR* error);
// EVENT_Named for any name that is not a built-in event.
typedef void(__cdecl* StringToEventCodeFn)(BSTR name, int* code);
// 2 when the attribute is missing; otherwise 0 with the raw text (the caller's) set.
typedef int(__cdecl* GetXMLAttributeRawFn)(Layout::ILayoutComponent* component, Layout::IXMLElement* element,
                                           BSTR name, BSTR* text);

// The helpers and base objects for the client's own components (see LayoutComponentData).
// The attribute `name` of the element into `target` (SetText with `component` as its scope) and
// `bit` set in `presence` (which may be null). False when the attribute is missing or its text is
// malformed, with the reason in the record's error text.
typedef bool(__cdecl* GetRequiredAttributeHelperFn)(Layout::ILayoutComponent* component,
                                                    Layout::LayoutComponentData* record, Layout::IXMLElement* element,
                                                    BSTR name, Layout::IExpression* target, DWORD* presence,
                                                    DWORD bit);
// The widget's initial position from the component's position attributes: x and y come in as
// the widget's own shift and go out as its position in the parent.
typedef void(__cdecl* GetPositionInitialValuesHelperFn)(Layout::ILayoutComponent* component, int width,
                                                        int height, int* x, int* y);
// The part of a widget's debug text that every widget shares; the out string is the caller's.
typedef void(__cdecl* GetCommonDebugInfoFn)(Layout::IComponentWidget* widget, BSTR* text, int option);
// The base objects: each holds its outer object without a reference (the outer owns it) and
// calls back through it. The out pointer carries one reference. False on a null argument.
typedef bool(__cdecl* CreateLayoutComponentBasePimplFn)(Layout::ILayoutComponent* outer,
                                                        Layout::LayoutComponentData* record,
                                                        Layout::ILayoutComponent** base);
typedef bool(__cdecl* CreateLayoutComponentContainerPimplFn)(Layout::ILayoutComponentContainer* outer,
                                                             Layout::ILayoutComponentContainer** base);
typedef bool(__cdecl* CreateEventListenerPimplFn)(Layout::IEventListener* outer, Layout::IEventListener** base);
typedef bool(__cdecl* CreateExpressionExtenderPimplFn)(Layout::IExpressionExtender* outer,
                                                       Layout::IExpressionExtender** base);
typedef bool(__cdecl* CreateComponentWidgetBasePimplFn)(Layout::IComponentWidget* outer,
                                                        Layout::IComponentWidget** base);
}
