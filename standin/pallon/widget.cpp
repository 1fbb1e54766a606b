/*
 * Places, draws and answers questions about the widget of one component. A widget either serves a
 * built-in component directly or acts as the base of a client's widget, its outer, and then finds
 * its component in Create. No child list is kept: parents and children are looked up through the
 * component's Node. LoadResources fetches images and the font, DoLayout uses them to set position
 * and size, and GetRect, Contains and Draw work from that result, so they need to run in that
 * order.
 */
#include "common/file_util.h"
#include "common/string_util.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

WidgetImpl::WidgetImpl(ComponentImpl* component) : mComponent(component) {}

// mComponent stays null until Create finds it through the outer; until then SetValue and DoLayout
// do nothing. The destructor undoes the registration.
WidgetImpl::WidgetImpl(Layout::IComponentWidget* outer) : mComponent(nullptr), mOuter(outer)
{
    RegisterWidgetBase(outer, this);
}

WidgetImpl::~WidgetImpl()
{
    if (mOuter)
        UnregisterWidgetBase(mOuter, this);
}

bool WidgetImpl::Create()
{
    if (!mOuter)
        return true;
    // The outer's component must be a client component with a base of ours: the base finds its
    // place in the tree through it.
    mClientComponent = mOuter->GetComponent();
    mComponent = BaseOfComponent(mClientComponent);
    if (mComponent)
        mVisible = mComponent->InitiallyVisible();
    return mComponent != nullptr;
}

Layout::ILayoutComponent* WidgetImpl::GetComponent()
{
    return mOuter ? mClientComponent : mComponent;
}

bool WidgetImpl::SetOption(int option, bool value)
{
    if (option == Layout::WIDGET_OPTION_HitTest)
        mHitTest = value;
    else if (option == Layout::WIDGET_OPTION_DrawsNothing)
        mDrawsNothing = value;
    else if (option == Layout::WIDGET_OPTION_RedrawsOnRequest)
        mRedrawsOnRequest = value;
    else
        return false;
    return true;
}

// The caller owns the array and must destroy it; it holds its own reference to each child. Null
// means no children as well as failure.
SAFEARRAY* WidgetImpl::GetChildren()
{
    int count = GetChildCount();
    if (count <= 0)
        return nullptr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(count));
    if (!array)
        return nullptr;
    for (LONG i = 0; i < count; ++i) {
        IUnknown* child = GetChild(i);
        if (FAILED(SafeArrayPutElement(array, &i, child))) {
            SafeArrayDestroy(array);
            return nullptr;
        }
    }
    return array;
}

bool WidgetImpl::AddChild(Layout::IComponentWidget* child)
{
    // The tree of widgets follows the tree of components: only confirm the place.
    Node* node = mComponent ? mComponent->GetNode() : nullptr;
    ManagerImpl* manager = mComponent ? ManagerOf(mComponent->GetManager()) : nullptr;
    if (!child || !node || !manager)
        return false;
    Node* childNode = manager->NodeOf(child->GetComponent());
    return childNode && childNode->parent == node;
}

void WidgetImpl::SetVisible(bool visible)
{
    if (visible == mVisible)
        return;
    // Stored before the event fires, so a handler that sets the same visibility again returns at
    // the check above instead of looping.
    mVisible = visible;
    if (!mComponent)
        return;
    try {
        // The text is refreshed before OnShow fires, so its handlers see the current value.
        if (visible)
            RefreshText();
        mComponent->FireEvent(visible ? Layout::EVENT_OnShow : Layout::EVENT_OnHide, nullptr);
        if (Layout::IComponentWidget* parent = GetParentWidget())
            parent->OnChildChanged(Self());
    } catch (...) {
    }
}

void WidgetImpl::GetTypeId(GUID* id)
{
    if (!id)
        return;
    // Kinds without a case of their own, such as Screen, Group and Rect, count as panels, as does
    // a widget with no component.
    switch (mComponent ? mComponent->GetKind() : Kind::Group) {
    case Kind::Button:
        *id = Layout::WIDGET_Button;
        break;
    case Kind::Link:
        *id = Layout::WIDGET_Link;
        break;
    case Kind::Edit:
        *id = Layout::WIDGET_Edit;
        break;
    case Kind::Image:
        *id = Layout::WIDGET_Image;
        break;
    case Kind::Text:
        *id = Layout::WIDGET_Text;
        break;
    default:
        *id = Layout::WIDGET_Panel;
        break;
    }
}

void WidgetImpl::GetPosition(int* x, int* y)
{
    if (x)
        *x = mX;
    if (y)
        *y = mY;
}

