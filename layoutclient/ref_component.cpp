/*
 * Reads a piece of promotional content into a layout and sizes, places and counts the panel that
 * shows it. The component evaluates its content id, asks the content database for a layout file
 * and hands the parser a stream of that file, or of the tag's own body when there is no listing.
 * The scope has to be set before the body stream, because string table and folders are added to it
 * then and taken out again when the body ends. The widget works from the component's position
 * attributes and its children's rectangles, and evaluates the id again for each show.
 */
#include "layoutclient/ref_component.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <set>

#include "common/file_util.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "common/xml_parser.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/screen_frame_window.h"
#include "layoutclient/xml_element_stream.h"
#include "wrapper/content_database.h"
#include "wrapper/wrapper_app.h"

namespace {

// Null without an app or before it has a database, so callers test the result.
ContentDatabase* Database()
{
    WrapperApp* app = WrapperApp::GetInstance();
    return app ? app->GetContentDatabase() : nullptr;
}

// The presets are in place before the component is asked and are also what a null component
// yields. All flags are then zero, so such a position counts as having no x, y, width or height.
Layout::PositionAttributes PositionOf(Layout::ILayoutComponent* component)
{
    Layout::PositionAttributes position = {};
    position.vAnchor = 9;
    position.extra[0] = 1;
    if (component)
        component->GetPositionAttributes(&position);
    return position;
}

// The listings being read, by package reference: a listing that leads back to one of them would
// be read again and again until the open files run out.
std::set<std::wstring>& ListingsBeingRead()
{
    static std::set<std::wstring> listings;
    return listings;
}

}  // namespace

bool ClientLayoutParserExtender::CreateRefComponent(Layout::IXMLElement* element, IUnknown** component, BSTR* error,
                                                    const wchar_t* definition, int definitionNumber)
{
    return Make<RefComponent>(L"Error parsing 'Ref' component", element, component, error, definition,
                              definitionNumber);
}

// --- contexts --------------------------------------------------------------------------------
RefComponentParserContext::RefComponentParserContext(RefComponent* owner, Layout::IXMLElementStream* stream, int kind,
                                                     int depth)
    : mOwner(owner), mKind(kind), mDepth(depth)
{
    (void)mOwner;
    mStream.Set(stream);
}

ParserContextIteratorImpl::ParserContextIteratorImpl(RefComponent* owner) : mOwner(owner)
{
    // The counted pointer keeps the component alive, while the plain one beside it gives access to
    // Contexts(), which the interface does not offer.
    mOwnerHeld.Set(owner);
}

Layout::IManifestParserContext* ParserContextIteratorImpl::GetCurrent()
{
    // The list is looked up afresh on each call, since it can grow or be cleared while the
    // iterator lives. After EndTagBody it is empty and the result is null.
    const auto& contexts = mOwner->Contexts();
    return mPosition < contexts.size() ? contexts[mPosition].Get() : nullptr;
}

// Stops one past the last context. With two contexts the first call moves from 0 to 1 and returns
// true, the second moves to 2 and returns false, and later calls stay at 2.
bool ParserContextIteratorImpl::MoveNext()
{
    size_t count = mOwner->Contexts().size();
    if (mPosition < count)
        ++mPosition;
    return mPosition < count;
}

bool ParserContextIteratorImpl::MovePrevious()
{
    if (mPosition > 0)
        --mPosition;
    return true;
}

// --- the component ------------------------------------------------------------------------------
RefComponent::RefComponent(const wchar_t* definition, int definitionNumber)
{
    // The base objects get this component as their owner, and the pass-through classes forward to
    // them. The expression made at the end is empty until ParseAttributes fills it, and stays null
    // if the library table has no function for it.
    SetDefinition(this, definition, definitionNumber);
    MakeComponentBase(this, this, mComponentBase);
    MakeContainerBase(this, mContainerBase);
    MakeListenerBase(this, mListenerBase);
    MakeExtenderBase(this, mExtenderBase);
    if (CreateExpressionFn create = GetLayoutLibrary().CreateExpression)
        create(mContentId.Receive());
}

