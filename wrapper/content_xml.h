#pragma once
// Reading helpers shared by the content files' readers (database, control manifests, metadata).
#include <string>

#include "common/xml_parser.h"

namespace contentxml {

// before + 'name' + after.
inline std::wstring Quoted(const wchar_t* before, const std::wstring& name, const wchar_t* after)
{
    return before + (L"'" + name + L"'") + after;
}

// Reads the items of the element whose start has just been read, up to its end: a child's start
// goes to child (which reads the child to its end), text and CDATA items go to text. False at
// the first error; when the input ends first, the parser's failure or what ended() answers.
template <typename ChildFn, typename TextFn, typename EndedFn>
bool ReadChildren(ZestCommon::XMLParser& parser, ChildFn child, TextFn text, EndedFn ended)
{
    using ZestCommon::XMLElement;
    XMLElement item;
    while (parser.NextElement(item)) {
        switch (item.mType) {
        case XMLElement::TYPE_START:
            if (!child(item))
                return false;
            break;
        case XMLElement::TYPE_END:
            return true;
        case XMLElement::TYPE_TEXT:
        case XMLElement::TYPE_CDATA:
            if (!text(item))
                return false;
            break;
        default:
            break;
        }
    }
    return parser.HasFailed() ? false : ended();
}

}  // namespace contentxml
