#pragma once
// Typed key/value tables read from <Properties> files.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ZestCommon {

class XMLParser;
struct XMLElement;

class PropertyBag {
public:
    PropertyBag();
    virtual ~PropertyBag();
    PropertyBag(const PropertyBag&) = delete;
    PropertyBag& operator=(const PropertyBag&) = delete;

    // Reads the file (text or compiled form) into the tables. False when an error was recorded;
    // the values stored before the error stay.
    bool ParseFile(const std::string& path);
    // The same from a parser its caller opened (on a file's bytes, say).
    bool ParseOpened(XMLParser& parser);
    // The first error with its line and file, "" when none.
    const std::wstring& GetErrorText() const { return mErrorText; }
    bool HasFailed() const { return mFailed; }

    // Looked up and merged by callers directly; ids match exactly.
    std::map<std::wstring, std::wstring> mStrings;
    std::map<std::wstring, std::vector<std::wstring>> mStringArrays;
    std::map<std::wstring, bool> mBooleans;
    std::map<std::wstring, int> mIntegers;
    std::map<std::wstring, double> mDoubles;

private:
    bool Parse();
    bool ParseProperties();
    bool ParseText(std::wstring& text);
    bool ParseStringArray(std::vector<std::wstring>& list);
    bool SetError(const std::wstring& message);
    static std::wstring IdOf(const XMLElement& element);

    XMLParser* mParser = nullptr;  // only while ParseFile runs
    std::wstring mErrorText;
    bool mFailed = false;
};

}  // namespace ZestCommon