// A Ref can be destroyed before EndTagBody, for instance after a failed parse. Its listing must
// leave the shared set here too, or later Refs to the same content would be refused as referring
// to themselves.
RefComponent::~RefComponent()
{
    if (!mListingBeingRead.empty())
        ListingsBeingRead().erase(mListingBeingRead);
    mComponentBase.Release();
    mContainerBase.Release();
    mListenerBase.Release();
    mExtenderBase.Release();
    mContentId.Release();
    // Someone else may still hold the widget after the release below, so its uncounted pointer
    // back to this component is cleared first.
    if (mWidget)
        mWidget->ForgetComponent();
    mWidget.Release();
    SysFreeString(mContentIdText);
    mScope.Release();
    mStringTable.Release();
    mContexts.clear();
    mSearchFolders.clear();
}

// The contentID is only stored as an expression here. It is evaluated when the body is read and
// again for each show, so its value may differ between the two.
bool RefComponent::ParseAttributes(Layout::IXMLElement* element)
{
    if (!LayoutComponentPassThrough::ParseAttributes(element))
        return false;
    GetRequiredAttributeHelperFn required = GetLayoutLibrary().GetRequiredAttributeHelper;
    ZestCommon::BStrHolder key(L"contentID");
    return required && required(this, this, element, key, mContentId.Get(), nullptr, 0);
}

bool RefComponent::IsAttributeKnown(BSTR attribute)
{
    return ZestCommon::BStrToWString(attribute) == L"contentID" || LayoutComponentPassThrough::IsAttributeKnown(attribute);
}

// A second call keeps the existing widget and reports success. Exceptions from the allocation are
// turned into false, since they must not cross the interface into the library.
bool RefComponent::CreateWidget()
{
    if (mWidget)
        return true;
    RefComponentWidget* made = nullptr;
    try {
        made = new RefComponentWidget(this);
    } catch (...) {
        return false;
    }
    return AdoptComponentWidget(GetParent(), made, mWidget);
}

Layout::IComponentWidget* RefComponent::GetWidget()
{
    return mWidget.Get();
}

// A failed evaluation also clears the stored text, so an id from an earlier call does not linger
// there.
std::wstring RefComponent::EvaluateContentId()
{
    std::wstring id;
    if (!EvaluateExpression(mContentId.Get(), id))
        id.clear();
    ZestCommon::SetBStr(&mContentIdText, id);
    return id;
}

// The result is false in every case, so callers can report and leave in one statement. A null
// error pointer just drops the text.
bool RefComponent::Fail(BSTR* error, const std::wstring& text)
{
    if (error)
        ZestCommon::SetBStr(error, text);
    return false;
}

