/*
 * Turns parsed XML items into reference-counted elements and serves them one at a time through
 * Next and Peek. An element copies its strings when built, so it does not depend on the parser's
 * item afterwards. One stream pulls from a live parser and holds at most one element read ahead;
 * the other walks a stored list with a cursor. In both, Next returns the element that a successful
 * Peek just showed, and an element handed out carries a reference for the caller.
 */
#include "layoutclient/xml_element_stream.h"

#include <new>
#include <stdexcept>

#include "common/string_util.h"

namespace {

BSTR NewBStr(const std::wstring& text)
{
    // The explicit length keeps embedded null characters, and empty text still yields a non-null
    // string, so null here means the allocation failed.
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b)
        throw std::bad_alloc();
    return b;
}

// Hands a counted element to an out parameter of the library.
bool HandOut(XMLElementImpl* element, Layout::IXMLElement** out)
{
    if (!element)
        return false;
    // The caller gets a reference of its own, separate from the one the stream holds.
    element->AddRef();
    *out = element;
    return true;
}

}  // namespace

XMLElementImpl::XMLElementImpl(Layout::IXMLElementStream* stream, const ZestCommon::XMLElement& element)
    : mStream(stream), mKind(element.mType)
{
    using ZestCommon::XMLElement;
    const std::wstring* value = nullptr;
    switch (mKind) {
    case XMLElement::TYPE_START:
    case XMLElement::TYPE_END:
    case XMLElement::TYPE_TEXT:
    case XMLElement::TYPE_CDATA:
        value = &element.mValue;
        break;
    // These two kinds carry their text in mInstruction rather than mValue.
    case XMLElement::TYPE_INSTRUCTION:
    case XMLElement::TYPE_COMMENT:
        value = &element.mInstruction;
        break;
    default:
        throw std::invalid_argument("inElement passed to XMLEventImpl with unknown element type.");
    }
    (void)mStream;
    try {
        // GetSection and GetValue return these pointers themselves, so they stay valid only as
        // long as the element.
        mSection = NewBStr(element.mSection);
        mValue = NewBStr(*value);
        mAttributes.reserve(element.mAttributeOrder.size());
        for (const auto& attribute : element.mAttributeOrder) {
            BSTR name = NewBStr(attribute->first);
            BSTR text = SysAllocStringLen(attribute->second.data(), static_cast<UINT>(attribute->second.size()));
            if (!text) {
                // The name is not in mAttributes yet, so FreeStrings would not reach it.
                SysFreeString(name);
                throw std::bad_alloc();
            }
            // The size before the append is the new pair's position: the first attribute maps to
            // 0, the second to 1.
            mIndex[attribute->first] = mAttributes.size();
            mAttributes.emplace_back(name, text);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        FreeStrings();
        throw;
    }
}

XMLElementImpl::~XMLElementImpl()
{
    FreeStrings();
}

// Works on a partly built element too, since SysFreeString ignores null. Clearing the members
// afterwards makes a second call harmless.
void XMLElementImpl::FreeStrings()
{
    for (auto& attribute : mAttributes) {
        SysFreeString(attribute.first);
        SysFreeString(attribute.second);
    }
    mAttributes.clear();
    SysFreeString(mSection);
    SysFreeString(mValue);
    mSection = mValue = nullptr;
}

bool XMLElementImpl::GetAttribute(int index, BSTR* name, BSTR* value)
{
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= mAttributes.size() || !name || !value)
        return false;
    return ZestCommon::SetBStr(name, ZestCommon::BStrToWString(mAttributes[index].first)) &&
           ZestCommon::SetBStr(value, ZestCommon::BStrToWString(mAttributes[index].second));
}

bool XMLElementImpl::GetAttributeValue(BSTR name, BSTR* value)
{
    if (!value)
        return false;
    auto found = mIndex.find(ZestCommon::BStrToWString(name));
    if (found == mIndex.end())
        return false;
    return ZestCommon::SetBStr(value, ZestCommon::BStrToWString(mAttributes[found->second].second));
}

XMLParserElementStreamImpl::XMLParserElementStreamImpl(ZestCommon::XMLParser* parser) : mParser(parser) {}

XMLParserElementStreamImpl::~XMLParserElementStreamImpl()
{
    SysFreeString(mFileName);
}

XMLElementImpl* XMLParserElementStreamImpl::ReadElement()
{
    if (!mParser)
        return nullptr;
    ZestCommon::XMLElement item;
    if (!mParser->NextElement(item))
        return nullptr;
    XMLElementImpl* element = new XMLElementImpl(this, item);
    // This is the reference that passes to the caller.
    element->AddRef();
    return element;
}

bool XMLParserElementStreamImpl::Next(Layout::IXMLElement** element)
{
    if (!element)
        return false;
    *element = nullptr;
    if (mPeeked) {
        *element = mPeeked.Detach();
        return true;
    }
    try {
        ZestCommon::InterfacePtr<XMLElementImpl> read(ReadElement());
        return HandOut(read.Get(), element);
    } catch (...) {
        // Exceptions stop here and become false, the same result as at the end of the input.
        return false;
    }
}

bool XMLParserElementStreamImpl::Peek(Layout::IXMLElement** element)
{
    if (!element)
        return false;
    *element = nullptr;
    // Repeated calls show the same element until Next takes it.
    if (!mPeeked) {
        try {
            mPeeked.Attach(ReadElement());
        } catch (...) {
            return false;
        }
    }
    return HandOut(mPeeked.Get(), element);
}

BSTR XMLParserElementStreamImpl::GetErrorText()
{
    if (!mParser)
        return nullptr;
    const std::wstring& text = mParser->GetErrorText();
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR XMLParserElementStreamImpl::GetFileName()
{
    SysFreeString(mFileName);
    // Cleared before the conversion below, which may throw, so the destructor cannot free the old
    // string twice. A returned name lasts only until the next call.
    mFileName = nullptr;
    if (mParser) {
        std::wstring name = ZestCommon::ToWide(mParser->GetFileName());
        mFileName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    }
    return mFileName;
}

int XMLParserElementStreamImpl::GetLine()
{
    return mParser ? mParser->GetLineNumber() : 0;
}

bool XMLParserElementStreamImpl::HasFailed()
{
    return mParser && mParser->HasFailed();
}

XMLElementContainerStreamImpl::XMLElementContainerStreamImpl(BSTR fileName) : mFileName(ZestCommon::CopyBStr(fileName)) {}

XMLElementContainerStreamImpl::~XMLElementContainerStreamImpl()
{
    mElements.clear();
    SysFreeString(mFileName);
}

void XMLElementContainerStreamImpl::AppendElement(int line, XMLElementImpl* element)
{
    ZestCommon::InterfacePtr<XMLElementImpl> held;
    held.Set(element);
    mElements.emplace_back(line, std::move(held));
}

bool XMLElementContainerStreamImpl::Next(Layout::IXMLElement** element)
{
    if (!Peek(element))
        return false;
    // Moves only after a successful Peek, so the cursor never passes the end of the list.
    ++mCursor;
    return true;
}

bool XMLElementContainerStreamImpl::Peek(Layout::IXMLElement** element)
{
    if (!element)
        return false;
    *element = nullptr;
    if (mCursor >= mElements.size())
        return false;
    return HandOut(mElements[mCursor].second.Get(), element);
}

int XMLElementContainerStreamImpl::GetLine()
{
    if (mElements.empty())
        return -1;
    return mElements[mCursor == 0 ? 0 : mCursor - 1].first;
}
