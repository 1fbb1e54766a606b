/*
 * Connects components written here with base objects made by the layout library. The Make
 * functions fetch a creation function from GetLayoutLibrary, hand it the outer object and keep the
 * resulting base in an interface pointer. The pass-through classes then forward each interface
 * call to that base, and answer false, null or zero, or do nothing, while there is none.
 * LayoutComponentData is the record passed along with a component: it owns its expressions, its
 * error text and its definition text. NonVisualLayoutComponent puts the pieces together, being
 * outer object and record at once.
 */
#include "layoutclient/layout_component.h"

#include "common/string_util.h"
#include "layoutclient/layout_library.h"

namespace Layout {

// Clears every field first, then tries to create the 23 expressions (6 + 6 + 4 + 7). Construction
// does not report failure: a slot that could not be filled is null, so users of the record have to
// allow for null expressions.
LayoutComponentData::LayoutComponentData()
    : positionGroup(0),
      positionValues(),
      appearanceGroup(0),
      appearanceValues(),
      thirdGroup(0),
      thirdValues(),
      further(0),
      name(nullptr),
      furtherValues(),
      errorText(nullptr),
      definitionText(nullptr),
      definitionNumber(0)
{
    CreateExpressionFn create = GetLayoutLibrary().CreateExpression;
    auto fill = [create](IExpression** values, int count) {
        for (int i = 0; i < count; ++i) {
            // Without a creation function the slots keep the null from the initializer list. After
            // a failed call the slot is reset, so the destructor never releases something a failed
            // call left there.
            if (create && !create(&values[i]))
                values[i] = nullptr;
        }
    };
    // These counts have to match the array sizes in the record and the counts in the destructor; a
    // larger number would write past an array, a smaller one in the destructor would leave
    // expressions unreleased.
    fill(positionValues, 6);
    fill(appearanceValues, 6);
    fill(thirdValues, 4);
    fill(furtherValues, 7);
}

LayoutComponentData::~LayoutComponentData()
{
    // SysFreeString accepts null, so texts that were never set need no test.
    SysFreeString(errorText);
    SysFreeString(definitionText);
    auto release = [](IExpression** values, int count) {
        for (int i = 0; i < count; ++i) {
            // Slots may be null after a failed creation, hence the test before Release.
            if (values[i])
                values[i]->Release();
            values[i] = nullptr;
        }
    };
    release(furtherValues, 7);
    release(thirdValues, 4);
    release(appearanceValues, 6);
    release(positionValues, 6);
}

}  // namespace Layout

namespace {

// Shared by the interfaces whose creation function takes just the outer object and the place for
// the result. The old base is dropped first, so a missing creation function leaves the pointer
// empty instead of keeping the former base. Success needs three things: the function exists, it
// reports success, and it delivered an object.
template <class Outer, class Base, class Fn>
bool MakeBase(Fn create, Outer* outer, ZestCommon::InterfacePtr<Base>& base)
{
    base.Release();
    return create && create(outer, base.Receive()) && base;
}

}  // namespace

// Follows the same steps as MakeBase, but written out because this creation function also takes
// the record. The base receives the record's address, so the record should be filled in before the
// call and has to outlive the base's use of it.
bool MakeComponentBase(Layout::ILayoutComponent* outer, Layout::LayoutComponentData* record,
                       ZestCommon::InterfacePtr<Layout::ILayoutComponent>& base)
{
    base.Release();
    CreateLayoutComponentBasePimplFn create = GetLayoutLibrary().CreateLayoutComponentBasePimpl;
    return create && create(outer, record, base.Receive()) && base;
}

// On false for lack of a creation function, the listener base is empty and FireEvent on the
// pass-through answers false.
bool MakeListenerBase(Layout::IEventListener* outer, ZestCommon::InterfacePtr<Layout::IEventListener>& base)
{
    return MakeBase(GetLayoutLibrary().CreateEventListenerPimpl, outer, base);
}

bool MakeExtenderBase(Layout::IExpressionExtender* outer, ZestCommon::InterfacePtr<Layout::IExpressionExtender>& base)
{
    return MakeBase(GetLayoutLibrary().CreateExpressionExtenderPimpl, outer, base);
}

bool MakeContainerBase(Layout::ILayoutComponentContainer* outer,
                       ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer>& base)
{
    return MakeBase(GetLayoutLibrary().CreateLayoutComponentContainerPimpl, outer, base);
}

