#pragma once
// "Ref": a piece of cross-promotion content. Its "contentID" names a package of the content
// database; the package's chosen listing gives the layout file read as the tag's body, with the
// content's string table and folders in scope while it is read. Without a valid listing the
// tag's own body is read. Shown by RefComponentWidget.
#include <string>
#include <vector>

#include "layoutclient/layout_component.h"

class RefComponent;
class RefComponentWidget;

// One source of elements for the library's parser.
class RefComponentParserContext : public Layout::IManifestParserContext, public ZestCommon::UnknownImpl {
public:
    RefComponentParserContext(RefComponent* owner, Layout::IXMLElementStream* stream, int kind, int depth);
    ZEST_INTERFACE_MAP_BEGIN(RefComponentParserContext)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserContext, Layout::IManifestParserContext)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::IXMLElementStream* STDMETHODCALLTYPE GetElementStream() override { return mStream.Get(); }
    int STDMETHODCALLTYPE GetKind() override { return mKind; }
    int STDMETHODCALLTYPE GetDepth() override { return mDepth; }
    int STDMETHODCALLTYPE IncrementDepth() override { return ++mDepth; }
    int STDMETHODCALLTYPE DecrementDepth() override { return mDepth > 0 ? --mDepth : 0; }

private:
    RefComponent* mOwner;  // not counted, not used
    ZestCommon::InterfacePtr<Layout::IXMLElementStream> mStream;
    int mKind;
    int mDepth;
};

// The parser controller's SetResourceScope under a name of its own: ILayoutComponent has an
// operation of the same name (the scope a component was read in), which goes to the base.
class TagBodyController : public Layout::IManifestParserController {
public:
    void STDMETHODCALLTYPE SetResourceScope(Layout::IResourceScope* scope) override { SetBodyScope(scope); }

protected:
    virtual void SetBodyScope(Layout::IResourceScope* scope) = 0;
};

class RefComponent : public Layout::LayoutComponentData,
                     public LayoutComponentPassThrough,
                     public ContainerPassThrough,
                     public ExpressionExtenderPassThrough,
                     public EventListenerPassThrough,
                     public TagBodyController,
                     public ZestCommon::UnknownImpl {
public:
    RefComponent(const wchar_t* definition, int definitionNumber);
    ~RefComponent() override;

    ZEST_INTERFACE_MAP_BEGIN(RefComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentContainer, Layout::ILayoutComponentContainer)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserController, Layout::IManifestParserController)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Layout::ILayoutComponent
    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement* element) override;
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR name) override;
    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override;

    // Layout::IManifestParserController
    bool STDMETHODCALLTYPE HandlesTagBody() override { return true; }
    bool STDMETHODCALLTYPE SetTagBodyStream(Layout::IXMLElementStream* stream, BSTR* error) override;
    Layout::IManifestParserContextIterator* STDMETHODCALLTYPE PushParserContext(
        Layout::IManifestParserContext* context) override;
    void STDMETHODCALLTYPE EndTagBody() override;

    // The package reference evaluated afresh (kept as the content id text); "" when it fails.
    std::wstring EvaluateContentId();
    const std::vector<ZestCommon::InterfacePtr<RefComponentParserContext>>& Contexts() const { return mContexts; }

protected:
    // Held until EndTagBody.
    void SetBodyScope(Layout::IResourceScope* scope) override;

private:
    bool Fail(BSTR* error, const std::wstring& text);

    ZestCommon::InterfacePtr<Layout::IExpression> mContentId;
    ZestCommon::InterfacePtr<RefComponentWidget> mWidget;
    BSTR mContentIdText = nullptr;
    std::vector<ZestCommon::InterfacePtr<RefComponentParserContext>> mContexts;
    ZestCommon::InterfacePtr<Layout::IResourceScope> mScope;
    std::vector<std::wstring> mSearchFolders;
    ZestCommon::InterfacePtr<Layout::IPropertyContainer> mStringTable;
    // The listing this Ref reads until EndTagBody (upper-cased reference), or empty.
    std::wstring mListingBeingRead;
};

// The library's view of a Ref's contexts. It holds the component, so it stays usable after the
// body has ended (then it is at the end).
class ParserContextIteratorImpl : public Layout::IManifestParserContextIterator, public ZestCommon::UnknownImpl {
public:
    explicit ParserContextIteratorImpl(RefComponent* owner);
    ZEST_INTERFACE_MAP_BEGIN(ParserContextIteratorImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IManifestParserContextIterator, Layout::IManifestParserContextIterator)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    Layout::IManifestParserContext* STDMETHODCALLTYPE GetCurrent() override;
    bool STDMETHODCALLTYPE MoveNext() override;
    bool STDMETHODCALLTYPE MovePrevious() override;

private:
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> mOwnerHeld;
    RefComponent* mOwner;
    size_t mPosition = 0;
};

// The Ref's widget: sized to its children unless the Ref's attributes size it, records a show
// of the content whenever it is shown.
class RefComponentWidget : public ComponentWidgetPassThrough, public ZestCommon::UnknownImpl {
public:
    explicit RefComponentWidget(RefComponent* component);
    ~RefComponentWidget() override;

    ZEST_INTERFACE_MAP_BEGIN(RefComponentWidget)
    ZEST_INTERFACE_ENTRY(Layout::IID_IComponentWidget, Layout::IComponentWidget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    bool STDMETHODCALLTYPE Create() override;
    void STDMETHODCALLTYPE Initialize() override;
    void STDMETHODCALLTYPE UpdateLayout() override;
    void STDMETHODCALLTYPE OnChildChanged(Layout::IComponentWidget* child) override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetComponent() override;
    void STDMETHODCALLTYPE GetDebugInfo(BSTR* text, int option) override;
    void STDMETHODCALLTYPE GetTypeId(GUID* id) override;
    void STDMETHODCALLTYPE SetVisible(bool visible) override;
    void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) override;
    int STDMETHODCALLTYPE GetContentOffsetX() override { return -mOffsetX; }
    int STDMETHODCALLTYPE GetContentOffsetY() override { return -mOffsetY; }

    RefComponentWidget* GetSelf() { return this; }
    // The component goes first: it releases the widget when it is destroyed.
    void ForgetComponent() { mComponent = nullptr; }

private:
    void RecordShow();
    bool FullyPositioned();

    RefComponent* mComponent;  // not counted: the component owns the widget
    int mOffsetX = 0;
    int mOffsetY = 0;
    std::vector<Layout::IComponentWidget*> mChildren;  // not counted
};

// {A877136C-3FA5-4487-BA8F-694A0E4A05B4}
static const GUID WIDGET_Ref = {0xa877136c, 0x3fa5, 0x4487, {0xba, 0x8f, 0x69, 0x4a, 0x0e, 0x4a, 0x05, 0xb4}};