// Chooses what the parser reads as the body. The database has three answers: failure, which ends
// the parse with its error; success with an empty path, which means the tag's own body; and
// success with a path, which means that file. SetBodyScope should have run before, because without
// a scope neither the string table nor the search folders are added.
bool RefComponent::SetTagBodyStream(Layout::IXMLElementStream* stream, BSTR* error)
{
    try {
        if (!ClientUIHandler::Current())
            return Fail(error, L"Internal error: ClientUIHandler is NULL in RefComponent::SetTagBodyStream");
        ContentDatabase* database = Database();
        if (!stream || !database)
            return Fail(error, L"Internal error: no content database in RefComponent::SetTagBodyStream");
        std::wstring id, reason;
        if (!EvaluateExpression(mContentId.Get(), id, &reason))
            return Fail(error, reason);
        ZestCommon::SetBStr(&mContentIdText, id);

        std::wstring path;
        // Opened on the bytes its signature check read: the file cannot change in between.
        std::unique_ptr<ZestCommon::XMLParser> parser(new ZestCommon::XMLParser());
        if (!database->OpenLayoutManifest(path, *parser, id))
            return Fail(error, database->GetError());

        if (path.empty()) {
            // No valid listing: the tag's own body, which an empty tag gives as its end alone.
            ZestCommon::InterfacePtr<Layout::IXMLElementStream> body;
            body.Set(stream);
            ZestCommon::InterfacePtr<Layout::IXMLElement> peeked;
            if (!stream->Peek(peeked.Receive()) || !peeked) {
                // The parser still needs to see the tag close, so a stream holding nothing but the
                // end of Ref stands in for the empty body. It carries the original file name and
                // line, so that messages point to the right place.
                ZestCommon::InterfacePtr<XMLElementContainerStreamImpl> replacement(
                    new XMLElementContainerStreamImpl(stream->GetFileName()));
                replacement->AddRef();
                ZestCommon::XMLElement end;
                end.mType = ZestCommon::XMLElement::TYPE_END;
                end.mValue = L"Ref";
                ZestCommon::InterfacePtr<XMLElementImpl> element(new XMLElementImpl(replacement.Get(), end));
                element->AddRef();
                replacement->AppendElement(stream->GetLine(), element.Get());
                body.Set(replacement.Get());
            }
            // The depth starts at 1 because this stream is already inside the opened Ref tag. The
            // file stream further down starts at 0, outside any element.
            ZestCommon::InterfacePtr<RefComponentParserContext> context(
                new RefComponentParserContext(this, body.Get(), Layout::PARSER_CONTEXT_Body, 1));
            context->AddRef();
            mContexts.push_back(context);
            return true;
        }

        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            return Fail(error, L"File does not exist: '" + path + L"'");
        // Upper case makes promo.main and Promo.Main the same entry. If A's file holds a Ref to B
        // and B's file one to A, the inner A is refused, because the outer A stays in the set
        // until its EndTagBody. Two Refs to A side by side are fine, as the first has ended by
        // then.
        const std::wstring listing = ZestCommon::ToUpper(id);
        if (ListingsBeingRead().count(listing))
            return Fail(error, L"Content '" + id + L"' refers to itself: '" + path + L"'");
        // Set only after the check has passed. A refused Ref keeps this empty, and so does not
        // erase the entry of the outer Ref that is still reading.
        mListingBeingRead = listing;
        ListingsBeingRead().insert(listing);
        Layout::IPropertyContainer* table = nullptr;
        if (!database->GetStringTable(table, id))
            return Fail(error, database->GetError());
        if (table) {
            mStringTable.Set(table);
            // Kept only if the scope accepted it, so EndTagBody removes nothing that was not
            // added.
            if (!mScope || !mScope->AddStringTable(table))
                mStringTable.Release();
        }
        // The list is remembered so that EndTagBody can take out exactly the folders added here.
        mSearchFolders.clear();
        database->GetSearchPaths(id, mSearchFolders);
        if (mScope) {
            for (const std::wstring& folder : mSearchFolders)
                mScope->AddSearchFolder(ZestCommon::BStrHolder(folder));
        }
        // Whether the file opened shows in the stream's error state: the parse then fails.
        auto* stream = new XMLParserElementStreamImpl(parser.get());
        // Let go only after the stream has been built around the parser. If that allocation
        // throws, the unique_ptr still deletes it.
        parser.release();
        ZestCommon::InterfacePtr<XMLParserElementStreamImpl> file(stream);
        file->AddRef();
        ZestCommon::InterfacePtr<RefComponentParserContext> context(
            new RefComponentParserContext(this, file.Get(), Layout::PARSER_CONTEXT_Body, 0));
        context->AddRef();
        mContexts.push_back(context);
        return true;
    } catch (...) {
        return Fail(error, L"Out of memory");
    }
}

Layout::IManifestParserContextIterator* RefComponent::PushParserContext(Layout::IManifestParserContext* context)
{
    if (!context)
        return nullptr;
    try {
        ZestCommon::InterfacePtr<RefComponentParserContext> made(new RefComponentParserContext(
            this, context->GetElementStream(), Layout::PARSER_CONTEXT_Enclosing, 1));
        made->AddRef();
        // The enclosing context goes in front and SetTagBodyStream appends the body at the back,
        // so the order is enclosing, then body, whichever call comes first. A new iterator starts
        // at the enclosing one, and one MoveNext leads to the body.
        mContexts.insert(mContexts.begin(), made);
        auto* iterator = new ParserContextIteratorImpl(this);
        // This reference belongs to the caller, who has to release the iterator.
        iterator->AddRef();
        return iterator;
    } catch (...) {
        return nullptr;
    }
}

