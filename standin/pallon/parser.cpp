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
        if (!stream->Next(item.Receive())) {
            if (stream->HasFailed())
                return Fail(StreamError(stream, L""));
            return true;
        }
        if (item->GetType() == Layout::XML_END)
            return Fail(WhereText(ToW(stream->GetFileName()), stream->GetLine(), L"Unexpected end tag"));
        if (item->GetType() != Layout::XML_START)
            continue;
        if (ToW(item->GetValue()) == L"Layout") {
            if (!ReadContent(stream, nullptr))
                return false;
        } else if (!ReadComponent(stream, item.Get(), nullptr, roots)) {
            return false;
        }
    }
}

bool ParserImpl::ReadContent(Layout::IXMLElementStream* stream, Node* node)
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
        std::wstring tag = ToW(item->GetValue());
        std::wstring file = ToW(stream->GetFileName());
        int line = stream->GetLine();
        if (IsHandlerTag(tag) || tag == L"ValidIf") {
            if (!node)
                return Fail(WhereText(file, line, L"'" + tag + L"' must be inside a component"));
            if (tag != L"ValidIf") {
                if (!ReadHandler(stream, item.Get(), node))
                    return false;
                continue;
            }
            if (!node->validIf)
                node->validIf = std::make_unique<Condition>();
            std::wstring error;
            if (!ParseConditions(stream, mManager->System(), *node->validIf, error))
                return Fail(error);
            continue;
        }
        if (!ReadComponent(stream, item.Get(), node, into))
            return false;
    }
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
    if (KindOfTag(tag, kind)) {
        own = new ComponentImpl(kind, mManager.Get());
        component.Set(own);
        if (!own->ParseAttributes(start))
            return Fail(WhereText(file, line, ToW(own->GetErrorText())));
    } else {
        Layout::IManifestParserExtender* handler = nullptr;
        for (const auto& extender : mExtenders) {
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
        if (!ok || !made)
            return Fail(WhereText(file, line, L"Invalid '" + tag + L"'" + (reason.empty() ? L"" : L": " + reason)));
        if (FAILED(made->QueryInterface(Layout::IID_ILayoutComponent, reinterpret_cast<void**>(component.Receive()))) ||
            !component)
            return Fail(WhereText(file, line, L"'" + tag + L"' did not give a layout component"));
    }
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
    if (own)
        own->SetNode(node.get());
    Node* placed = node.get();
    into.push_back(std::move(node));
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
        if (!stream->Next(end.Receive()))
            return Fail(StreamError(stream, L"Unexpected end of file"));
        if (end->GetType() != Layout::XML_END)
            return Fail(WhereText(file, stream->GetLine(), L"Action '" + action->Name() + L"' cannot have content"));
        handler.actions.push_back(std::move(action));
    }
    node->handlers.push_back(std::move(handler));
    return true;
}

}  // namespace Pallon
