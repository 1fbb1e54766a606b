#pragma once
// Tree-building XML reader: parses a whole document into XMLNode records and hands the tree to
// OnParsed, where typed readers bind children and attributes to variables through a table.
// No Win32 here.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "common/xml_parser.h"

namespace ZestCommon {

struct XMLNode {
    using ChildMap = std::multimap<std::wstring, XMLNode>;

    ChildMap mChildren;                          // by name; equal names in document order
    std::list<ChildMap::iterator> mChildOrder;   // document order
    std::wstring mText;                          // the last text item inside the element
    XMLElement::AttributeMap mAttributes;
    int mStartLine = 0;
    int mEndLine = 0;

    XMLNode() = default;
    // Copies would leave mChildOrder pointing into the original.
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;
};

enum XMLBindType {
    BIND_INT = 0,
    BIND_STRING = 1,
    BIND_BOOL = 2,
    BIND_DOUBLE = 3,
    BIND_INT_SET = 4,
    BIND_INT_VECTOR = 5,
    BIND_STRING_SET = 6,
    BIND_STRING_VECTOR = 7,
    BIND_DOUBLE_LIST = 8,
    BIND_DOUBLE_VECTOR = 9,
    BIND_BOOL_LIST = 10,
    BIND_BOOL_VECTOR = 11,
};

enum XMLBindFlags {
    BIND_REPEATABLE = 1,  // the element may occur more than once
    BIND_LENIENT = 2,     // a value that cannot be used is skipped (elements only)
};

struct XMLBinding {
    XMLBindType mType = BIND_STRING;
    int mFlags = 0;
    void* mTarget = nullptr;  // owned by the caller; its type follows mType
};

struct XMLBindings {
    std::map<std::wstring, XMLBinding> mElements;
    std::map<std::wstring, XMLBinding> mAttributes;  // BIND_INT ... BIND_DOUBLE only

    void Element(const std::wstring& name, XMLBindType type, void* target, int flags = 0)
    {
        mElements[name] = XMLBinding{type, flags, target};
    }
    void Attribute(const std::wstring& name, XMLBindType type, void* target)
    {
        mAttributes[name] = XMLBinding{type, 0, target};
    }
};

class XMLParserEx {
public:
    // Result codes of Bind, CheckChildren and CheckAttributes.
    static constexpr uint32_t kOK = 0;
    static constexpr uint32_t kCodeElement = 0x80000000u;    // Bind: bad element; checks: missing name
    static constexpr uint32_t kCodeAttribute = 0x80000001u;  // Bind: bad attribute; checks: name not allowed

    using ChildRange = std::pair<XMLNode::ChildMap::const_iterator, XMLNode::ChildMap::const_iterator>;

    XMLParserEx();
    virtual ~XMLParserEx();
    XMLParserEx(const XMLParserEx&) = delete;
    XMLParserEx& operator=(const XMLParserEx&) = delete;

    // Each returns !HasFailed(); every parse clears the previous error first.
    virtual bool ParseFile(const std::string& path);
    virtual bool ParseString(const std::wstring& text);
    virtual bool ParseString(const std::string& text);
    // Reads every item of the attached parser into the tree under `document`.
    virtual void BuildTree(XMLNode& document);
    // The derived readers read their data here; the parser is still attached.
    virtual void OnParsed(XMLNode& document);
    // TRUE/1/YES and FALSE/0/NO in any case (no ON/OFF); out unchanged on failure.
    virtual bool ParseBool(const std::wstring& text, bool& out);
    // Sets the error: message, " on Line N" when line > 0, " in File '<path>'" while a parser
    // with a path is attached. The last call wins.
    virtual void Fail(const std::wstring& message, int line);
    virtual bool HasFailed() const { return mFailed; }

    const std::wstring& GetErrorText() const { return mErrorText; }

    static ChildRange FindChildren(const XMLNode& node, const std::wstring& name);
    // On failure *name and *line tell which child or attribute.
    uint32_t Bind(const XMLNode& node, const XMLBindings& bindings, std::wstring* name, int* line);
    // Lists are null-terminated arrays of names; either may be null.
    uint32_t CheckChildren(const XMLNode* node, const wchar_t* const* required, const wchar_t* const* optional,
                           std::wstring* name, int* line);
    uint32_t CheckAttributes(const XMLNode* node, const wchar_t* const* required,
                             const wchar_t* const* optional, std::wstring* name, int* line);

    // Open elements deeper than this fail the build.
    static constexpr int kMaxDepth = 1000;

protected:
    XMLParser* GetParser() const { return mParser.get(); }

private:
    enum class Source { File, Wide, Narrow };
    bool Parse(Source source, const std::string& path, const std::wstring& wide, const std::string& narrow);
    void ParseInto(Source source, const std::string& path, const std::wstring& wide, const std::string& narrow);
    // Converts and stores one value; false when it does not convert.
    bool Store(const XMLBinding& binding, const std::wstring& text, bool scalarOnly);

    std::unique_ptr<XMLParser> mParser;
    std::wstring mErrorText;
    bool mFailed = false;
};

}  // namespace ZestCommon