// Undoes what SetTagBodyStream added to the scope. Each step copes with having nothing to undo, so
// the call also suits a Ref that read its own body or failed halfway.
void RefComponent::EndTagBody()
{
    if (!mListingBeingRead.empty()) {
        ListingsBeingRead().erase(mListingBeingRead);
        mListingBeingRead.clear();
    }
    if (mScope) {
        for (const std::wstring& folder : mSearchFolders)
            mScope->RemoveSearchFolder(ZestCommon::BStrHolder(folder));
    }
    mSearchFolders.clear();
    if (mStringTable) {
        if (mScope)
            mScope->RemoveStringTable(mStringTable.Get());
        mStringTable.Release();
    }
    mContexts.clear();
    // Released last, because the removals above still need it.
    mScope.Release();
}

void RefComponent::SetBodyScope(Layout::IResourceScope* scope)
{
    mScope.Set(scope);
}

// --- the widget ------------------------------------------------------------------------------------
RefComponentWidget::RefComponentWidget(RefComponent* component) : mComponent(component)
{
    MakeWidgetBase(this);
    // A panel of content: its own area takes no clicks, its children do.
    if (mWidgetBase) {
        mWidgetBase->SetOption(Layout::WIDGET_OPTION_HitTest, false);
        mWidgetBase->SetOption(Layout::WIDGET_OPTION_DrawsNothing, true);
    }
}

RefComponentWidget::~RefComponentWidget()
{
    mWidgetBase.Release();
}

bool RefComponentWidget::Create()
{
    return mWidgetBase && mWidgetBase->Create() ? true : false;
}

Layout::ILayoutComponent* RefComponentWidget::GetComponent()
{
    return mComponent;
}

// Counts a show only while a screen frame with a handler is open and a database is loaded. An
// empty id, or a refusal by the metadata, ends it before anything is saved.
void RefComponentWidget::RecordShow()
{
    WrapperApp* app = WrapperApp::GetInstance();
    ScreenFrameWindow* frame = app ? app->GetScreenFrame() : nullptr;
    ContentDatabase* database = app ? app->GetContentDatabase() : nullptr;
    if (!frame || !frame->GetHandler() || !database || !mComponent)
        return;
    std::wstring id = mComponent->EvaluateContentId();
    if (id.empty() || !database->GetMetadata().RecordShow(id))
        return;
    // A counted show is kept at once: a run that ends badly still has it.
    database->GetMetadata().Save(ZestCommon::ResolveRelativePath("..\\content_meta.xml", ZestCommon::GetContentDir()));
    if (IDebugConsole* console = GetDebugConsole()) {
        console->WriteLine((L"^FFFF00^>>REF metric show +1 : " + id).c_str());
        console->Release();
    }
}

// A widget that is already visible at this point counts as shown. The children are collected only
// while the list is empty, so a repeated call does not add them twice.
void RefComponentWidget::Initialize()
{
    if (IsVisible())
        RecordShow();
    if (mChildren.empty() && mWidgetBase) {
        if (SAFEARRAY* children = mWidgetBase->GetChildren()) {
            // These bounds describe an empty range, so if reading them fails the loop does not
            // run.
            LONG low = 0, high = -1;
            SafeArrayGetLBound(children, 1, &low);
            SafeArrayGetUBound(children, 1, &high);
            for (LONG i = low; i <= high; ++i) {
                IUnknown* child = nullptr;
                if (FAILED(SafeArrayGetElement(children, &i, &child)) || !child)
                    continue;
                Layout::IComponentWidget* widget = nullptr;
                if (SUCCEEDED(child->QueryInterface(Layout::IID_IComponentWidget, reinterpret_cast<void**>(&widget))) &&
                    widget) {
                    mChildren.push_back(widget);
                    widget->Release();  // the library keeps it
                }
                // SafeArrayGetElement adds a reference to the interface it copies out, and this
                // gives it back. The array's own references go with SafeArrayDestroy.
                child->Release();
            }
            SafeArrayDestroy(children);
        }
    }
    Relayout();
}