void WidgetImpl::SetPosition(int x, int y)
{
    mX = x;
    mY = y;
    // From now on DoLayout keeps this position and only updates the size.
    mPlaced = true;
}

// mX and mY are relative to the parent widget, so absolute coordinates come from walking up to the
// root. With a parent at 100,50 and an own position of 10,5 the result is 110,55. Each pointer may
// be null, which ParentSize and Contains use to ask for only half of the values.
void WidgetImpl::GetRect(int* x, int* y, int* width, int* height)
{
    int px = 0, py = 0;
    if (Layout::IComponentWidget* parent = GetParentWidget())
        parent->GetRect(&px, &py, nullptr, nullptr);
    if (x)
        *x = px + mX;
    if (y)
        *y = py + mY;
    if (width)
        *width = mW;
    if (height)
        *height = mH;
}

bool WidgetImpl::SetValue(BSTR text)
{
    if (!mComponent)
        return false;
    mComponent->SetValueText(text);
    return true;
}

Layout::IComponentWidget* WidgetImpl::GetParentWidget()
{
    // A client component without a widget is skipped: its children sit in the nearest widget above.
    Node* node = mComponent ? mComponent->GetNode() : nullptr;
    for (Node* up = node ? node->parent : nullptr; up; up = up->parent) {
        if (Layout::IComponentWidget* widget = up->Widget())
            return widget;
    }
    return nullptr;
}

int WidgetImpl::GetChildCount()
{
    Node* node = mComponent ? mComponent->GetNode() : nullptr;
    int count = 0;
    if (node) {
        for (const auto& child : node->children)
            count += child->Widget() != nullptr;
    }
    return count;
}

Layout::IComponentWidget* WidgetImpl::GetChild(int index)
{
    Node* node = mComponent ? mComponent->GetNode() : nullptr;
    if (!node || index < 0)
        return nullptr;
    for (const auto& child : node->children) {
        Layout::IComponentWidget* widget = child->Widget();
        // index goes down only at children that have a widget. For children A without one, B and
        // C, index 0 gives B and index 1 gives C, which matches GetChildCount's 2.
        if (widget && index-- == 0)
            return widget;
    }
    return nullptr;
}

void WidgetImpl::Relayout()
{
    try {
        DoLayout();
    } catch (...) {
    }
}

void WidgetImpl::ParentSize(int& width, int& height)
{
    width = height = 0;
    if (Layout::IComponentWidget* parent = GetParentWidget())
        parent->GetRect(nullptr, nullptr, &width, &height);
    else if (Layout::ILayoutComponentManager* manager = mComponent ? mComponent->GetManager() : nullptr)
        manager->GetSize(&width, &height);
}

void WidgetImpl::LayOutChildren()
{
    // One walk of the child list: looking each child up by index is quadratic in wide screens.
    Node* node = mComponent ? mComponent->GetNode() : nullptr;
    if (!node)
        return;
    for (const auto& child : node->children) {
        if (Layout::IComponentWidget* widget = child->Widget())
            widget->Relayout();
    }
}

