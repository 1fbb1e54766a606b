/*
 * Builds the manager's tree of nodes from a stream of XML items by recursive descent. Parse opens
 * a file and passes its stream to ParseStream, which reads the roots; ReadComponent turns a start
 * tag into a component, places its node and reads its content, which leads back to ReadComponent
 * for nested tags. The readers share one stream position, so a reader given a start tag must
 * consume its matching end tag before it reports success. Errors come back as false with the text
 * in mErrorText; nodes already placed stay.
 */
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "layoutclient/xml_element_stream.h"
#include "pallon/layout_system.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

namespace {

bool IsHandlerTag(const std::wstring& tag)
{
    static const wchar_t* const kTags[] = {L"OnClick",      L"OnShow", L"OnHide", L"OnMouseEnter",
                                           L"OnMouseLeave", L"OnPlay", L"OnStop", L"OnEvent"};
    for (const wchar_t* known : kTags) {
        if (tag == known)
            return true;
    }
    return false;
}

}  // namespace

ParserImpl::ParserImpl(ManagerImpl* manager)
{
    mManager.Set(manager);
    mErrorText = NewBStr(L"");
}

ParserImpl::~ParserImpl()
{
    SysFreeString(mErrorText);
}

// Always returns false, so a reader can record its text and leave in one statement. ParseStream
// also calls it with an empty text to clear an older error.
bool ParserImpl::Fail(const std::wstring& text)
{
    ZestCommon::SetBStr(&mErrorText, text);
    return false;
}

bool ParserImpl::AddParserExtender(int reserved, Layout::IManifestParserExtender* extender)
{
    if (reserved != 0 || !extender)
        return false;
    try {
        InterfacePtr<Layout::IManifestParserExtender> held;
        held.Set(extender);
        // Order of registration is order of priority: ReadComponent takes the first extender that
        // says it handles a tag.
        mExtenders.push_back(std::move(held));
        return true;
    } catch (...) {
        return false;
    }
}

bool ParserImpl::Parse(BSTR path)
{
    try {
        std::wstring name = ToW(path);
        std::wstring resolved;
        if (Layout::IClient* client = mManager->System()->Client()) {
            BSTR out = nullptr;
            client->ResolveXMLPath(path, &out);
            resolved = ToW(out);
            SysFreeString(out);
        }
        if (resolved.empty())
            resolved = name;
        size_t slash = resolved.find_last_of(L"\\/");
        // The folder is set before the file is opened. 'ui/main.xml' gives 'ui', and 'main.xml',
        // which has no slash, gives an empty folder.
        mManager->SetFolder(slash == std::wstring::npos ? L"" : resolved.substr(0, slash));

        auto* xml = new ZestCommon::XMLParser();
        InterfacePtr<XMLParserElementStreamImpl> stream(new XMLParserElementStreamImpl(xml));
        stream->AddRef();
        if (!xml->OpenFile(ZestCommon::ToNarrow(resolved)))
            return Fail(WhereText(resolved, 0, xml->GetErrorText()));
        return ParseStream(stream.Get());
    } catch (...) {
        return Fail(L"Out of memory");
    }
}

bool ParserImpl::ParseStream(Layout::IXMLElementStream* stream)
{
    if (!stream)
        return Fail(L"No stream");
    try {
        mManager->ContentChanged();
        ParseSite site(mManager.Get(), mScope.Get());
        if (!ReadStream(stream))
            return false;
        Fail(L"");
        return true;
    } catch (...) {
        return Fail(L"Out of memory");
    }
}

bool ParserImpl::ReadStream(Layout::IXMLElementStream* stream)
{
    auto& roots = mManager->Roots();
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        // Next gives false both at the end and on an error; HasFailed tells them apart. Between
        // roots the end means success.
        if (!stream->Next(item.Receive())) {
            if (stream->HasFailed())
                return Fail(StreamError(stream, L""));
            return true;
        }
        if (item->GetType() == Layout::XML_END)
            return Fail(WhereText(ToW(stream->GetFileName()), stream->GetLine(), L"Unexpected end tag"));
        if (item->GetType() != Layout::XML_START)
            continue;
        // A Layout root makes no node: ReadContent gets a null node and adds the children to the
        // roots. Handlers and ValidIf directly inside it fail, as no component can hold them.
        if (ToW(item->GetValue()) == L"Layout") {
            if (!ReadContent(stream, nullptr))
                return false;
        } else if (!ReadComponent(stream, item.Get(), nullptr, roots)) {
            return false;
        }
    }
}