void RefComponentWidget::UpdateLayout()
{
    // The panel's own size and place are settled before the base goes on with the layout.
    Relayout();
    ComponentWidgetPassThrough::UpdateLayout();
}

// The position may be given in pixels or percent by separate flags. For the size, the percent flag
// only qualifies the plain Width or Height flag, so testing the plain one is enough.
bool RefComponentWidget::FullyPositioned()
{
    using namespace Layout;
    DWORD flags = PositionOf(mComponent).flags;
    return (flags & (POSITION_X | POSITION_XPercent)) && (flags & (POSITION_Y | POSITION_YPercent)) &&
           (flags & POSITION_Width) && (flags & POSITION_Height);
}

// With x, y, width and height all given, no child can change the panel, so the work is skipped.
// Children outside the layout do not matter either.
void RefComponentWidget::OnChildChanged(Layout::IComponentWidget* child)
{
    if (child && child->IsInLayout() && !FullyPositioned())
        Relayout();
}

void RefComponentWidget::GetDebugInfo(BSTR* text, int option)
{
    if (!text)
        return;
    try {
        std::wstring name = mComponent ? ZestCommon::BStrToWString(mComponent->GetName()) : std::wstring();
        std::wstring id = mComponent ? mComponent->EvaluateContentId() : std::wstring();
        ZestCommon::BStrHolder common;
        BSTR out = nullptr;
        if (GetCommonDebugInfoFn info = GetLayoutLibrary().GetCommonDebugInfo)
            info(this, &out, option);
        // The holder takes the string before the text is put together, so it is freed even if that
        // throws. The plain pointer stays readable until the holder goes out of scope.
        common.Attach(out);
        ZestCommon::SetBStr(text, L"<REF:" + name + L"\n\tcontentID='" + id + L"'" +
                                      ZestCommon::BStrToWString(out) + L"\n>");
    } catch (...) {
    }
}

void RefComponentWidget::GetTypeId(GUID* id)
{
    if (id)
        *id = WIDGET_Ref;
}

void RefComponentWidget::SetVisible(bool visible)
{
    ComponentWidgetPassThrough::SetVisible(visible);
    // Asks for the resulting state instead of using the argument. Setting a visible widget visible
    // again gets to RecordShow once more.
    if (IsVisible())
        RecordShow();
}