// Replaces the definition kept in the record, which owns the copy and frees it in its destructor.
// The old text is freed before the new one is copied, so definition must not point into
// record->definitionText.
void SetDefinition(Layout::LayoutComponentData* record, const wchar_t* definition, int number)
{
    SysFreeString(record->definitionText);
    // Null is stored as an empty string, so readers of the field get a real BSTR unless the
    // allocation fails.
    record->definitionText = SysAllocString(definition ? definition : L"");
    // A negative number wraps: -1 is stored as 4294967295.
    record->definitionNumber = static_cast<DWORD>(number);
}

// Always returns false, so a failing method can record its message and leave in one statement:
// return SetComponentError(record, text).
bool SetComponentError(Layout::LayoutComponentData* record, const std::wstring& text)
{
    ZestCommon::SetBStr(&record->errorText, text);
    return false;
}

// Writes value only on success, and *error only when the evaluation itself fails and the caller
// passed a place for it. A null expression returns false with both untouched, so an empty error
// text does not mean success; the return value decides.
bool EvaluateExpression(Layout::IExpression* expression, std::wstring& value, std::wstring* error)
{
    if (!expression)
        return false;
    ZestCommon::BStrHolder text;
    BSTR out = nullptr;
    bool ok = expression->EvaluateString(&out);
    // The holder takes the string before the result is examined, so it is freed on both paths. It
    // lives to the end of the function, which keeps out valid for the conversion below.
    text.Attach(out);
    if (ok)
        value = ZestCommon::BStrToWString(out);
    else if (error)
        *error = ZestCommon::BStrToWString(expression->GetErrorText());
    return ok;
}

// --- ILayoutComponent ----------------------------------------------------------------------------
bool LayoutComponentPassThrough::ParseAttributes(Layout::IXMLElement* element)
{
    return mComponentBase && mComponentBase->ParseAttributes(element);
}

bool LayoutComponentPassThrough::IsAttributeKnown(BSTR name)
{
    return mComponentBase && mComponentBase->IsAttributeKnown(name);
}

bool LayoutComponentPassThrough::Validate()
{
    return mComponentBase && mComponentBase->Validate();
}

bool LayoutComponentPassThrough::CreateWidget()
{
    return mComponentBase && mComponentBase->CreateWidget();
}

bool LayoutComponentPassThrough::ExecuteAction(Layout::IAction* action)
{
    return mComponentBase && mComponentBase->ExecuteAction(action);
}

bool LayoutComponentPassThrough::SupportsActionType(int type, int detail)
{
    return mComponentBase && mComponentBase->SupportsActionType(type, detail);
}

Layout::IComponentWidget* LayoutComponentPassThrough::GetWidget()
{
    return mComponentBase ? mComponentBase->GetWidget() : nullptr;
}

// By COM convention a null BSTR equals an empty string, so the null given without a base reads as
// no text.
BSTR LayoutComponentPassThrough::GetValueText()
{
    return mComponentBase ? mComponentBase->GetValueText() : nullptr;
}

void LayoutComponentPassThrough::SetValueText(BSTR text)
{
    if (mComponentBase)
        mComponentBase->SetValueText(text);
}

Layout::ILayoutComponent* LayoutComponentPassThrough::GetParent()
{
    return mComponentBase ? mComponentBase->GetParent() : nullptr;
}

// Without a base *out is not written, so its content counts only when the result is true. The same
// holds for GetString and GetColor.
bool LayoutComponentPassThrough::GetPositionAttributes(Layout::PositionAttributes* out)
{
    return mComponentBase && mComponentBase->GetPositionAttributes(out);
}

BSTR LayoutComponentPassThrough::GetName()
{
    return mComponentBase ? mComponentBase->GetName() : nullptr;
}

Layout::ILayoutComponentManager* LayoutComponentPassThrough::GetManager()
{
    return mComponentBase ? mComponentBase->GetManager() : nullptr;
}

bool LayoutComponentPassThrough::GetString(BSTR name, BSTR* value)
{
    return mComponentBase && mComponentBase->GetString(name, value);
}

BSTR LayoutComponentPassThrough::GetErrorText()
{
    return mComponentBase ? mComponentBase->GetErrorText() : nullptr;
}

Layout::IResourceFolderEnumerator* LayoutComponentPassThrough::GetResourceFolders()
{
    return mComponentBase ? mComponentBase->GetResourceFolders() : nullptr;
}

