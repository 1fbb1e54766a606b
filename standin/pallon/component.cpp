/*
 * Implements the components of the layout tree in two forms: a built-in one picked by its tag, and
 * a base that a client's own component delegates to and that shares a record with it.
 * ParseAttributes turns XML attributes into lengths, colors, flags and expressions, which
 * Validate, CreateWidget and the getters then use. Attach supplies the tree node, without which
 * there is no parent and no event gets through. Lengths written as expressions are kept apart and
 * become numbers only in RefreshLiveLengths. Failures mostly go through SetError, which stores a
 * text and returns false.
 */
#include <cwctype>
#include <new>

#include "common/string_util.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

namespace {

// Read in both directions, by KindOfTag and TagOfKind. Kind::Client has no entry because its tag
// is the client's own, so ParseAttributes takes that tag from the element.
const struct {
    const wchar_t* tag;
    Kind kind;
} kKinds[] = {
    {L"Screen", Kind::Screen}, {L"Group", Kind::Group}, {L"Image", Kind::Image}, {L"Text", Kind::Text},
    {L"Button", Kind::Button}, {L"Link", Kind::Link},   {L"Edit", Kind::Edit},   {L"Rect", Kind::Rect},
};

// Reads "120" as 120 units and "50%" as value 50 with percent set. The sign has to come off before
// ParseInt sees the text, and given turns true only once the number was read.
bool ParseLength(const std::wstring& text, Length& out)
{
    std::wstring value = ZestCommon::Trim(text);
    out.percent = !value.empty() && value.back() == L'%';
    if (out.percent)
        value.pop_back();
    if (!ZestCommon::ParseInt(value, out.value))
        return false;
    out.given = true;
    return true;
}

// "AARRGGBB" or "RRGGBB" (opaque), with an optional "#" or "0x".
bool ParseColor(const std::wstring& text, DWORD& out)
{
    std::wstring value = ZestCommon::Trim(text);
    if (!value.empty() && value[0] == L'#')
        value.erase(0, 1);
    else if (value.size() > 2 && value[0] == L'0' && (value[1] == L'x' || value[1] == L'X'))
        value.erase(0, 2);
    // With at most eight digits of four bits each, the shifts below cannot push anything out of
    // the 32 bits.
    if (value.size() != 6 && value.size() != 8)
        return false;
    DWORD color = 0;
    for (wchar_t c : value) {
        int digit = ZestCommon::HexDigitValue(c);
        if (digit < 0)
            return false;
        color = (color << 4) | static_cast<DWORD>(digit);
    }
    // Six digits get full opacity: "#336699" becomes 0xFF336699. Eight digits keep the alpha they
    // state.
    out = value.size() == 6 ? (color | 0xFF000000) : color;
    return true;
}

// The words must match exactly, without trimming or change of case. The codes are the ones that
// GetPositionInitialValuesHelper reads as anchors: 1 centers and 2 aligns to the far edge.
bool ParseAlign(const std::wstring& text, bool horizontal, int& out)
{
    if (text == (horizontal ? L"left" : L"top"))
        out = 0;
    else if (text == L"center")
        out = 1;
    else if (text == (horizontal ? L"right" : L"bottom"))
        out = 2;
    else
        return false;
    return true;
}

// Which attributes each kind reads besides name, position, size, alignment and visibility.
bool KindReads(Kind kind, const std::wstring& name)
{
    bool caption = kind == Kind::Text || kind == Kind::Button || kind == Kind::Link || kind == Kind::Edit;
    if (name == L"text" || name == L"font")
        return caption;
    // Color is the one name in this function that a client's base reads itself.
    if (name == L"color")
        return caption || kind == Kind::Rect || kind == Kind::Client;
    if (name == L"src")
        return kind == Kind::Image || kind == Kind::Button;
    if (name == L"srcHover" || name == L"srcPressed")
        return kind == Kind::Button;
    if (name == L"background")
        return kind == Kind::Screen || kind == Kind::Edit;
    return false;
}

const wchar_t* const kCommon[] = {L"name", L"x", L"y", L"width", L"height", L"halign", L"valign", L"visible"};

}  // namespace

