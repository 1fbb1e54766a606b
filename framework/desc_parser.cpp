/*
 * Turns text in a small description language into trees of values and passes the statements to a
 * subclass. LoadDescriptor alternates ReadStatement, which gathers characters into mStatement,
 * with RunStatement, which splits that text through Tokenise and calls HandleCommand. Handlers
 * then read their parameters through the ValueTo methods or HandleDefine, which look names up in
 * mDefines. HandleDefine resolves a list before storing it, so later lookups need no second pass,
 * and defines outlive the load that made them. Failures return false, with the first message kept
 * in mFirstError.
 */
#include "framework/desc_parser.h"

#include "framework/framework_util.h"

namespace Zest {

namespace {

bool IsQuote(wchar_t c)
{
    return c == L'\'' || c == L'"';
}

bool IsNumberStart(wchar_t c)
{
    // A sign alone is enough, so -foo counts as a number start and a list keeps it as text instead
    // of looking it up.
    return (c >= L'0' && c <= L'9') || c == L'-' || c == L'+';
}

bool IsSeparator(wchar_t c)
{
    // Newline belongs here because ReadStatement keeps the line breaks inside a statement.
    return c == L' ' || c == L'\t' || c == L'\n' || c == L',';
}

std::wstring DereferenceMessage(const std::wstring& name)
{
    return L"Unable to Dereference \"" + name + L"\"";
}

const wchar_t kNestingMessage[] = L"Lists Nested Too Deeply";
const wchar_t kTooManyMessage[] = L"Too Many Values";

// Levels of lists and attached values below and including the element; trees are kept shallow, so
// this recursion is bounded.
int Height(const DataElement* element)
{
    if (element == nullptr)
        return 0;
    // A lone value has height 1, so (1, (2)) has height 3: outer list, inner list and the 2.
    int below = 0;
    if (element->mHoldsList) {
        for (const auto& item : static_cast<const ListDataElement*>(element)->mItems) {
            const int h = Height(item.get());
            if (h > below)
                below = h;
        }
    } else {
        below = Height(static_cast<const SingleDataElement*>(element)->mAttached.get());
    }
    return below + 1;
}

// Elements in the tree, the element itself included.
size_t Count(const DataElement* element)
{
    if (element == nullptr)
        return 0;
    if (!element->mHoldsList)
        return 1 + Count(static_cast<const SingleDataElement*>(element)->mAttached.get());
    // A list counts as one besides its items, so (1, 2) counts 3.
    size_t n = 1;
    for (const auto& item : static_cast<const ListDataElement*>(element)->mItems)
        n += Count(item.get());
    return n;
}

}  // namespace

DataElement::~DataElement() = default;

SingleDataElement::~SingleDataElement() = default;

DataElement* SingleDataElement::Duplicate() const
{
    // The copy is deep, with the whole attached chain, and belongs to the caller.
    SingleDataElement* copy = new SingleDataElement(mText);
    if (mAttached)
        copy->mAttached.reset(mAttached->Duplicate());
    return copy;
}

ListDataElement::~ListDataElement() = default;

DataElement* ListDataElement::Duplicate() const
{
    ListDataElement* copy = new ListDataElement();
    copy->mItems.reserve(mItems.size());
    for (const auto& item : mItems)
        copy->Add(item->Duplicate());
    return copy;
}

DescParser::DescParser() = default;

DescParser::~DescParser() = default;

bool DescParser::Error(const std::wstring& message)
{
    if (mFirstError.empty())
        mFirstError = message;
    return false;
}

DataElement* DescParser::FindDefine(const std::wstring& name)
{
    // The result stays owned by mDefines and is valid until that name is erased or set again.
    auto it = mDefines.find(ToUpper(name));
    return it == mDefines.end() ? nullptr : it->second.get();
}

void DescParser::EraseDefine(const std::wstring& key)
{
    // key must already be upper-cased; nothing is converted here.
    auto it = mDefines.find(key);
    if (it == mDefines.end())
        return;
    // Counted before the erase destroys the tree, to give back what SetDefine added for it.
    const size_t n = Count(it->second.get());
    mDefineValues = n < mDefineValues ? mDefineValues - n : 0;
    mDefines.erase(it);
}

bool DescParser::SetDefine(const std::wstring& name, DataElement* value)
{
    // Ownership is taken first, so value is freed on the failure path too.
    std::unique_ptr<DataElement> owned(value);
    const std::wstring key = ToUpper(name);
    // The old value goes before the room is measured, so a large define can be replaced by one of
    // equal size. If the new one is refused, the name stays undefined.
    EraseDefine(key);
    const size_t n = Count(owned.get());
    // mDefineValues never exceeds kMaxValues, so this subtraction cannot wrap, whereas n is not
    // bounded here.
    if (n > kMaxValues - mDefineValues)
        return Error(kTooManyMessage);
    mDefineValues += n;
    mDefines[key] = std::move(owned);
    return true;
}

bool DescParser::LoadDescriptor(const std::string& fileName)
{
    mStatementLine = 0;
    int lineCounter = 0;
    mFirstError.clear();
    mStatement.clear();
    if (!OpenFile(fileName))
        return false;
    bool ok = true;
    while (!AtEnd()) {
        if (!ReadStatement(lineCounter)) {
            ok = false;
            break;
        }
        // The statement is empty after a stray ';' or when only blanks and comments were left in
        // the file.
        if (!mStatement.empty() && !RunStatement(mStatement)) {
            ok = false;
            break;
        }
        mStatement.clear();
    }
    // A character pushed back for the next statement must not leak into a later load.
    if (!ok)
        mPushBack.clear();
    mStatement.clear();
    // Reset only after the loop, so that handlers and overrides of Error can read the line while a
    // statement is running.
    mStatementLine = 0;
    CloseFile();
    return ok;
}

bool DescParser::ReadStatement(int& lineCounter)
{
    bool atLineStart = true;
    bool inComment = false;
    bool escape = false;
    bool indented = false;
    wchar_t quote = 0;
    for (;;) {
        wchar_t c = 0;
        const int result = GetChar(&c);
        if (result == CHAR_END)
            return true;
        if (result == CHAR_INVALID)
            return Error(L"Invalid Character");
        if (result != CHAR_OK)
            return Error(L"Internal Error");
        // Dropped wherever it occurs, so CRLF and LF files read alike.
        if (c == L'\r')
            continue;
        if (c == L'\n')
            ++lineCounter;
        // Leading blanks and blank lines are skipped without being stored. Each call starts in
        // this state, so after a ';' in mid-line a # opens a comment too.
        if (atLineStart) {
            if (c == L' ' || c == L'\t') {
                indented = true;
                continue;
            }
            if (c == L'\n') {
                indented = false;
                continue;
            }
            // The end of the old statement shows only when the first character of the next one has
            // been read, so that character goes back. It is never a newline, so no line is counted
            // twice.
            if ((mStatementRules & RULE_UNINDENTED_BEGINS) && !indented && !mStatement.empty()) {
                PutBackChar(c);
                return true;
            }
            atLineStart = false;
            if (c == L'#') {
                inComment = true;
                continue;
            }
        }
        if (c == L'\n') {
            atLineStart = true;
            indented = false;
            escape = false;
            // The newline ending a comment is dropped; one ending an ordinary line is stored and
            // later separates tokens.
            if (inComment) {
                inComment = false;
                continue;
            }
        } else if (inComment) {
            continue;
        } else if (quote == 0) {
            // Quotes and backslashes are followed here only to find the ';' that ends the
            // statement. The characters themselves stay in the text for TokeniseList.
            if (IsQuote(c))
                quote = c;
            else if (c == L';' && (mStatementRules & RULE_SEMICOLON_ENDS))
                return true;
        } else if (escape) {
            escape = false;
        } else if (c == L'\\') {
            escape = true;
        } else if (c == quote) {
            quote = 0;
        }
        // lineCounter holds the newlines already passed, so a statement whose first character is
        // on the third line gets 2 + 1 = 3.
        if (mStatement.empty())
            mStatementLine = lineCounter + 1;
        if (mStatement.size() >= kMaxStatementLength)
            return Error(L"Statement Too Long");
        mStatement.push_back(c);
    }
}

bool DescParser::RunStatement(const std::wstring& text)
{
    ListDataElement list;
    if (!Tokenise(text, list))
        return false;
    // A statement of separators alone, such as a single comma, holds no values and is accepted.
    if (list.Size() == 0)
        return true;
    // Handlers can rely on this and cast the first item to SingleDataElement.
    if (list.At(0)->mHoldsList)
        return Error(L"Missing Command");
    return HandleCommand(list);
}

bool DescParser::Tokenise(const std::wstring& text, ListDataElement& list)
{
    size_t pos = 0;
    return TokeniseList(text, list, false, pos, 0);
}

// depth is the nesting level of list (0 at the top); its items sit one level below, a value
// attached to an item one level below that item.
bool DescParser::TokeniseList(const std::wstring& text, ListDataElement& list, bool inList, size_t& pos, int depth)
{
    // pos is shared with the recursive calls: a nested list consumes its text up to and including
    // its ')', and the caller carries on from there.
    std::wstring token;
    bool inToken = false;
    wchar_t quote = 0;
    // The value a following '=' attaches to; null at the start of a list and after a nested list.
    // The raw pointer survives growth of the list, since the vector moves only the unique_ptrs and
    // not the elements.
    SingleDataElement* lastToken = nullptr;
    int lastLevel = 0;
    SingleDataElement* attachTo = nullptr;
    int attachLevel = 0;

    // At the top level c=d=e gives levels 1, 2 and 3, because each value hangs on the one before
    // it.
    auto levelOfNext = [&]() { return attachTo != nullptr ? attachLevel + 1 : depth + 1; };
    auto emit = [&](DataElement* element) {
        if (attachTo != nullptr)
            attachTo->mAttached.reset(element);
        else
            list.Add(element);
        attachTo = nullptr;
    };
    auto flushToken = [&]() -> bool {
        if (!inToken)
            return true;
        // Must be taken before emit, which clears attachTo.
        const int level = levelOfNext();
        if (level > kMaxNesting)
            return Error(kNestingMessage);
        SingleDataElement* single = new SingleDataElement(token);
        emit(single);
        lastToken = single;
        lastLevel = level;
        token.clear();
        inToken = false;
        return true;
    };

    const size_t size = text.size();
    while (pos < size) {
        const wchar_t c = text[pos];
        // Both characters are kept for StripQuotes to resolve, and the second loses any meaning as
        // separator, quote or bracket. After a backslash at the very end pos is one past size,
        // which the loop condition still catches.
        if (c == L'\\') {
            token.push_back(c);
            if (pos + 1 < size)
                token.push_back(text[pos + 1]);
            inToken = true;
            pos += 2;
            continue;
        }
        if (quote != 0) {
            // The quote marks stay in the token, so that 'b' can later be told from the define b.
            // In 'te''xt' the doubled quote closes and reopens at once, which keeps it one token.
            token.push_back(c);
            if (c == quote)
                quote = 0;
            ++pos;
            continue;
        }
        if (IsSeparator(c)) {
            if (!flushToken())
                return false;
            ++pos;
            continue;
        }
        if (c == L'(') {
            // Foo(1) is refused, while Foo (1) and Foo=(1) pass because the blank or the '=' has
            // flushed the token.
            if (inToken)
                return Error(L"Unexpected List Start");
            const int level = levelOfNext();
            if (level > kMaxNesting)
                return Error(kNestingMessage);
            ListDataElement* sub = new ListDataElement();
            // Handed to its owner before the recursion, so it is freed with the tree if the inner
            // text fails.
            emit(sub);
            lastToken = nullptr;
            ++pos;
            if (!TokeniseList(text, *sub, true, pos, level))
                return false;
            continue;
        }
        if (c == L')') {
            if (!inList)
                return Error(L"Unexpected List End");
            if (!flushToken())
                return false;
            ++pos;
            return true;
        }
        if (c == L'=') {
            if (!flushToken())
                return false;
            // Blanks around '=' do not matter: in a = b the blank has flushed a, but lastToken
            // still points to it. With no lastToken, as in (=y) or (1)=z, the '=' has no effect
            // and the value becomes an item of its own.
            if (lastToken != nullptr) {
                attachTo = lastToken;
                attachLevel = lastLevel;
            }
            ++pos;
            continue;
        }
        if (IsQuote(c))
            quote = c;
        token.push_back(c);
        inToken = true;
        ++pos;
    }
    if (quote == L'\'')
        return Error(L"Unterminated Single Quotes");
    if (quote == L'"')
        return Error(L"Unterminated Double Quotes");
    if (!flushToken())
        return false;
    if (inList)
        return Error(L"Unterminated List");
    return true;
}

std::wstring DescParser::StripQuotes(const std::wstring& text)
{
    if (text.empty() || !IsQuote(text[0]))
        return text;
    if (text.size() <= 2)
        return std::wstring();
    const wchar_t open = text[0];
    const size_t last = text.size() - 1;
    std::wstring out;
    out.reserve(last);
    bool prevWasQuote = true;  // the opening quote counts
    // The last character is taken as the closing quote. In 'it''s' the first inner quote is
    // dropped and sets prevWasQuote, so the second is stored and the result is it's.
    for (size_t i = 1; i < last; ++i) {
        const wchar_t c = text[i];
        if (c == L'\\') {
            // With nothing between it and the final character, a backslash is dropped: 'a\' gives
            // a.
            if (i + 1 < last) {
                out.push_back(text[i + 1]);
                ++i;
            }
            prevWasQuote = false;
            continue;
        }
        if (c == open) {
            if (prevWasQuote)
                out.push_back(c);
            prevWasQuote = true;
            continue;
        }
        out.push_back(c);
        prevWasQuote = false;
    }
    return out;
}

bool DescParser::Dereference(const ListDataElement& source, ListDataElement& out)
{
    // One budget runs through the whole recursion, so nested lists share the limit.
    size_t budget = kMaxValues;
    return DereferenceList(source, out, 0, budget);
}

bool DescParser::DereferenceList(const ListDataElement& source, ListDataElement& out, int depth, size_t& budget)
{
    for (const auto& item : source.mItems) {
        if (item->mHoldsList) {
            if (depth + 1 > kMaxNesting)
                return Error(kNestingMessage);
            if (budget == 0)
                return Error(kTooManyMessage);
            --budget;
            ListDataElement* sub = new ListDataElement();
            out.Add(sub);
            if (!DereferenceList(*static_cast<const ListDataElement*>(item.get()), *sub, depth + 1, budget))
                return false;
            continue;
        }
        const std::wstring& text = static_cast<const SingleDataElement*>(item.get())->mText;
        if (text.empty())
            continue;
        if (budget == 0)
            return Error(kTooManyMessage);
        --budget;
        if (IsQuote(text[0])) {
            out.Add(new SingleDataElement(StripQuotes(text)));
            continue;
        }
        if (IsNumberStart(text[0])) {
            out.Add(new SingleDataElement(text));
            continue;
        }
        // The lookup goes one step only: the value found is copied as stored and not resolved
        // again.
        const DataElement* value = FindDefine(text);
        if (value == nullptr)
            return Error(DereferenceMessage(text));
        if (value->mHoldsList) {
            // The copy's root sits at level depth + 1, so its deepest element reaches depth +
            // Height(value).
            if (depth + Height(value) > kMaxNesting)
                return Error(kNestingMessage);
            // One was counted above.
            const size_t n = Count(value) - 1;
            if (n > budget)
                return Error(kTooManyMessage);
            budget -= n;
            out.Add(value->Duplicate());
        } else {
            // Only the stored text is copied. A define written as 'te''xt' therefore keeps its
            // quotes here, unlike a quoted text standing in the list itself.
            out.Add(new SingleDataElement(static_cast<const SingleDataElement*>(value)->mText));
        }
    }
    return true;
}

int DescParser::HandleDefine(const ListDataElement& params)
{
    // The command name counts as the first of the three.
    if (params.Size() != 3)
        return CMD_PARAM_COUNT;
    const DataElement* nameElement = params.At(1);
    if (nameElement->mHoldsList)
        return CMD_PARAM_TYPE;
    const std::wstring& name = static_cast<const SingleDataElement*>(nameElement)->mText;
    if (name.empty() || IsNumberStart(name[0]) || IsQuote(name[0]))
        return CMD_PARAM_TYPE;
    const std::wstring key = ToUpper(name);
    // Erased before the value is resolved, so Define X (X) cannot use its old value, and a define
    // that fails from here on leaves the name undefined. The checks above leave the old value in
    // place.
    EraseDefine(key);

    const DataElement* value = params.At(2);
    std::unique_ptr<DataElement> stored;
    if (value->mHoldsList) {
        std::unique_ptr<ListDataElement> list(new ListDataElement());
        if (!Dereference(*static_cast<const ListDataElement*>(value), *list))
            return CMD_REPORTED;
        stored = std::move(list);
    } else {
        // A known name is replaced by a copy of its present value, so later changes to that define
        // do not reach this one. Other text is stored as written, with no error for an unknown
        // name.
        const DataElement* named = FindDefine(static_cast<const SingleDataElement*>(value)->mText);
        stored.reset(named != nullptr ? named->Duplicate() : value->Duplicate());
    }
    return SetDefine(key, stored.release()) ? CMD_OK : CMD_REPORTED;
}

bool DescParser::ReportCommandResult(int code)
{
    switch (code) {
    case CMD_OK:
        return true;
    case CMD_PARAM_COUNT:
        return Error(L"Invalid Number of Parameters");
    case CMD_PARAM_TYPE:
        return Error(L"Invalid Paramater Type");
    case CMD_LIST_MISMATCH:
        return Error(L"List Size Mismatch");
    // CMD_REPORTED ends here, as does any unlisted code: false with no message added.
    default:
        return false;
    }
}

bool DescParser::ValueToText(const DataElement* element, std::wstring& text)
{
    if (element == nullptr || element->mHoldsList)
        return false;
    const SingleDataElement* single = static_cast<const SingleDataElement*>(element);
    if (single->mAttached)
        return false;
    // An unknown name is no error here; its own text becomes the answer. On failure text is left
    // as it was.
    const DataElement* value = FindDefine(single->mText);
    if (value != nullptr) {
        if (value->mHoldsList)
            return false;
        text = StripQuotes(static_cast<const SingleDataElement*>(value)->mText);
        return true;
    }
    text = StripQuotes(single->mText);
    return true;
}

bool DescParser::ValueToInt(const DataElement* element, int& value)
{
    std::wstring text;
    if (!ValueToText(element, text))
        return false;
    return ParseInt(text, value);
}

bool DescParser::ValueToTextList(const DataElement* element, std::vector<std::wstring>& texts)
{
    texts.clear();
    if (element == nullptr)
        return false;
    ListDataElement dereferenced;
    const ListDataElement* list;
    if (element->mHoldsList) {
        if (!Dereference(*static_cast<const ListDataElement*>(element), dereferenced))
            return false;
        list = &dereferenced;
    } else {
        const std::wstring& name = static_cast<const SingleDataElement*>(element)->mText;
        const DataElement* value = FindDefine(name);
        if (value == nullptr)
            return Error(DereferenceMessage(name));
        // Fails without a message, unlike the unknown name above.
        if (!value->mHoldsList)
            return false;
        // Points straight into mDefines, so nothing is copied or dereferenced for a named list.
        list = static_cast<const ListDataElement*>(value);
    }
    texts.reserve(list->Size());
    for (const auto& item : list->mItems) {
        if (item->mHoldsList) {
            // Texts gathered before the nested list are discarded, so a failed call leaves texts
            // empty.
            texts.clear();
            return false;
        }
        texts.push_back(static_cast<const SingleDataElement*>(item.get())->mText);
    }
    return true;
}

namespace {

// Every item of a flat list through one number parser; the first that fails ends the list.
template <class T, class Parse>
bool ParseEach(const std::vector<std::wstring>& texts, std::vector<T>& values, Parse parse)
{
    // Callers must clear values first. After a failure it still holds the numbers before the bad
    // one: (1, 'x', 3) leaves just 1.
    values.reserve(texts.size());
    for (const std::wstring& text : texts) {
        T v;
        if (!parse(text, v))
            return false;
        values.push_back(v);
    }
    return true;
}

}  // namespace

bool DescParser::ValueToIntList(const DataElement* element, std::vector<int>& values)
{
    values.clear();
    std::vector<std::wstring> texts;
    return ValueToTextList(element, texts) &&
           ParseEach(texts, values, [](const std::wstring& t, int& v) { return ParseInt(t, v); });
}

bool DescParser::ValueToDoubleList(const DataElement* element, std::vector<double>& values)
{
    values.clear();
    std::vector<std::wstring> texts;
    return ValueToTextList(element, texts) &&
           ParseEach(texts, values, [](const std::wstring& t, double& v) { return ParseDouble(t, v); });
}

bool DescParser::ValueToList(const DataElement* element, ListDataElement& list)
{
    // The old items are destroyed first, so element must not be one of them.
    list.Clear();
    if (element == nullptr)
        return false;
    if (element->mHoldsList)
        return Dereference(*static_cast<const ListDataElement*>(element), list);
    const DataElement* value = FindDefine(static_cast<const SingleDataElement*>(element)->mText);
    // An unknown name fails silently here, whereas ValueToTextList reports it.
    if (value == nullptr || !value->mHoldsList)
        return false;
    for (const auto& item : static_cast<const ListDataElement*>(value)->mItems)
        list.Add(item->Duplicate());
    return true;
}

std::wstring DescParser::ValueToDisplayText(const DataElement* element)
{
    if (element == nullptr)
        return std::wstring();
    if (element->mHoldsList) {
        std::wstring out = L"(";
        const ListDataElement* list = static_cast<const ListDataElement*>(element);
        for (size_t i = 0; i < list->Size(); ++i) {
            if (i > 0)
                out += L", ";
            out += ValueToDisplayText(list->At(i));
        }
        return out + L")";
    }
    // Texts are shown as stored, quotes included, and no define is looked up.
    const SingleDataElement* single = static_cast<const SingleDataElement*>(element);
    if (single->mAttached)
        return single->mText + L"=" + ValueToDisplayText(single->mAttached.get());
    return single->mText;
}

}  // namespace Zest
