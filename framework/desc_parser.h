// The description language: statements of whitespace-separated values, quoted texts, nested
// lists and name=value pairs, with named definitions. A subclass supplies the commands.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/encoding_parser.h"

namespace Zest {

class DataElement {
public:
    explicit DataElement(bool holdsList) : mHoldsList(holdsList) {}
    DataElement(const DataElement&) = delete;
    DataElement& operator=(const DataElement&) = delete;
    virtual ~DataElement();
    virtual DataElement* Duplicate() const = 0;

    bool mHoldsList;
};

class SingleDataElement : public DataElement {
public:
    SingleDataElement() : DataElement(false) {}
    explicit SingleDataElement(const std::wstring& text) : DataElement(false), mText(text) {}
    ~SingleDataElement() override;
    DataElement* Duplicate() const override;

    std::wstring mText;
    // The value written after '=' (name=value), owned.
    std::unique_ptr<DataElement> mAttached;
};

class ListDataElement : public DataElement {
public:
    ListDataElement() : DataElement(true) {}
    ~ListDataElement() override;
    DataElement* Duplicate() const override;

    size_t Size() const { return mItems.size(); }
    DataElement* At(size_t i) const { return mItems[i].get(); }
    void Add(DataElement* element) { mItems.emplace_back(element); }
    void Clear() { mItems.clear(); }

    std::vector<std::unique_ptr<DataElement>> mItems;
};

class DescParser : public EncodingParser {
public:
    enum StatementRules {
        RULE_SEMICOLON_ENDS = 1,     // ';' outside quotes ends a statement
        RULE_UNINDENTED_BEGINS = 2,  // a line starting without a blank begins a new statement
    };
    // What a command handler answers; the dispatcher turns it into a message (ReportCommandResult).
    enum CommandResult {
        CMD_OK = 0,
        CMD_PARAM_COUNT = 1,
        CMD_PARAM_TYPE = 2,
        CMD_LIST_MISMATCH = 4,
        CMD_REPORTED = 5,  // the handler has reported its own error
    };

    // Deeper nesting (lists and name=value chains) is refused, so nothing recurses without bound.
    static const int kMaxNesting = 256;
    // A longer statement (in code units) is refused, so a runaway quote cannot exhaust memory.
    static const size_t kMaxStatementLength = 4 * 1024 * 1024;
    // Values one dereference may build, and values all defines may hold together, so that defines
    // that repeat other defines cannot multiply beyond memory.
    static const size_t kMaxValues = 2 * 1024 * 1024;

    DescParser();
    ~DescParser() override;

    // Keeps the first message; always false, so handlers can return it.
    virtual bool Error(const std::wstring& message);
    virtual DataElement* FindDefine(const std::wstring& name);
    // Called once per statement, the command name first.
    virtual bool HandleCommand(const ListDataElement& params) = 0;
    // False when the file cannot be opened (no message), a character cannot be read or a
    // statement fails.
    virtual bool LoadDescriptor(const std::string& fileName);

    // The Define command: Define name value.
    int HandleDefine(const ListDataElement& params);
    // Stores value (owned) under the upper-cased name, replacing an earlier define; false (reported)
    // when the defines would hold too many values.
    bool SetDefine(const std::wstring& name, DataElement* value);
    // CMD_OK: true; the codes with a fixed message report it; CMD_REPORTED: false.
    bool ReportCommandResult(int code);

    bool ValueToText(const DataElement* element, std::wstring& text);
    bool ValueToInt(const DataElement* element, int& value);
    bool ValueToTextList(const DataElement* element, std::vector<std::wstring>& texts);
    bool ValueToIntList(const DataElement* element, std::vector<int>& values);
    bool ValueToDoubleList(const DataElement* element, std::vector<double>& values);
    bool ValueToList(const DataElement* element, ListDataElement& list);
    std::wstring ValueToDisplayText(const DataElement* element);

    static std::wstring StripQuotes(const std::wstring& text);
    // Splits one statement's text into values; false (reported) on a syntax error.
    bool Tokenise(const std::wstring& text, ListDataElement& list);
    bool RunStatement(const std::wstring& text);
    // Quoted texts unquoted, define names replaced by their values, attached values dropped.
    bool Dereference(const ListDataElement& source, ListDataElement& out);

    const std::wstring& GetFirstError() const { return mFirstError; }
    int GetStatementLine() const { return mStatementLine; }
    const std::wstring& GetStatement() const { return mStatement; }
    size_t GetDefineCount() const { return mDefines.size(); }

    int mStatementRules = RULE_SEMICOLON_ENDS;
    std::wstring mFirstError;
    int mStatementLine = 0;
    std::wstring mStatement;
    std::map<std::wstring, std::unique_ptr<DataElement>> mDefines;

private:
    // Reads one statement into mStatement (possibly empty); false when a reading error was reported.
    bool ReadStatement(int& lineCounter);
    bool TokeniseList(const std::wstring& text, ListDataElement& list, bool inList, size_t& pos, int depth);
    bool DereferenceList(const ListDataElement& source, ListDataElement& out, int depth, size_t& budget);
    void EraseDefine(const std::wstring& key);

    size_t mDefineValues = 0;
};

}  // namespace Zest