bool LayoutComponentPassThrough::GetColor(DWORD* argb)
{
    return mComponentBase && mComponentBase->GetColor(argb);
}

void LayoutComponentPassThrough::SetResourceScope(Layout::IResourceScope* scope)
{
    if (mComponentBase)
        mComponentBase->SetResourceScope(scope);
}

// Walks from the manager to the layout system to its client and stops at the first null. False
// means that no message was shown, so the caller still has the error on its hands; true means that
// the client was asked to show it.
bool LayoutComponentPassThrough::ReportFatalError(const std::wstring& text)
{
    // Goes through the forwarding GetManager, which already covers a missing component base.
    Layout::ILayoutComponentManager* manager = GetManager();
    Layout::ILayoutSystem* system = manager ? manager->GetLayoutSystem() : nullptr;
    Layout::IClient* client = system ? system->GetClient() : nullptr;
    if (!client)
        return false;
    client->ShowFatalError(L"ERROR", text.c_str());
    return true;
}

// --- the other interfaces ----------------------------------------------------------------------
bool EventListenerPassThrough::FireEvent(int code, BSTR name)
{
    return mListenerBase && mListenerBase->FireEvent(code, name);
}

bool ExpressionExtenderPassThrough::HasFunction(BSTR name)
{
    return mExtenderBase && mExtenderBase->HasFunction(name);
}

// With no extender base neither *result nor *error is written, so false can come without an error
// text.
bool ExpressionExtenderPassThrough::Invoke(BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return mExtenderBase && mExtenderBase->Invoke(name, args, result, error);
}

// The container steps answer false without a base, so a container whose base could not be made
// fails its setup instead of passing as an empty one.
bool ContainerPassThrough::RemoveInvalidContent()
{
    return mContainerBase && mContainerBase->RemoveInvalidContent();
}

bool ContainerPassThrough::CacheComponentNames(BSTR* error)
{
    return mContainerBase && mContainerBase->CacheComponentNames(error);
}

bool ContainerPassThrough::BuildWidgetHierarchy()
{
    return mContainerBase && mContainerBase->BuildWidgetHierarchy();
}

bool ContainerPassThrough::SetUpActions()
{
    return mContainerBase && mContainerBase->SetUpActions();
}

bool ContainerPassThrough::HookUpAnchorTargets()
{
    return mContainerBase && mContainerBase->HookUpAnchorTargets();
}

Layout::ILayoutComponent* ContainerPassThrough::FindComponent(BSTR name)
{
    return mContainerBase ? mContainerBase->FindComponent(name) : nullptr;
}

void ContainerPassThrough::Visit(Layout::ILayoutComponentVisitor* visitor)
{
    if (mContainerBase)
        mContainerBase->Visit(visitor);
}

// --- IComponentWidget ----------------------------------------------------------------------------
bool ComponentWidgetPassThrough::MakeWidgetBase(Layout::IComponentWidget* self)
{
    return MakeBase(GetLayoutLibrary().CreateComponentWidgetBasePimpl, self, mWidgetBase);
}

bool ComponentWidgetPassThrough::IsVisible()
{
    return mWidgetBase && mWidgetBase->IsVisible();
}

void ComponentWidgetPassThrough::SetVisible(bool visible)
{
    if (mWidgetBase)
        mWidgetBase->SetVisible(visible);
}

// Without a base *id keeps what the caller put there. GetPosition, GetRect, GetInitialPosition and
// GetDebugInfo treat their output arguments the same way, so callers should set them beforehand.
void ComponentWidgetPassThrough::GetTypeId(GUID* id)
{
    if (mWidgetBase)
        mWidgetBase->GetTypeId(id);
}

void ComponentWidgetPassThrough::GetPosition(int* x, int* y)
{
    if (mWidgetBase)
        mWidgetBase->GetPosition(x, y);
}

void ComponentWidgetPassThrough::SetPosition(int x, int y)
{
    if (mWidgetBase)
        mWidgetBase->SetPosition(x, y);
}

void ComponentWidgetPassThrough::GetRect(int* x, int* y, int* width, int* height)
{
    if (mWidgetBase)
        mWidgetBase->GetRect(x, y, width, height);
}

bool ComponentWidgetPassThrough::SetValue(BSTR text)
{
    return mWidgetBase && mWidgetBase->SetValue(text);
}

Layout::ILayoutComponent* ComponentWidgetPassThrough::GetComponent()
{
    return mWidgetBase ? mWidgetBase->GetComponent() : nullptr;
}