bool KindOfTag(const std::wstring& tag, Kind& kind)
{
    for (const auto& entry : kKinds) {
        if (tag == entry.tag) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

const wchar_t* TagOfKind(Kind kind)
{
    for (const auto& entry : kKinds) {
        if (kind == entry.kind)
            return entry.tag;
    }
    return L"?";
}

// With a parent of 640, "25%" gives 160 and "25" gives 25. A length that was not given yields the
// natural size. The product is widened to 64 bits so that it cannot overflow before the division.
int Length::Resolve(int parent, int natural) const
{
    if (!given)
        return natural;
    return percent ? static_cast<int>(static_cast<long long>(parent) * value / 100) : value;
}

// A screen starts hidden and other kinds start visible, unless the visible attribute says
// otherwise.
ComponentImpl::ComponentImpl(Kind kind, ManagerImpl* manager)
    : mKind(kind), mManager(manager), mVisible(kind != Kind::Screen)
{
    mName = NewBStr(L"");
    try {
        mErrorText = NewBStr(L"");
    } catch (...) {
        SysFreeString(mName);
        throw;
    }
}

ComponentImpl::ComponentImpl(Layout::ILayoutComponent* outer, Layout::LayoutComponentData* record)
    : mKind(Kind::Client), mManager(ParsingManager()), mVisible(true), mOuter(outer), mRecord(record)
{
    // The scope is copied now, as the scope current during the read is put back when its ParseSite
    // ends.
    if (ResourceScopeImpl* scope = ParsingScope())
        scope->Collect(mScope);
    RegisterComponentBase(outer, this);
}

ComponentImpl::~ComponentImpl()
{
    // Other holders may keep the widget alive after this release, so it must first drop its
    // pointer back to this component.
    if (mWidget)
        mWidget->ForgetComponent();
    mWidget.Release();
    if (mRecord) {
        // The outer serves only as a lookup key here and is not called.
        UnregisterComponentBase(mOuter, this);
        // The name is the base's to free; the record's destructor leaves it alone.
        SysFreeString(mRecord->name);
        mRecord->name = nullptr;
    }
    SysFreeString(mName);
    SysFreeString(mErrorText);
}

// Both are kept as plain pointers, so Detach has to run before either of them dies. After it
// GetParent returns null and FireEvent returns false.
void ComponentImpl::Attach(ManagerImpl* manager, Node* node)
{
    mManager = manager;
    mNode = node;
}

void ComponentImpl::Detach()
{
    mManager = nullptr;
    mNode = nullptr;
}

// Mirrors an accepted attribute into the record shared with the outer. Bit i of a group belongs to
// entry i of the name list and of the value array, so these orders must agree: width has index 2
// and sets bit value 4 in positionGroup.
void ComponentImpl::RecordAttribute(const std::wstring& name, BSTR value)
{
    static const wchar_t* const kPosition[] = {L"x", L"y", L"width", L"height", L"halign", L"valign"};
    static const wchar_t* const kAppearance[] = {L"visible", L"color"};
    auto keep = [&](DWORD& group, Layout::IExpression** values, const wchar_t* const* names, int count) {
        for (int i = 0; i < count; ++i) {
            if (name != names[i])
                continue;
            // The bit is set only if there is an expression to fill and it takes the text. The
            // name counts as handled either way, so the second list is not searched for it.
            if (values[i] && values[i]->SetText(value, nullptr))
                group |= 1u << i;
            return true;
        }
        return false;
    };
    if (!keep(mRecord->positionGroup, mRecord->positionValues, kPosition, 6))
        keep(mRecord->appearanceGroup, mRecord->appearanceValues, kAppearance, 2);
}

// The constant false lets a caller store the message and fail in one statement.
bool ComponentImpl::SetError(const std::wstring& text)
{
    ZestCommon::SetBStr(&ErrorField(), text);
    return false;
}

bool ComponentImpl::IsAttributeKnown(BSTR name)
{
    try {
        std::wstring text = ToW(name);
        for (const wchar_t* common : kCommon) {
            if (text == common)
                return true;
        }
        return KindReads(mKind, text);
    } catch (...) {
        return false;
    }
}

bool ComponentImpl::ParseAttributes(Layout::IXMLElement* element)
{
    if (!element)
        return SetError(L"No element");
    try {
        std::wstring tag = mKind == Kind::Client ? ToW(element->GetValue()) : TagOfKind(mKind);
        int count = element->GetAttributeCount();
        for (int i = 0; i < count; ++i) {
            ZestCommon::BStrHolder nameHolder, valueHolder;
            BSTR n = nullptr, v = nullptr;
            bool got = element->GetAttribute(i, &n, &v);
            // Both strings are attached before the result is tested, so the early return frees
            // them as well.
            nameHolder.Attach(n);
            valueHolder.Attach(v);
            if (!got)
                return SetError(L"Unreadable attribute of <" + tag + L">");
            std::wstring name = ToW(n), value = ToW(v);
            // A base asks its outer, whose own attributes it then leaves to the outer.
            if (!(mOuter ? mOuter->IsAttributeKnown(n) : IsAttributeKnown(n)))
                return SetError(L"Unknown attribute '" + name + L"' of <" + tag + L">");
            // The outer knows this name but the base has no use for it, so it is passed over
            // without an error.
            if (mOuter && !IsAttributeKnown(n))
                continue;
            auto invalid = [&]() { return SetError(L"Invalid value '" + value + L"' of attribute '" + name + L"'"); };
            bool ok = true;
            std::wstring reason;
            if (name == L"name") {
                if (!ZestCommon::SetBStr(&NameField(), value))
                    throw std::bad_alloc();
            } else if (int live = LiveIndex(name, value)) {
                // LiveIndex counts from 1 so that 0 can mean no: width yields 3 and goes to
                // mLive[2]. The length is marked as given at once, though its number only arrives
                // with RefreshLiveLengths.
                if (!MakeExpression(value, this, mLive[live - 1], reason))
                    return SetError(L"Invalid value of attribute '" + name + L"': " + reason);
                LengthAt(live - 1).given = true;
            } else if (name == L"x") {
                ok = ParseLength(value, mX);
            } else if (name == L"y") {
                ok = ParseLength(value, mY);
            } else if (name == L"width") {
                // A negative size is refused, while x and y may be negative.
                ok = ParseLength(value, mWidth) && mWidth.value >= 0;
            } else if (name == L"height") {
                ok = ParseLength(value, mHeight) && mHeight.value >= 0;
            } else if (name == L"halign") {
                ok = mHAlignGiven = ParseAlign(value, true, mHAlign);
            } else if (name == L"valign") {
                ok = mVAlignGiven = ParseAlign(value, false, mVAlign);
            } else if (name == L"visible") {
                ok = ZestCommon::ParseBool(value, mVisible);
            } else if (name == L"color") {
                ok = mColorGiven = ParseColor(value, mColor);
            } else if (name == L"background") {
                ok = ParseColor(value, mBackground);
            } else {
                // Only names that KindReads accepts and no branch above handled get this far,
                // which is why the last case needs no test. A name added to KindReads needs a
                // branch or a case of its own, or its value would land in mSrcPressed.
                InterfacePtr<ExpressionImpl>* slot = name == L"text"         ? &mText
                                                     : name == L"font"       ? &mFont
                                                     : name == L"src"        ? &mSrc
                                                     : name == L"srcHover"   ? &mSrcHover
                                                                             : &mSrcPressed;
                if (!MakeExpression(value, this, *slot, reason))
                    return SetError(L"Invalid value of attribute '" + name + L"': " + reason);
            }
            if (!ok)
                return invalid();
            // Reached only with a valid value, so the record never receives a rejected one.
            if (mRecord)
                RecordAttribute(name, v);
        }
        return true;
    } catch (...) {
        return SetError(L"Out of memory");
    }
}

// A leading "@" or "=" marks an expression, and only the four lengths can be live. Width with the
// value "120" returns 0 and goes through ParseLength instead.
int ComponentImpl::LiveIndex(const std::wstring& name, const std::wstring& value)
{
    if (value.empty() || (value[0] != L'@' && value[0] != L'='))
        return 0;
    static const wchar_t* const kNames[] = {L"x", L"y", L"width", L"height"};
    for (int i = 0; i < 4; ++i) {
        if (name == kNames[i])
            return i + 1;
    }
    return 0;
}

// The order has to match kNames in LiveIndex, and the sizes have to stay at 2 and 3, where
// RefreshLiveLengths tests for them.
Length& ComponentImpl::LengthAt(int index)
{
    Length* lengths[] = {&mX, &mY, &mWidth, &mHeight};
    return *lengths[index];
}

// Evaluates the live lengths again and reports whether one of them changed. A failed evaluation or
// a result that is no number keeps the former length and does not stop the others.
bool ComponentImpl::RefreshLiveLengths()
{
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        std::wstring text;
        double number = 0;
        if (!mLive[i] || !mLive[i]->Evaluate(text))
            continue;
        text = ZestCommon::Trim(text);
        Length length;
        length.given = true;
        length.percent = !text.empty() && text.back() == L'%';
        if (length.percent)
            text.pop_back();
        if (!ZestCommon::ParseDouble(text, number))
            continue;
        // The fraction is cut off towards zero: 12.9 becomes 12, and "37.5%" becomes 37 percent.
        length.value = static_cast<int>(number);
        // A computed negative width or height becomes 0, whereas ParseAttributes rejects a
        // negative constant.
        if (i >= 2 && length.value < 0)
            length.value = 0;
        Length& current = LengthAt(i);
        if (current.value != length.value || current.percent != length.percent) {
            current = length;
            changed = true;
        }
    }
    return changed;
}

bool ComponentImpl::Validate()
{
    if ((mKind == Kind::Image) && !mSrc)
        return SetError(L"Missing required attribute 'src'");
    return true;
}

bool ComponentImpl::CreateWidget()
{
    // A client's component makes its own widget, if any.
    if (mKind == Kind::Client)
        return true;
    try {
        // A repeated call keeps the existing widget and only loads its resources again.
        if (!mWidget) {
            InterfacePtr<WidgetImpl> widget(new WidgetImpl(this));
            widget->AddRef();
            mWidget = std::move(widget);
        }
        // Without a manager there is no system or folder to load from, so the widget is made
        // without resources.
        if (mManager)
            mWidget->LoadResources(mManager->System(), mManager->Folder());
        return true;
    } catch (...) {
        return SetError(L"Out of memory");
    }
}

// Evaluates the action's first "value" attribute and stores the result as the component's text.
// The action's type is not looked at, so choosing the right kind of action is up to the caller.
bool ComponentImpl::ExecuteAction(Layout::IAction* action)
{
    if (!action || mKind == Kind::Client)
        return false;
    try {
        for (int i = 0, n = action->GetAttributeCount(); i < n; ++i) {
            ZestCommon::BStrHolder name;
            BSTR b = nullptr;
            InterfacePtr<Layout::IExpression> value;
            bool got = action->GetAttribute(i, &b, value.Receive());
            name.Attach(b);
            if (!got || ToW(b) != L"value")
                continue;
            BSTR text = nullptr;
            if (!value->EvaluateString(&text))
                return SetError(L"Invalid value: " + ToW(value->GetErrorText()));
            ZestCommon::BStrHolder held;
            held.Attach(text);
            SetValueText(text);
            return true;
        }
        return SetError(L"Missing required attribute 'value'");
    } catch (...) {
        return SetError(L"Out of memory");
    }
}

bool ComponentImpl::SupportsActionType(int type, int /*detail*/)
{
    // The base claims nothing for a client's component; its outer has to answer for itself.
    if (mKind == Kind::Client)
        return false;
    return type == Layout::ACTION_Show || type == Layout::ACTION_Hide || type == Layout::ACTION_FireEvent ||
           type == Layout::ACTION_SetValue;
}

Layout::IComponentWidget* ComponentImpl::GetWidget()
{
    return mWidget.Get();
}

// Returns null for kinds without a caption, otherwise a new string that the caller frees. The text
// expression is evaluated again on each call, until SetValueText puts a fixed value in its place.
BSTR ComponentImpl::GetValueText()
{
    if (mKind != Kind::Text && mKind != Kind::Button && mKind != Kind::Link && mKind != Kind::Edit)
        return nullptr;
    try {
        if (!mValueOverride && mText) {
            // Evaluated into a local, so a failed evaluation leaves the last good value in mValue
            // to be returned.
            std::wstring value;
            if (mText->Evaluate(value))
                mValue = value;
        }
    } catch (...) {
    }
    return SysAllocStringLen(mValue.data(), static_cast<UINT>(mValue.size()));
}

void ComponentImpl::SetValueText(BSTR text)
{
    try {
        mValue = ToW(text);
        // From here on GetValueText no longer evaluates mText, so the expression cannot overwrite
        // the value that was set.
        mValueOverride = true;
    } catch (...) {
    }
}

// The pointer is not counted for the caller. It is null at the top of the tree and while the
// component has no node.
Layout::ILayoutComponent* ComponentImpl::GetParent()
{
    return mNode && mNode->parent ? mNode->parent->component.Get() : nullptr;
}

// Writes only what was given and adds to the flags already there, so the caller has to clear the
// structure first, as GetPositionInitialValuesHelper does. For x="25%" both POSITION_X and
// POSITION_XPercent are set and x is 25.
bool ComponentImpl::GetPositionAttributes(Layout::PositionAttributes* out)
{
    if (!out)
        return false;
    using namespace Layout;
    if (mX.given) {
        out->flags |= POSITION_X | (mX.percent ? static_cast<DWORD>(POSITION_XPercent) : 0u);
        out->x = mX.value;
    }
    if (mY.given) {
        out->flags |= POSITION_Y | (mY.percent ? static_cast<DWORD>(POSITION_YPercent) : 0u);
        out->y = mY.value;
    }
    if (mWidth.given) {
        out->flags |= POSITION_Width | (mWidth.percent ? static_cast<DWORD>(POSITION_WidthPercent) : 0u);
        out->width = mWidth.value;
    }
    if (mHeight.given) {
        out->flags |= POSITION_Height | (mHeight.percent ? static_cast<DWORD>(POSITION_HeightPercent) : 0u);
        out->height = mHeight.value;
    }
    if (mHAlignGiven) {
        out->flags |= POSITION_HAnchor;
        out->hAnchor = mHAlign;
    }
    if (mVAlignGiven) {
        out->flags |= POSITION_VAnchor;
        out->vAnchor = mVAlign;
    }
    return true;
}

Layout::ILayoutComponentManager* ComponentImpl::GetManager()
{
    return mManager;
}

bool ComponentImpl::GetString(BSTR name, BSTR* value)
{
    // The tables of the scope the component was read in (a Ref's content strings).
    for (const auto& table : mScope.tables) {
        // The first table that has the name wins, and Collect put those of the nearest scope in
        // front.
        if (table->GetString(name, value))
            return true;
    }
    return false;
}

Layout::IResourceFolderEnumerator* ComponentImpl::GetResourceFolders()
{
    try {
        // The search order is the scope's folders, nearest scope first, then the manager's folder
        // and last an empty entry. The list is a copy, so later scope changes do not affect a
        // running enumeration.
        std::vector<std::wstring> folders = mScope.folders;
        if (mManager)
            folders.push_back(mManager->Folder());
        folders.push_back(L"");
        auto* enumerator = new FolderEnumeratorImpl(std::move(folders));
        enumerator->AddRef();
        return enumerator;
    } catch (...) {
        return nullptr;
    }
}

bool ComponentImpl::GetColor(DWORD* argb)
{
    if (!argb || !mColorGiven)
        return false;
    *argb = mColor;
    return true;
}

void ComponentImpl::SetResourceScope(Layout::IResourceScope* scope)
{
    try {
        // The new snapshot is built aside and moved in at the end, so an exception leaves the old
        // one in place. A null scope, or one that does not answer to the IID, results in an empty
        // snapshot.
        ScopeSnapshot snapshot;
        InterfacePtr<Layout::IResourceScope> own;
        if (scope && SUCCEEDED(scope->QueryInterface(IID_PallonScope, reinterpret_cast<void**>(own.Receive()))) && own)
            static_cast<ResourceScopeImpl*>(own.Get())->Collect(snapshot);
        mScope = std::move(snapshot);
    } catch (...) {
    }
}

bool ComponentImpl::FireEvent(int code, BSTR name)
{
    try {
        // Events need both the manager and the node, so one fired before Attach or after Detach is
        // dropped with false.
        return mManager && mNode && mManager->Fire(mNode, code, ToW(name));
    } catch (...) {
        return false;
    }
}

}  // namespace Pallon
