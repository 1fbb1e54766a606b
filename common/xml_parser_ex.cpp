/*
 * Turns a whole document into a tree of nodes, hands it to a virtual callback and offers helpers
 * that copy its values into variables. Every parse call runs through Parse, which clears the last
 * error, and ParseInto, which attaches a new pull parser, runs BuildTree and calls OnParsed only
 * if nothing has failed. Tree and parser live just for that call, so readers must take what they
 * need inside OnParsed. Parse errors meet in Fail and decide the returned value, while Bind and
 * the two checks return codes and leave the error state alone.
 */
#include "common/xml_parser_ex.h"

#include <list>
#include <new>
#include <stdexcept>
#include <set>
#include <vector>

#include "common/string_util.h"

namespace ZestCommon {

namespace {

// A null list counts as empty, so callers may pass either list without testing it.
bool InList(const wchar_t* const* list, const std::wstring& name)
{
    for (; list && *list; ++list) {
        if (name == *list)
            return true;
    }
    return false;
}

}  // namespace

XMLParserEx::XMLParserEx() = default;
XMLParserEx::~XMLParserEx() = default;

bool XMLParserEx::ParseFile(const std::string& path)
{
    return Parse(Source::File, path, std::wstring(), std::string());
}

bool XMLParserEx::ParseString(const std::wstring& text)
{
    return Parse(Source::Wide, std::string(), text, std::string());
}

bool XMLParserEx::ParseString(const std::string& text)
{
    return Parse(Source::Narrow, std::string(), std::wstring(), text);
}

// Funnels the three sources into one path, so clearing old errors and handling failed allocations
// exist once. Only the argument that matches source is read.
bool XMLParserEx::Parse(Source source, const std::string& path, const std::wstring& wide, const std::string& narrow)
{
    mErrorText.clear();
    mFailed = false;
    try {
        ParseInto(source, path, wide, narrow);
    } catch (const std::bad_alloc&) {
        // Fail runs before the reset because it takes the file name from the attached parser. The
        // tree is already freed here, since unwinding has left ParseInto.
        Fail(L"Unable to allocate data", 0);
        mParser.reset();
    } catch (const std::length_error&) {
        Fail(L"Unable to allocate data", 0);
        mParser.reset();
    }
    return !mFailed;
}

void XMLParserEx::ParseInto(Source source, const std::string& path, const std::wstring& wide,
                            const std::string& narrow)
{
    mParser.reset(new XMLParser());
    {
        XMLNode document;
        switch (source) {
        case Source::File:
            if (mParser->OpenFile(path))
                BuildTree(document);
            break;
        case Source::Wide:
            mParser->SetStringSource(wide);
            BuildTree(document);
            break;
        case Source::Narrow:
            mParser->SetStringSource(narrow);
            BuildTree(document);
            break;
        }
        // The parser's own error replaces a message set by BuildTree. A failure of BuildTree
        // alone, such as too deep nesting, keeps its message and skips OnParsed, so readers don't
        // get a half-built tree.
        if (mParser->HasFailed())
            Fail(mParser->GetErrorText(), mParser->GetLineNumber());
        else if (!mFailed)
            OnParsed(document);
        // The tree goes before the parser, as it was built after it.
    }
    mParser.reset();
}

// Uses an explicit stack: current is the open node and stack holds its ancestors. With b open
// inside a, current is b and stack holds the document, then a. The raw pointers stay valid because
// a multimap doesn't move its nodes on insertion.
void XMLParserEx::BuildTree(XMLNode& document)
{
    document.mStartLine = 1;
    document.mEndLine = 0;
    if (!mParser)
        return;
    std::vector<XMLNode*> stack;
    XMLNode* current = &document;
    XMLElement element;
    while (current && mParser->NextElement(element)) {
        switch (element.mType) {
        case XMLElement::TYPE_START: {
            // The stack size equals the number of open elements, so element 1000 opens at size 999
            // and the next one fails at size 1000. Freeing the tree recurses once per level, so
            // this bounds that recursion too.
            if ((int)stack.size() >= kMaxDepth) {
                Fail(L"Elements nested too deeply", mParser->GetLineNumber());
                return;
            }
            // Builds the node in place, as XMLNode can't be copied or moved. It lands behind
            // earlier children of equal name, which keeps those in document order, and the
            // iterator stays valid as siblings are added.
            auto it = current->mChildren.emplace(std::piecewise_construct, std::forward_as_tuple(element.mValue),
                                                 std::forward_as_tuple());
            current->mChildOrder.push_back(it);
            XMLNode& node = it->second;
            // The element's attributes move over whole (its next item starts with no map).
            node.mAttributes.swap(element.mAttributes);
            node.mStartLine = mParser->GetLineNumber();
            node.mEndLine = 0;
            stack.push_back(current);
            current = &node;
            break;
        }
        case XMLElement::TYPE_TEXT:
            // Replaces earlier text instead of appending, so only the last piece remains.
            current->mText = element.mValue;
            break;
        case XMLElement::TYPE_END:
            if (stack.empty()) {
                current = nullptr;
            } else {
                current->mEndLine = mParser->GetLineNumber();
                current = stack.back();
                stack.pop_back();
            }
            break;
        default:
            break;  // CDATA and processing instructions carry nothing for the tree
        }
    }
    // The items ran out with elements still open. A parser failure can leave them open too, but
    // then ParseInto reports the parser's own text.
    if (!mParser->HasFailed() && !stack.empty())
        Fail(L"Unexpected End of File", mParser->GetLineNumber());
}

void XMLParserEx::OnParsed(XMLNode&) {}

// Compares the whole text, so surrounding blanks make it fail. An override also changes what Store
// accepts for boolean bindings.
bool XMLParserEx::ParseBool(const std::wstring& text, bool& out)
{
    std::wstring upper = ToUpper(text);
    if (upper == L"TRUE" || upper == L"1" || upper == L"YES") {
        out = true;
        return true;
    }
    if (upper == L"FALSE" || upper == L"0" || upper == L"NO") {
        out = false;
        return true;
    }
    return false;
}

void XMLParserEx::Fail(const std::wstring& message, int line)
{
    mFailed = true;
    mErrorText = message;
    if (line > 0)
        mErrorText += Format(L" on Line %d", line);
    if (mParser && !mParser->GetFileName().empty())
        mErrorText += L" in File '" + StringToWString(mParser->GetFileName()) + L"'";
}

XMLParserEx::ChildRange XMLParserEx::FindChildren(const XMLNode& node, const std::wstring& name)
{
    return node.mChildren.equal_range(name);
}

// The real type behind mTarget must match mType, or the cast is undefined behavior. Numbers and
// booleans are converted into locals first, so the target keeps its value when conversion fails.
bool XMLParserEx::Store(const XMLBinding& binding, const std::wstring& text, bool scalarOnly)
{
    if (!binding.mTarget)
        return false;
    int i = 0;
    double d = 0;
    bool b = false;
    switch (binding.mType) {
    case BIND_INT:
        if (!ParseInt(text, i))
            return false;
        *static_cast<int*>(binding.mTarget) = i;
        return true;
    case BIND_STRING:
        *static_cast<std::wstring*>(binding.mTarget) = text;
        return true;
    case BIND_BOOL:
        if (!ParseBool(text, b))
            return false;
        *static_cast<bool*>(binding.mTarget) = b;
        return true;
    case BIND_DOUBLE:
        if (!ParseDouble(text, d))
            return false;
        *static_cast<double*>(binding.mTarget) = d;
        return true;
    default:
        break;
    }
    // Attributes stop here: a container binding is accepted for elements only.
    if (scalarOnly)
        return false;
    switch (binding.mType) {
    case BIND_INT_SET:
        if (!ParseInt(text, i))
            return false;
        static_cast<std::set<int>*>(binding.mTarget)->insert(i);
        return true;
    case BIND_INT_VECTOR:
        if (!ParseInt(text, i))
            return false;
        static_cast<std::vector<int>*>(binding.mTarget)->push_back(i);
        return true;
    case BIND_STRING_SET:
        static_cast<std::set<std::wstring>*>(binding.mTarget)->insert(text);
        return true;
    case BIND_STRING_VECTOR:
        static_cast<std::vector<std::wstring>*>(binding.mTarget)->push_back(text);
        return true;
    case BIND_DOUBLE_LIST:
        if (!ParseDouble(text, d))
            return false;
        static_cast<std::list<double>*>(binding.mTarget)->push_back(d);
        return true;
    case BIND_DOUBLE_VECTOR:
        if (!ParseDouble(text, d))
            return false;
        static_cast<std::vector<double>*>(binding.mTarget)->push_back(d);
        return true;
    case BIND_BOOL_LIST:
        if (!ParseBool(text, b))
            return false;
        static_cast<std::list<bool>*>(binding.mTarget)->push_back(b);
        return true;
    case BIND_BOOL_VECTOR:
        if (!ParseBool(text, b))
            return false;
        static_cast<std::vector<bool>*>(binding.mTarget)->push_back(b);
        return true;
    default:
        return false;
    }
}

// Names without a binding are ignored, and a bound name that doesn't occur is no error: its target
// keeps its value. The first error ends the call, but values stored before it stay.
uint32_t XMLParserEx::Bind(const XMLNode& node, const XMLBindings& bindings, std::wstring* name, int* line)
{
    auto report = [&](uint32_t code, const std::wstring& what, int where) {
        if (name)
            *name = what;
        if (line)
            *line = where;
        return code;
    };
    const std::wstring* previous = nullptr;
    // Children come in name order, so equal names are neighbors and comparing with the previous
    // one finds repeats. The error reported is therefore the first by name, not by position.
    for (const auto& child : node.mChildren) {
        bool repeated = previous && *previous == child.first;
        previous = &child.first;
        auto entry = bindings.mElements.find(child.first);
        if (entry == bindings.mElements.end())
            continue;
        const XMLBinding& binding = entry->second;
        // Tested before leniency, so BIND_LENIENT alone doesn't permit repeats.
        if (repeated && !(binding.mFlags & BIND_REPEATABLE))
            return report(kCodeElement, child.first, child.second.mStartLine);
        if (!child.second.mChildren.empty() || !Store(binding, child.second.mText, false)) {
            if (binding.mFlags & BIND_LENIENT)
                continue;
            return report(kCodeElement, child.first, child.second.mStartLine);
        }
    }
    for (const auto& attribute : node.mAttributes) {
        auto entry = bindings.mAttributes.find(attribute.first);
        if (entry == bindings.mAttributes.end())
            continue;
        if (!Store(entry->second, attribute.second, true))
            return report(kCodeAttribute, attribute.first, node.mStartLine);
    }
    return kOK;
}

// Names not allowed are reported before missing ones. Two null lists mean no rule at all, while
// two empty ones that aren't null allow no children.
uint32_t XMLParserEx::CheckChildren(const XMLNode* node, const wchar_t* const* required,
                                    const wchar_t* const* optional, std::wstring* name, int* line)
{
    if ((!required && !optional) || !node)
        return kOK;
    for (const auto& child : node->mChildren) {
        if (!InList(required, child.first) && !InList(optional, child.first)) {
            if (name)
                *name = child.first;
            if (line)
                *line = child.second.mStartLine;
            return kCodeAttribute;
        }
    }
    // Picks the smallest missing name, not the first listed: with B and A both missing, A is
    // reported.
    const wchar_t* firstMissing = nullptr;
    for (const wchar_t* const* r = required; r && *r; ++r) {
        if (node->mChildren.find(*r) == node->mChildren.end() &&
            (!firstMissing || std::wstring(*r) < std::wstring(firstMissing)))
            firstMissing = *r;
    }
    if (firstMissing) {
        if (name)
            *name = firstMissing;
        if (line)
            *line = node->mStartLine;
        return kCodeElement;
    }
    return kOK;
}

// Works in the opposite order to CheckChildren: missing names first, in list order, then names not
// allowed. Attributes carry no line of their own, so the element's start line is reported.
uint32_t XMLParserEx::CheckAttributes(const XMLNode* node, const wchar_t* const* required,
                                      const wchar_t* const* optional, std::wstring* name, int* line)
{
    if ((!required && !optional) || !node)
        return kOK;
    for (const wchar_t* const* r = required; r && *r; ++r) {
        if (node->mAttributes.find(*r) == node->mAttributes.end()) {
            if (name)
                *name = *r;
            if (line)
                *line = node->mStartLine;
            return kCodeElement;
        }
    }
    for (const auto& attribute : node->mAttributes) {
        if (!InList(required, attribute.first) && !InList(optional, attribute.first)) {
            if (name)
                *name = attribute.first;
            if (line)
                *line = node->mStartLine;
            return kCodeAttribute;
        }
    }
    return kOK;
}

}  // namespace ZestCommon