// The result and handled answer different questions: false means the parse failed, while handled
// tells whether the tag was consumed. When handled is false the stream has not moved, and the
// caller must still read or skip the tag.
bool ParserImpl::ReadNodeTag(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* node,
                             bool& handled)
{
    std::wstring tag = ToW(start->GetValue());
    handled = IsHandlerTag(tag) || tag == L"ValidIf";
    if (!handled)
        return true;
    if (!node)
        return Fail(WhereText(ToW(stream->GetFileName()), stream->GetLine(), L"'" + tag + L"' must be inside a component"));
    if (tag != L"ValidIf")
        return ReadHandler(stream, start, node);
    if (!node->validIf)
        node->validIf = std::make_unique<Condition>();
    std::wstring error;
    if (!ParseConditions(stream, mManager->System(), *node->validIf, error))
        return Fail(error);
    return true;
}

// Reads through the end tag of the element whose start tag the caller has taken. With
// skipComponents set, handlers and ValidIf are still stored on the node, but nested component tags
// are skipped whole.
bool ParserImpl::ReadContent(Layout::IXMLElementStream* stream, Node* node, bool skipComponents)
{
    auto& into = node ? node->children : mManager->Roots();
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        if (!stream->Next(item.Receive()))
            return Fail(StreamError(stream, L"Unexpected end of file"));
        int type = item->GetType();
        if (type == Layout::XML_END)
            return true;
        if (type != Layout::XML_START)
            continue;
        bool handled = false;
        if (!ReadNodeTag(stream, item.Get(), node, handled))
            return false;
        if (handled)
            continue;
        if (skipComponents) {
            std::wstring error;
            if (!SkipElement(stream, error))
                return Fail(error);
            continue;
        }
        if (!ReadComponent(stream, item.Get(), node, into))
            return false;
    }
}

// Depth counts the open tags that this loop must close itself; nested components are balanced by
// ReadComponent and do not change it. A file body starts at 0: a Layout root raises it to 1 and
// its end tag returns it to 0, which ends the read. A body inside an open tag starts at 1, so the
// first end tag seen here ends it.
bool ParserImpl::ReadBodyContext(Layout::IManifestParserContext* context, Node* node)
{
    Layout::IXMLElementStream* stream = context->GetElementStream();
    if (!stream)
        return true;
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        if (!stream->Next(item.Receive())) {
            // A whole file ends with the file; a tag's body needs its end tag.
            if (!stream->HasFailed() && context->GetDepth() == 0)
                return true;
            return Fail(StreamError(stream, L"Unexpected end of file"));
        }
        int type = item->GetType();
        if (type == Layout::XML_END) {
            if (context->GetDepth() == 0)
                return Fail(WhereText(ToW(stream->GetFileName()), stream->GetLine(), L"Unexpected end tag"));
            if (context->DecrementDepth() == 0)
                return true;
            continue;
        }
        if (type != Layout::XML_START)
            continue;
        // A file's components may sit in a Layout root.
        if (context->GetDepth() == 0 && ToW(item->GetValue()) == L"Layout") {
            context->IncrementDepth();
            continue;
        }
        bool handled = false;
        if (!ReadNodeTag(stream, item.Get(), node, handled))
            return false;
        if (!handled && !ReadComponent(stream, item.Get(), node, node->children))
            return false;
    }
}

