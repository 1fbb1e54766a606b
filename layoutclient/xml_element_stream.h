#pragma once
// The layout library's view of XML the launcher has read: items copied from the common parser,
// a stream over a live parser, and a stream that replays items kept from an earlier read.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/com_support.h"
#include "common/xml_parser.h"
#include "pallon/xml.h"

class XMLElementImpl : public Layout::IXMLElement, public ZestCommon::UnknownImpl {
public:
    // Throws std::invalid_argument for an element of no known kind.
    XMLElementImpl(Layout::IXMLElementStream* stream, const ZestCommon::XMLElement& element);
    ~XMLElementImpl() override;

    int STDMETHODCALLTYPE GetType() override { return mKind; }
    BSTR STDMETHODCALLTYPE GetSection() override { return mSection; }
    BSTR STDMETHODCALLTYPE GetValue() override { return mValue; }
    int STDMETHODCALLTYPE GetAttributeCount() override { return static_cast<int>(mAttributes.size()); }
    bool STDMETHODCALLTYPE GetAttribute(int index, BSTR* name, BSTR* value) override;
    bool STDMETHODCALLTYPE GetAttributeValue(BSTR name, BSTR* value) override;

    ZEST_INTERFACE_MAP_BEGIN(XMLElementImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IXMLElement, Layout::IXMLElement)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    void FreeStrings();

    Layout::IXMLElementStream* mStream;  // not counted, not used
    int mKind;
    BSTR mValue = nullptr;
    BSTR mSection = nullptr;
    std::vector<std::pair<BSTR, BSTR>> mAttributes;
    std::map<std::wstring, size_t> mIndex;
};

class XMLParserElementStreamImpl : public Layout::IXMLElementStream, public ZestCommon::UnknownImpl {
public:
    // Owns the parser from here on.
    explicit XMLParserElementStreamImpl(ZestCommon::XMLParser* parser);
    ~XMLParserElementStreamImpl() override;

    bool STDMETHODCALLTYPE Next(Layout::IXMLElement** element) override;
    bool STDMETHODCALLTYPE Peek(Layout::IXMLElement** element) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override;
    BSTR STDMETHODCALLTYPE GetFileName() override;
    int STDMETHODCALLTYPE GetLine() override;
    bool STDMETHODCALLTYPE HasFailed() override;

    ZEST_INTERFACE_MAP_BEGIN(XMLParserElementStreamImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IXMLElementStream, Layout::IXMLElementStream)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    // The parser's next item as a new element with one reference, or null.
    XMLElementImpl* ReadElement();

    std::unique_ptr<ZestCommon::XMLParser> mParser;
    BSTR mFileName = nullptr;
    ZestCommon::InterfacePtr<XMLElementImpl> mPeeked;
};

class XMLElementContainerStreamImpl : public Layout::IXMLElementStream, public ZestCommon::UnknownImpl {
public:
    // `fileName` stays the caller's.
    explicit XMLElementContainerStreamImpl(BSTR fileName);
    ~XMLElementContainerStreamImpl() override;

    // Adds a reference of its own.
    void AppendElement(int line, XMLElementImpl* element);

    bool STDMETHODCALLTYPE Next(Layout::IXMLElement** element) override;
    bool STDMETHODCALLTYPE Peek(Layout::IXMLElement** element) override;
    BSTR STDMETHODCALLTYPE GetErrorText() override { return nullptr; }
    BSTR STDMETHODCALLTYPE GetFileName() override { return mFileName; }
    int STDMETHODCALLTYPE GetLine() override;
    bool STDMETHODCALLTYPE HasFailed() override { return false; }

    ZEST_INTERFACE_MAP_BEGIN(XMLElementContainerStreamImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IXMLElementStream, Layout::IXMLElementStream)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

private:
    BSTR mFileName = nullptr;
    std::vector<std::pair<int, ZestCommon::InterfacePtr<XMLElementImpl>>> mElements;
    size_t mCursor = 0;
};