void WidgetImpl::GetInitialPosition(int* x, int* y, int* width, int* height)
{
    int px = 0, py = 0, w = 0, h = 0;
    if (mComponent) {
        int pw = 0, ph = 0;
        ParentSize(pw, ph);
        ComponentImpl& c = *mComponent;
        // Natural size: an image's, a caption's, else the parent's.
        int nw = pw, nh = ph;
        // An image outranks the caption. An Edit is left out of the caption case, so without an
        // image its natural size stays the parent's and does not follow what is typed.
        if (mImage) {
            nw = mImage->GetWidth();
            nh = mImage->GetHeight();
        } else if (mFontObject && c.GetKind() != Kind::Edit) {
            ZestCommon::BStrHolder caption(c.mValue);
            nw = mFontObject->StringWidth(caption);
            nh = mFontObject->GetHeight();
        }
        w = c.mWidth.Resolve(pw, nw);
        h = c.mHeight.Resolve(ph, nh);
        // For a parent width of 800, w of 200 and a resolved x of 10: unaligned gives 10, mHAlign
        // 1 gives 10 + 300 = 310, and mHAlign 2 gives 800 - 200 - 10 = 590, so there a positive x
        // moves away from the right edge. Vertical alignment works the same way.
        px = c.mX.Resolve(pw, 0);
        py = c.mY.Resolve(ph, 0);
        // An aligned component's x and y are offsets from where the alignment puts it.
        if (c.mHAlign == 1)
            px += (pw - w) / 2;
        else if (c.mHAlign == 2)
            px = pw - w - px;
        if (c.mVAlign == 1)
            py += (ph - h) / 2;
        else if (c.mVAlign == 2)
            py = ph - h - py;
    }
    if (x)
        *x = px;
    if (y)
        *y = py;
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void WidgetImpl::DoLayout()
{
    if (!mComponent)
        return;
    ComponentImpl& c = *mComponent;
    if (c.mText && !c.mValueOverride) {
        std::wstring caption;
        // A failed evaluation keeps the old caption, unlike RefreshText, which clears it. The
        // caption has to be current here because its width can set the widget's natural size.
        if (c.mText->Evaluate(caption))
            c.mValue = caption;
    }
    c.RefreshLiveLengths();
    // A client's widget may size itself to its children: they are placed first.
    if (mOuter)
        LayOutChildren();
    int x = mX, y = mY, w = 0, h = 0;
    // Asked through Self() so that a client's own widget can answer. Until this returns, mW and mH
    // still hold the previous layout's size.
    Self()->GetInitialPosition(&x, &y, &w, &h);
    mW = w;
    mH = h;
    if (!mPlaced) {
        mX = x;
        mY = y;
    }
    // Children resolve their lengths against this widget's size, so they are laid out after mW and
    // mH are set. With an outer this is their second pass, since the first one used the old size.
    LayOutChildren();
}

void WidgetImpl::GetDebugInfo(BSTR* text, int /*option*/)
{
    if (!text)
        return;
    try {
        int x = 0, y = 0;
        GetRect(&x, &y, nullptr, nullptr);
        std::wstring info = ZestCommon::Format(L"<%ls:%ls rect=%d,%d,%d,%d visible=%d>",
                                               mComponent ? TagOfKind(mComponent->GetKind()) : L"?",
                                               mComponent ? ToW(mComponent->GetName()).c_str() : L"", x, y, mW,
                                               mH, mVisible ? 1 : 0);
        ZestCommon::SetBStr(text, info);
    } catch (...) {
    }
}

void WidgetImpl::LoadResources(SystemImpl* system, const std::wstring& folder)
{
    if (!mComponent || !system)
        return;
    ComponentImpl& c = *mComponent;
    auto load = [&](ExpressionImpl* source, InterfacePtr<Layout::Graphics::ITexture>& into) {
        // Released first, so a source that is absent or fails to load leaves no image instead of
        // the old one.
        into.Release();
        if (!source)
            return;
        std::wstring path;
        if (!source->Evaluate(path)) {
            system->Log(L"Image of '" + ToW(c.GetName()) + L"': " + source->Error());
            return;
        }
        if (Layout::Graphics::IImageLoader* loader = system->ImageLoader()) {
            // Inside a Ref the content's folders come first.
            for (const std::wstring& folder : c.Scope().folders) {
                // Folders are tried in order and the first that loads wins; the path as written is
                // the last resort. Two folders mean up to three attempts.
                ZestCommon::BStrHolder name(ZestCommon::ResolveRelativePath(path, folder));
                into.Attach(loader->LoadTexture(name));
                if (into)
                    return;
            }
            ZestCommon::BStrHolder name(path);
            into.Attach(loader->LoadTexture(name));
        }
        if (!into)
            system->Log(L"Unable to load image '" + path + L"'");
    };
    load(c.mSrc.Get(), mImage);
    load(c.mSrcHover.Get(), mImageHover);
    load(c.mSrcPressed.Get(), mImagePressed);
    mFontObject.Release();
    if (c.mFont) {
        std::wstring name;
        if (!c.mFont->Evaluate(name)) {
            system->Log(L"Font of '" + ToW(c.GetName()) + L"': " + c.mFont->Error());
        } else if (Layout::Graphics::IFontLoader* loader = system->FontLoader()) {
            ZestCommon::BStrHolder folderText(folder), fontName(name);
            mFontObject.Attach(loader->LoadFont(folderText, fontName));
        }
        if (!mFontObject)
            system->Log(L"Unable to load font '" + name + L"'");
    }
}

void WidgetImpl::RefreshText()
{
    if (!mComponent || !mComponent->mText || mComponent->mValueOverride)
        return;
    ComponentImpl& c = *mComponent;
    std::wstring value;
    if (c.mText->Evaluate(value)) {
        c.mValue = value;
    } else {
        c.mValue.clear();
        if (ManagerImpl* manager = ManagerOf(c.GetManager()))
            manager->System()->Log(L"Text of '" + ToW(c.GetName()) + L"': " + c.mText->Error());
    }
    // An edit keeps what the player types from here on.
    if (c.GetKind() == Kind::Edit)
        c.mValueOverride = true;
}

void WidgetImpl::RefreshLiveText()
{
    if (!mComponent || !mComponent->mText || mComponent->mValueOverride || !mComponent->mText->IsLive())
        return;
    std::wstring value;
    // A failure keeps the last good value and is not logged, unlike in RefreshText.
    if (mComponent->mText->Evaluate(value))
        mComponent->mValue = value;
}

bool WidgetImpl::TakesInput() const
{
    Kind kind = mComponent ? mComponent->GetKind() : Kind::Group;
    return kind == Kind::Button || kind == Kind::Link || kind == Kind::Edit;
}

bool WidgetImpl::Contains(int x, int y)
{
    int left = 0, top = 0;
    GetRect(&left, &top, nullptr, nullptr);
    // Left and top edges are inside, right and bottom outside: with left 10 and mW 20, x from 10
    // to 29 hits and 30 does not. Two widgets side by side therefore do not both claim the shared
    // edge, and an empty one contains nothing.
    return x >= left && y >= top && x < left + mW && y < top + mH;
}

void WidgetImpl::HashDrawState(uint64_t& hash)
{
    int x = 0, y = 0;
    GetRect(&x, &y, nullptr, nullptr);
    // The cast to uint32_t keeps a negative coordinate in its own half. With y = -1 the low half
    // becomes 0xFFFFFFFF; widened directly it would set the high bits too and wipe out x.
    HashDrawWord(hash, (uint64_t(uint32_t(x)) << 32) | uint32_t(y));
    HashDrawWord(hash, (uint64_t(uint32_t(mW)) << 32) | uint32_t(mH));
    HashDrawWord(hash, (mHover ? 1u : 0u) | (mPressed ? 2u : 0u));
    if (!mComponent)
        return;
    const ComponentImpl& c = *mComponent;
    HashDrawWord(hash, (uint64_t(c.mColor) << 32) | c.mBackground);
    HashDrawWord(hash, c.mValue.size());
    for (wchar_t ch : c.mValue)
        HashDrawWord(hash, static_cast<uint16_t>(ch));
}

// Draws this widget alone; walking the children and testing mVisible are left to the caller.
void WidgetImpl::Draw(Layout::Graphics::ISpriteBatch* batch)
{
    // A widget base draws nothing: its outer draws what it shows.
    if (!mComponent || mOuter || !batch)
        return;
    ComponentImpl& c = *mComponent;
    int x = 0, y = 0;
    GetRect(&x, &y, nullptr, nullptr);
    Layout::Graphics::Rect rect = {x, y, x + mW, y + mH};
    auto fill = [&](DWORD color) {
        // A zero top byte counts as fully transparent, so 0x00FFFFFF fills nothing.
        if ((color >> 24) == 0)
            return;
        batch->SetColor(color);
        batch->FillRect(&rect);
    };
    auto text = [&](bool centred) {
        if (!mFontObject || c.mValue.empty())
            return;
        ZestCommon::BStrHolder caption(c.mValue);
        // The font draws on its baseline; the component's box holds the whole line.
        int tx = x, ty = y + mFontObject->GetAscent();
        if (centred) {
            tx += (mW - mFontObject->StringWidth(caption)) / 2;
            ty += (mH - mFontObject->GetHeight()) / 2;
        }
        batch->SetColor(c.mColor);
        batch->DrawString(caption, mFontObject.Get(), tx, ty);
    };
    // An image at its own size goes through the batch's region copy, not a stretch.
    auto image = [&](Layout::Graphics::ITexture* texture) {
        if (texture->GetWidth() == mW && texture->GetHeight() == mH) {
            const Layout::Graphics::Rect own = {0, 0, mW, mH};
            batch->DrawImage(texture, &own, &rect);
        } else {
            batch->DrawImage(texture, nullptr, &rect);
        }
    };
    switch (c.GetKind()) {
    case Kind::Screen:
        fill(c.mBackground);
        break;
    case Kind::Group:
        break;
    case Kind::Image:
        if (mImage)
            image(mImage.Get());
        break;
    case Kind::Button: {
        Layout::Graphics::ITexture* face = mImage.Get();
        // A pressed button without a pressed image falls back to the hover image, then to the
        // normal one. With none of them only the caption is drawn.
        if (mPressed && mImagePressed)
            face = mImagePressed.Get();
        else if ((mHover || mPressed) && mImageHover)
            face = mImageHover.Get();
        if (face)
            image(face);
        text(true);
        break;
    }
    case Kind::Text:
    case Kind::Link:
        text(false);
        break;
    case Kind::Edit:
        fill(c.mBackground);
        text(false);
        break;
    case Kind::Rect:
        // A Rect fills with mColor, which is the text colour in other kinds; Screen and Edit fill
        // with mBackground.
        fill(c.mColor);
        break;
    case Kind::Client:
        break;
    }
}

}  // namespace Pallon