// Lets a client's component choose where its body is read from: it gets a new scope and the
// stream, then returns the contexts to read. Components found in Body contexts become children of
// node.
bool ParserImpl::ReadTagBody(Layout::IXMLElementStream* stream, Node* node,
                             Layout::IManifestParserController* controller, const std::wstring& file, int line)
{
    InterfacePtr<ResourceScopeImpl> scope(new ResourceScopeImpl(mScope.Get()));
    scope->AddRef();
    controller->SetResourceScope(scope.Get());
    // Whatever happens, the component takes back what it put into the scope.
    struct Ender {
        // The ender object is declared after scope and so destroyed before it: EndTagBody runs
        // while the scope is still held here.
        Layout::IManifestParserController* controller;
        ~Ender() { controller->EndTagBody(); }
    } ender{controller};

    BSTR error = nullptr;
    bool accepted = controller->SetTagBodyStream(stream, &error);
    std::wstring reason = ToW(error);
    SysFreeString(error);
    if (!accepted)
        return Fail(WhereText(file, line, reason.empty() ? L"The tag's body cannot be read" : reason));

    InterfacePtr<ContextImpl> enclosing(new ContextImpl(stream, Layout::PARSER_CONTEXT_Enclosing, 1));
    enclosing->AddRef();
    InterfacePtr<Layout::IManifestParserContextIterator> contexts(controller->PushParserContext(enclosing.Get()));
    if (!contexts)
        return Fail(WhereText(file, line, L"The tag's body has no parser context"));

    bool enclosingRead = false;
    {
        InterfacePtr<ResourceScopeImpl> outer = mScope;
        // ReadComponent hands mScope to each component it makes, so those in the body get the new
        // scope instead of the outer one.
        mScope = scope;
        ParseSite site(mManager.Get(), scope.Get());
        bool ok = true;
        while (ok && contexts->MoveNext()) {
            Layout::IManifestParserContext* context = contexts->GetCurrent();
            if (!context || context->GetKind() != Layout::PARSER_CONTEXT_Body)
                continue;
            // Reading a context on the tag's own stream also consumes the tag's end tag. If none
            // did, the stream still stands just after the start tag, and the ReadContent below has
            // to bring it past the end tag, or the parent would take that end tag for its own.
            enclosingRead = enclosingRead || context->GetElementStream() == stream;
            ok = ReadBodyContext(context, node);
        }
        mScope = outer;
        if (!ok)
            return false;
    }
    // The body came from elsewhere: the tag's own children are passed over, its events kept.
    if (!enclosingRead)
        return ReadContent(stream, node, true);
    return true;
}

bool ParserImpl::ReadComponent(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* parent,
                               std::vector<std::unique_ptr<Node>>& into)
{
    std::wstring tag = ToW(start->GetValue());
    std::wstring file = ToW(stream->GetFileName());
    int line = stream->GetLine();
    InterfacePtr<Layout::ILayoutComponent> component;
    ComponentImpl* own = nullptr;
    Kind kind = Kind::Group;
    // Built-in tags come first, so an extender cannot replace them. own stays null for a client's
    // component, and the code below uses that to tell the two apart.
    if (KindOfTag(tag, kind)) {
        own = new ComponentImpl(kind, mManager.Get());
        component.Set(own);
        if (!own->ParseAttributes(start))
            return Fail(WhereText(file, line, ToW(own->GetErrorText())));
    } else {
        Layout::IManifestParserExtender* handler = nullptr;
        for (const auto& extender : mExtenders) {
            // The first extender to claim the tag has the final word: if its HandleTag fails, the
            // others are not tried.
            if (extender->IsTagHandled(start->GetValue())) {
                handler = extender.Get();
                break;
            }
        }
        if (!handler)
            return Fail(WhereText(file, line, L"Unknown tag '" + tag + L"'"));
        InterfacePtr<IUnknown> made;
        BSTR error = nullptr;
        bool ok = handler->HandleTag(start, made.Receive(), &error, file.c_str(), line);
        std::wstring reason = ToW(error);
        SysFreeString(error);
        // The component's own texts say what went wrong.
        if (!ok || !made)
            return Fail(WhereText(file, line, reason.empty() ? L"Unable to create a component for '" + tag + L"'" : reason));
        if (FAILED(made->QueryInterface(Layout::IID_ILayoutComponent, reinterpret_cast<void**>(component.Receive()))) ||
            !component)
            return Fail(WhereText(file, line, L"'" + tag + L"' did not give a layout component"));
    }
    component->SetResourceScope(mScope.Get());
    // Validation comes before the node is made, so a rejected component leaves nothing in the
    // tree.
    if (!component->Validate())
        return Fail(WhereText(file, line, ToW(component->GetErrorText())));

    auto node = std::make_unique<Node>();
    node->component = component;
    node->own = own;
    node->parent = parent;
    node->name = ToW(component->GetName());
    node->file = file;
    node->line = line;
    node->isScreen = own && kind == Kind::Screen;
    // Links the component to its node. A client's component is reached through its base; one
    // without a base is still placed, but nothing is attached.
    if (own) {
        own->SetNode(node.get());
    } else if ((node->base = BaseOfComponent(component.Get()))) {
        node->base->Attach(mManager.Get(), node.get());
    }
    // Kept because node is empty after the move. The Node itself is on the heap, so this pointer
    // and the children's parent pointers stay valid when the vector grows.
    Node* placed = node.get();
    into.push_back(std::move(node));
    if (!own) {
        InterfacePtr<Layout::IManifestParserController> controller;
        if (SUCCEEDED(component->QueryInterface(Layout::IID_IManifestParserController,
                                                reinterpret_cast<void**>(controller.Receive()))) &&
            controller && controller->HandlesTagBody())
            return ReadTagBody(stream, placed, controller.Get(), file, line);
    }
    return ReadContent(stream, placed);
}