Layout::IComponentWidget* ComponentWidgetPassThrough::GetParentWidget()
{
    return mWidgetBase ? mWidgetBase->GetParentWidget() : nullptr;
}

// Zero without a base means that a loop over GetChild runs no rounds.
int ComponentWidgetPassThrough::GetChildCount()
{
    return mWidgetBase ? mWidgetBase->GetChildCount() : 0;
}

Layout::IComponentWidget* ComponentWidgetPassThrough::GetChild(int index)
{
    return mWidgetBase ? mWidgetBase->GetChild(index) : nullptr;
}

bool ComponentWidgetPassThrough::IsInLayout()
{
    return mWidgetBase && mWidgetBase->IsInLayout();
}

void ComponentWidgetPassThrough::Relayout()
{
    if (mWidgetBase)
        mWidgetBase->Relayout();
}

void ComponentWidgetPassThrough::GetDebugInfo(BSTR* text, int option)
{
    if (mWidgetBase)
        mWidgetBase->GetDebugInfo(text, option);
}

bool ComponentWidgetPassThrough::Create()
{
    return mWidgetBase && mWidgetBase->Create();
}

void ComponentWidgetPassThrough::Initialize()
{
    if (mWidgetBase)
        mWidgetBase->Initialize();
}

void ComponentWidgetPassThrough::Update()
{
    if (mWidgetBase)
        mWidgetBase->Update();
}

void ComponentWidgetPassThrough::Draw(Layout::Graphics::ISpriteBatch* batch)
{
    if (mWidgetBase)
        mWidgetBase->Draw(batch);
}

void ComponentWidgetPassThrough::GetInitialPosition(int* x, int* y, int* width, int* height)
{
    if (mWidgetBase)
        mWidgetBase->GetInitialPosition(x, y, width, height);
}

void ComponentWidgetPassThrough::UpdateLayout()
{
    if (mWidgetBase)
        mWidgetBase->UpdateLayout();
}

void ComponentWidgetPassThrough::OnChildChanged(Layout::IComponentWidget* child)
{
    if (mWidgetBase)
        mWidgetBase->OnChildChanged(child);
}

// Null without a base, not an empty array, so callers have to test the pointer before asking for
// bounds.
SAFEARRAY* ComponentWidgetPassThrough::GetChildren()
{
    return mWidgetBase ? mWidgetBase->GetChildren() : nullptr;
}

bool ComponentWidgetPassThrough::AddChild(Layout::IComponentWidget* child)
{
    return mWidgetBase && mWidgetBase->AddChild(child);
}

int ComponentWidgetPassThrough::GetContentOffsetX()
{
    return mWidgetBase ? mWidgetBase->GetContentOffsetX() : 0;
}

int ComponentWidgetPassThrough::GetContentOffsetY()
{
    return mWidgetBase ? mWidgetBase->GetContentOffsetY() : 0;
}

void ComponentWidgetPassThrough::RequestRedraw()
{
    if (mWidgetBase)
        mWidgetBase->RequestRedraw();
}

bool ComponentWidgetPassThrough::IsReady()
{
    return mWidgetBase && mWidgetBase->IsReady();
}

bool ComponentWidgetPassThrough::SetOption(int option, bool value)
{
    return mWidgetBase && mWidgetBase->SetOption(option, value);
}

// Ignores the results of the Make functions: a base that could not be made stays empty, and the
// matching pass-through methods give their fallback answers.
NonVisualLayoutComponent::NonVisualLayoutComponent(const wchar_t* definition, int definitionNumber)
{
    // Comes before MakeComponentBase, so the record already carries its definition when the base
    // receives it.
    SetDefinition(this, definition, definitionNumber);
    // The object is passed twice, once as the outer component and once as its own data record.
    MakeComponentBase(this, this, mComponentBase);
    MakeListenerBase(this, mListenerBase);
    MakeExtenderBase(this, mExtenderBase);
    // mAttribute is set only if the library offers the function; EvaluateExpression copes with a
    // null expression.
    if (CreateExpressionFn create = GetLayoutLibrary().CreateExpression)
        create(mAttribute.Receive());
}

// Lets go of the three bases made in the constructor; mAttribute is not among them. The component
// base was given this object as outer and record, so it should be released while the object is
// still whole.
void NonVisualLayoutComponent::ReleaseBases()
{
    mComponentBase.Release();
    mListenerBase.Release();
    mExtenderBase.Release();
}
