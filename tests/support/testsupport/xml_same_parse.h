/*
 * Advances two parsers one item at a time and stops at the first step where they differ, so a
 * comparison consumes its parsers.
 */
#pragma once
// Tests only: two parsers read to the end give the same items, line numbers and error texts.
#include "common/xml_parser.h"

namespace testsupport {

inline bool SameXMLItem(const ZestCommon::XMLElement& a, const ZestCommon::XMLElement& b)
{
    // Equal attribute counts are settled here because the loop below moves through b's attributes
    // without checking for their end.
    if (a.mType != b.mType || a.mSection != b.mSection || a.mValue != b.mValue || a.mValueRaw != b.mValueRaw ||
        a.mInstruction != b.mInstruction || a.mAttributes.size() != b.mAttributes.size())
        return false;
    auto other = b.mAttributes.begin();
    for (const auto& attribute : a.mAttributes) {
        if (attribute.first != other->first || attribute.second != other->second)
            return false;
        ++other;
    }
    return true;
}

inline bool SameXMLParse(ZestCommon::XMLParser& a, ZestCommon::XMLParser& b)
{
    ZestCommon::XMLElement x, y;
    for (;;) {
        const bool more = a.NextElement(x);
        if (more != b.NextElement(y) || (more && !SameXMLItem(x, y)) || a.GetLineNumber() != b.GetLineNumber() ||
            a.GetErrorText() != b.GetErrorText())
            return false;
        // Reached only when both ran out at the same step with equal error texts.
        if (!more)
            return true;
    }
}

}  // namespace testsupport