bool ParserImpl::ReadHandler(Layout::IXMLElementStream* stream, Layout::IXMLElement* start, Node* node)
{
    std::wstring tag = ToW(start->GetValue());
    std::wstring file = ToW(stream->GetFileName());
    int line = stream->GetLine();
    Handler handler;
    if (tag == L"OnEvent") {
        ZestCommon::BStrHolder key(L"name");
        BSTR name = nullptr;
        if (!start->GetAttributeValue(key, &name) || SysStringLen(name) == 0) {
            SysFreeString(name);
            return Fail(WhereText(file, line, L"Missing required attribute 'name'"));
        }
        handler.name = ToW(name);
        SysFreeString(name);
    } else {
        handler.name = tag;
    }
    ZestCommon::BStrHolder eventName(handler.name);
    StringToEventCode(eventName, &handler.code);
    // Only named events keep their name; the others are left with their code alone. The tag and
    // the name attribute go through the same lookup, so OnEvent with name 'OnShow' gives the same
    // handler as an OnShow tag.
    if (handler.code != Layout::EVENT_Named)
        handler.name.clear();
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        if (!stream->Next(item.Receive()))
            return Fail(StreamError(stream, L"Unexpected end of file"));
        if (item->GetType() == Layout::XML_END)
            break;
        if (item->GetType() != Layout::XML_START)
            continue;
        int actionLine = stream->GetLine();
        InterfacePtr<ActionImpl> action(new ActionImpl());
        action->AddRef();
        std::wstring error;
        if (!action->Init(item.Get(), node->component.Get(), file, actionLine, error, mManager.Get()))
            return Fail(WhereText(file, actionLine, error));
        // Actions are single tags.
        InterfacePtr<Layout::IXMLElement> end;
        // The next item must be the end tag. The outer loop skips items that are neither start nor
        // end, but here such an item is an error too.
        if (!stream->Next(end.Receive()))
            return Fail(StreamError(stream, L"Unexpected end of file"));
        if (end->GetType() != Layout::XML_END)
            return Fail(WhereText(file, stream->GetLine(), L"Action '" + action->Name() + L"' cannot have content"));
        handler.actions.push_back(std::move(action));
    }
    // Added only once its end tag is read, so a handler that fails halfway is never attached.
    // Handlers for the same event add up in document order.
    node->handlers.push_back(std::move(handler));
    return true;
}

}  // namespace Pallon
