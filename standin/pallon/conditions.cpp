/*
 * Reads a ValidIf section from an XML element stream into a tree of Condition nodes and evaluates
 * that tree to a single yes or no. ConditionContainerImpl::Parse finds the opening tag, then
 * ParseConditions recurses through And, Or and Not and offers other tags to the system's condition
 * extenders. They share one stream position, so a step that succeeds must leave the stream just
 * past the end tag of its element. A failed parse leaves the root without children and a message
 * in the container.
 */
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

// Not shares the loop of And and means "not all children hold": for one true and one false child,
// And gives false and Not gives true. With no children And is true, while Or and Not are false. A
// Client condition without a client object is false.
bool Condition::Evaluate() const
{
    switch (kind) {
    case Client:
        return client && client->Evaluate();
    case Or:
        for (const auto& child : children) {
            if (child->Evaluate())
                return true;
        }
        return false;
    case Not:
    case And:
        for (const auto& child : children) {
            if (!child->Evaluate())
                return kind == Not;
        }
        return kind == And;
    }
    return false;
}

// The stream's own error text is preferred; the fallback is for a stream that ended without
// reporting a failure.
std::wstring StreamError(Layout::IXMLElementStream* stream, const std::wstring& fallback)
{
    std::wstring file = ToW(stream->GetFileName());
    int line = stream->GetLine();
    if (stream->HasFailed()) {
        ZestCommon::BStrHolder text;
        text.Attach(stream->GetErrorText());
        std::wstring reason = ToW(text);
        return WhereText(file, line, reason.empty() ? L"XML error" : reason);
    }
    return WhereText(file, line, fallback);
}

// Expects the start tag to be consumed already, so depth begins at 1. A nested start raises it to
// 2 and its end brings it back to 1; only the element's own end tag reaches 0.
bool SkipElement(Layout::IXMLElementStream* stream, std::wstring& error)
{
    int depth = 1;
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        if (!stream->Next(item.Receive())) {
            error = StreamError(stream, L"Unexpected end of file");
            return false;
        }
        if (item->GetType() == Layout::XML_START)
            ++depth;
        else if (item->GetType() == Layout::XML_END && --depth == 0)
            return true;
    }
}

bool ParseConditions(Layout::IXMLElementStream* stream, SystemImpl* system, Condition& into, std::wstring& error)
{
    for (;;) {
        InterfacePtr<Layout::IXMLElement> item;
        if (!stream->Next(item.Receive())) {
            error = StreamError(stream, L"Unexpected end of file in a ValidIf section");
            return false;
        }
        int type = item->GetType();
        if (type == Layout::XML_END)
            return true;
        if (type != Layout::XML_START)
            continue;
        std::wstring tag = ToW(item->GetValue());
        std::wstring file = ToW(stream->GetFileName());
        int line = stream->GetLine();
        auto condition = std::make_unique<Condition>();
        if (tag == L"And" || tag == L"Or" || tag == L"Not") {
            condition->kind = tag == L"And" ? Condition::And : tag == L"Or" ? Condition::Or : Condition::Not;
            if (!ParseConditions(stream, system, *condition, error))
                return false;
            into.children.push_back(std::move(condition));
            continue;
        }
        Layout::IValidityConditionExtender* handler = nullptr;
        if (system) {
            for (const auto& extender : system->ConditionExtenders()) {
                // The first extender that accepts the tag gets it; later ones are not asked.
                if (extender->IsTagHandled(item->GetValue())) {
                    handler = extender.Get();
                    break;
                }
            }
        }
        if (!handler) {
            error = WhereText(file, line, L"Unknown condition '" + tag + L"'");
            return false;
        }
        ZestCommon::BStrHolder reason;
        BSTR text = nullptr;
        bool made = handler->HandleValidityConditionTag(item.Get(), condition->client.Receive(), &text);
        // The holder takes the raw text at once, so it is freed on the success path as well as on
        // failure.
        reason.Attach(text);
        if (!made || !condition->client) {
            std::wstring why = ToW(reason);
            error = WhereText(file, line, L"Invalid condition '" + tag + L"'" + (why.empty() ? L"" : L": " + why));
            return false;
        }
        condition->kind = Condition::Client;
        into.children.push_back(std::move(condition));
        // The handler saw only the start element. Without this skip, the element's end tag would
        // be taken for the end of the enclosing section.
        if (!SkipElement(stream, error))
            return false;
    }
}

ConditionContainerImpl::ConditionContainerImpl(SystemImpl* system)
{
    mSystem.Set(system);
    mErrorText = NewBStr(L"");
}

ConditionContainerImpl::~ConditionContainerImpl()
{
    SysFreeString(mErrorText);
}

void ConditionContainerImpl::SetError(const std::wstring& text)
{
    ZestCommon::SetBStr(&mErrorText, text);
}

bool ConditionContainerImpl::Parse(Layout::IXMLElementStream* stream)
{
    if (!stream)
        return false;
    try {
        // Parsing again replaces the earlier conditions instead of adding to them.
        mRoot.children.clear();
        for (;;) {
            InterfacePtr<Layout::IXMLElement> item;
            if (!stream->Next(item.Receive())) {
                SetError(StreamError(stream, L"A ValidIf section was expected"));
                return false;
            }
            if (item->GetType() != Layout::XML_START)
                continue;
            if (ToW(item->GetValue()) != L"ValidIf") {
                SetError(WhereText(ToW(stream->GetFileName()), stream->GetLine(),
                                   L"ValidIf expected instead of '" + ToW(item->GetValue()) + L"'"));
                return false;
            }
            break;
        }
        std::wstring error;
        if (!ParseConditions(stream, mSystem.Get(), mRoot, error)) {
            mRoot.children.clear();
            SetError(error);
            return false;
        }
        SetError(L"");
        return true;
    } catch (...) {
        mRoot.children.clear();
        SetError(L"Out of memory");
        return false;
    }
}

// An exception counts as a condition that does not hold, and ManagerImpl::RemoveInvalidIn removes
// a node whose container answers false.
bool ConditionContainerImpl::Evaluate()
{
    try {
        return mRoot.Evaluate();
    } catch (...) {
        return false;
    }
}

}  // namespace Pallon