// Without attributes, the panel becomes the box around its children. Children at (10,20) sized
// 100x50 and at (30,40) sized 200x60 give minima 10 and 20 and maxima 230 and 100, so the size is
// 220x80. The children move to (0,0) and (20,20), and the offsets grow by 10 and 20. A second call
// finds minima of 0, shifts nothing and gives the same size.
void RefComponentWidget::GetInitialPosition(int* outX, int* outY, int* outWidth, int* outHeight)
{
    using namespace Layout;
    const PositionAttributes position = PositionOf(mComponent);
    const DWORD flags = position.flags;
    const bool hasX = (flags & (POSITION_X | POSITION_XPercent)) != 0;
    const bool hasY = (flags & (POSITION_Y | POSITION_YPercent)) != 0;
    const bool hasWidth = (flags & POSITION_Width) != 0;
    const bool hasHeight = (flags & POSITION_Height) != 0;
    const bool full = hasX && hasY && hasWidth && hasHeight;

    // The minima start at the top of the range so that the first child replaces them. If no child
    // counts, they stay above the maxima, which the checks below turn into zero.
    int minX = INT_MAX, minY = INT_MAX, maxX = 0, maxY = 0;
    std::vector<IComponentWidget*> counted;
    if (full) {
        minX = maxX = 0;
    } else {
        for (IComponentWidget* child : mChildren) {
            if (!child->IsInLayout())
                continue;
            // Positions inside the panel (GetRect gives the screen's).
            int x = 0, y = 0, w = 0, h = 0;
            child->GetPosition(&x, &y);
            child->GetRect(nullptr, nullptr, &w, &h);
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            DWORD childFlags = 0;
            bool childRead = false;
            // Reads a child's flags at most once, and only if the Ref itself lacks a width or a
            // height.
            auto childPercent = [&](DWORD bit) {
                if (!childRead) {
                    childFlags = PositionOf(child->GetComponent()).flags;
                    childRead = true;
                }
                return (childFlags & bit) != 0;
            };
            // A child sized to the panel does not size the panel.
            if (hasWidth || !childPercent(POSITION_WidthPercent))
                maxX = std::max(maxX, x + w);
            if (hasHeight || !childPercent(POSITION_HeightPercent))
                maxY = std::max(maxY, y + h);
            counted.push_back(child);
        }
        if (minX > maxX)
            minX = maxX = 0;
    }
    // This also covers the fully positioned case, which reset only the x pair above.
    if (minY > maxY)
        minY = maxY = 0;

    int parentWidth = 0, parentHeight = 0;
    if (ILayoutComponent* parent = mComponent ? mComponent->GetParent() : nullptr) {
        if (IComponentWidget* parentWidget = parent->GetWidget())
            parentWidget->GetRect(nullptr, nullptr, &parentWidth, &parentHeight);
    } else if (ILayoutComponentManager* manager = mComponent ? mComponent->GetManager() : nullptr) {
        // A top-level Ref is sized against the screen.
        manager->GetSize(&parentWidth, &parentHeight);
    }
    // A percentage is taken of the parent and cut to whole pixels: 33 percent of 640 gives 211.
    // The product is formed in 64 bits so that it cannot overflow an int.
    int width = !hasWidth ? maxX - minX
                          : (flags & POSITION_WidthPercent)
                                ? static_cast<int>(static_cast<long long>(position.width) * parentWidth / 100)
                                : position.width;
    int height = !hasHeight ? maxY - minY
                            : (flags & POSITION_HeightPercent)
                                  ? static_cast<int>(static_cast<long long>(position.height) * parentHeight / 100)
                                  : position.height;

    // Moves the children so that the box starts at (0,0). The offsets add up because positions
    // read later already contain earlier shifts: after a shift of 10, a child moved to -5 brings
    // the offset to 5.
    if (!full && (minX != 0 || minY != 0)) {
        mOffsetX += minX;
        mOffsetY += minY;
        for (IComponentWidget* child : counted) {
            int x = 0, y = 0;
            child->GetPosition(&x, &y);
            child->SetPosition(x - minX, y - minY);
        }
    }

    int x0 = 0, y0 = 0;
    // An anchor counts only if its flag is set and its value is one of these three. The vAnchor of
    // 9 preset by PositionOf is not among them.
    const bool hAnchored = (flags & POSITION_HAnchor) &&
                           (position.hAnchor == 2 || position.hAnchor == 5 || position.hAnchor == 8);
    const bool vAnchored = (flags & POSITION_VAnchor) &&
                           (position.vAnchor == 8 || position.vAnchor == 11 || position.vAnchor == 14);
    // The panel starts where its children began, unless the Ref gives this coordinate and is
    // either fully positioned or anchored on this axis. In those cases the helper starts from 0.
    if (!hasX || (!full && !hAnchored))
        x0 = mOffsetX;
    if (!hasY || (!full && !vAnchored))
        y0 = mOffsetY;
    if (GetPositionInitialValuesHelperFn helper = GetLayoutLibrary().GetPositionInitialValuesHelper)
        helper(mComponent, width, height, &x0, &y0);
    // Callers may pass null for any value they do not need.
    if (outX)
        *outX = x0;
    if (outY)
        *outY = y0;
    if (outWidth)
        *outWidth = width;
    if (outHeight)
        *outHeight = height;
}
