/*
 * Turns attribute text into a small tree of terms and evaluates it to text on demand. TermParser
 * recognises literals, '$' string references, '@' component values and '=' function calls;
 * ExpressionImpl keeps the resulting tree together with the component that serves as its scope.
 * Evaluation resolves names from that scope outwards through its parents and then through the
 * manager, passing intermediate values as VARIANTs. Set must succeed before Evaluate can give a
 * value, and failures leave their message in the expression. Rings and long chains of references
 * are stopped by a flag in each expression and a depth counter shared by them all.
 */
#include <cwchar>

#include "common/string_util.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

// One node of a parsed expression. For references and calls, text is the name; for numbers and
// booleans it keeps the word as written, and the value sits beside it. Only Call uses args.
struct ExpressionImpl::Term {
    enum Kind { Literal, StringRef, ValueRef, Call, Int, Double, Bool };
    Kind kind = Literal;
    std::wstring text;
    // Also carries the value of a Bool term, as 0 or 1.
    int intValue = 0;
    double doubleValue = 0;
    std::vector<Term> args;
};

namespace {

using Term = ExpressionImpl::Term;

// Deeper calls are refused while parsing: each level costs stack in parsing and evaluating.
const int kMaxCallDepth = 64;
// Captions that refer to each other evaluate through components; this bounds the chain.
const int kMaxEvaluationDepth = 64;
int gEvaluationDepth = 0;  // the library runs on one thread

bool IsNameChar(wchar_t c)
{
    return iswalnum(c) || c == L'_' || c == L'.' || c == L':';
}

// Recursive descent over one attribute value, with mPos as the only cursor. A parse method that
// returns true leaves mPos just after what it consumed; one that returns false has filled in the
// error.
class TermParser {
public:
    explicit TermParser(const std::wstring& text) : mText(text) {}

    // A whole attribute value.
    bool ParseTop(Term& out, std::wstring& error)
    {
        // A doubled prefix escapes itself: "$$price" becomes the literal "$price". This has to be
        // tested before the single prefixes, or the text would be read as a reference.
        if (mText.size() >= 2 && (mText[0] == L'$' || mText[0] == L'=' || mText[0] == L'@') && mText[1] == mText[0]) {
            out.kind = Term::Literal;
            out.text = mText.substr(1);
            return true;
        }
        // Top-level text without a prefix stays a literal even when it looks like a number; Int,
        // Double and Bool terms arise only from arguments.
        if (mText.empty() || (mText[0] != L'$' && mText[0] != L'=' && mText[0] != L'@')) {
            out.kind = Term::Literal;
            out.text = mText;
            return true;
        }
        if (mText[0] == L'=') {
            mPos = 1;
            SkipSpace();
            if (!ParseCall(out, error))
                return false;
            SkipSpace();
            // Anything but white space after the closing parenthesis is an error, so "=f(1) x" is
            // refused.
            if (mPos != mText.size())
                return Fail(L"Unexpected text after the function call", error);
            return true;
        }
        // At the top level the name is the whole trimmed remainder and may contain spaces, unlike
        // in an argument, where ReadName stops at the first character that cannot be part of a
        // name.
        std::wstring name = ZestCommon::Trim(mText.substr(1));
        if (name.empty())
            return Fail(L"A name must follow '" + mText.substr(0, 1) + L"'", error);
        out.kind = mText[0] == L'$' ? Term::StringRef : Term::ValueRef;
        out.text = name;
        return true;
    }

private:
    bool Fail(const std::wstring& text, std::wstring& error)
    {
        error = text + L" in '" + mText + L"'";
        return false;
    }
    void SkipSpace()
    {
        while (mPos < mText.size() && iswspace(mText[mPos]))
            ++mPos;
    }
    std::wstring ReadName()
    {
        size_t start = mPos;
        while (mPos < mText.size() && IsNameChar(mText[mPos]))
            ++mPos;
        return mText.substr(start, mPos - start);
    }
    bool ParseCall(Term& out, std::wstring& error)
    {
        // The outermost call enters with mDepth 0 and the 64th nested one with 63; the 65th finds
        // 64 and is refused.
        if (mDepth >= kMaxCallDepth)
            return Fail(L"Function calls are nested too deeply", error);
        // Binds to mDepth itself, so the count drops again on every return path. Calls that stand
        // side by side therefore do not add up; only nesting counts.
        struct DepthGuard {
            int& depth;
            ~DepthGuard() { --depth; }
        } guard{++mDepth};
        out.kind = Term::Call;
        out.text = ReadName();
        if (out.text.empty())
            return Fail(L"A function name is missing", error);
        SkipSpace();
        if (mPos >= mText.size() || mText[mPos] != L'(')
            return Fail(L"'(' expected after '" + out.text + L"'", error);
        ++mPos;
        SkipSpace();
        // An empty pair of parentheses is handled before the loop, because the loop expects at
        // least one argument.
        if (mPos < mText.size() && mText[mPos] == L')') {
            ++mPos;
            return true;
        }
        for (;;) {
            Term arg;
            SkipSpace();
            if (!ParseArg(arg, error))
                return false;
            out.args.push_back(std::move(arg));
            SkipSpace();
            if (mPos >= mText.size())
                return Fail(L"')' expected", error);
            if (mText[mPos] == L')') {
                ++mPos;
                return true;
            }
            if (mText[mPos] != L',')
                return Fail(L"',' or ')' expected", error);
            ++mPos;
        }
    }
    bool ParseArg(Term& out, std::wstring& error)
    {
        if (mPos >= mText.size())
            return Fail(L"An argument is missing", error);
        wchar_t c = mText[mPos];
        if (c == L'"' || c == L'\'') {
            // Quoted text has no escape character: it ends at the next quote of the same kind.
            // Text containing one kind of quote must be wrapped in the other.
            size_t end = mText.find(c, mPos + 1);
            if (end == std::wstring::npos)
                return Fail(L"Unterminated string", error);
            out.kind = Term::Literal;
            out.text = mText.substr(mPos + 1, end - mPos - 1);
            mPos = end + 1;
            return true;
        }
        if (c == L'$' || c == L'@') {
            ++mPos;
            out.kind = c == L'$' ? Term::StringRef : Term::ValueRef;
            out.text = ReadName();
            if (out.text.empty())
                return Fail(L"A name must follow '" + std::wstring(1, c) + L"'", error);
            return true;
        }
        if (c == L'=') {
            ++mPos;
            SkipSpace();
            return ParseCall(out, error);
        }
        // A bare word: a number, a boolean, a nested call or plain text up to ',' or ')'.
        size_t start = mPos;
        size_t save = mPos;
        std::wstring name = ReadName();
        SkipSpace();
        // Only a name followed by '(' is a nested call. The cursor goes back to the start of the
        // name because ParseCall reads it again.
        if (!name.empty() && mPos < mText.size() && mText[mPos] == L'(') {
            mPos = save;
            return ParseCall(out, error);
        }
        mPos = start;
        while (mPos < mText.size() && mText[mPos] != L',' && mText[mPos] != L')')
            ++mPos;
        std::wstring word = ZestCommon::Trim(mText.substr(start, mPos - start));
        int i = 0;
        double d = 0;
        // The integer test comes first, so "10" becomes an Int and "2.5" a Double. A word that
        // fits no type stays literal text, inner spaces included: in "f(10, my text)" the second
        // argument is "my text".
        if (ZestCommon::ParseInt(word, i)) {
            out.kind = Term::Int;
            out.intValue = i;
        } else if (ZestCommon::ParseDouble(word, d)) {
            out.kind = Term::Double;
            out.doubleValue = d;
        } else if (word == L"true" || word == L"false") {
            out.kind = Term::Bool;
            out.intValue = word == L"true";
        } else {
            out.kind = Term::Literal;
        }
        out.text = word;
        return true;
    }

    // A reference, so the string given to the constructor must outlive the parser.
    const std::wstring& mText;
    size_t mPos = 0;
    int mDepth = 0;
};

// Replaces whatever the variant held. If the allocation fails it is left as VT_EMPTY, not as a
// string without a buffer.
bool SetStringVariant(VARIANT& out, const std::wstring& text)
{
    VariantClear(&out);
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out.bstrVal) {
        out.vt = VT_EMPTY;
        return false;
    }
    return true;
}

// The text of a function's result; false for a type it cannot show.
bool VariantText(const VARIANT& value, std::wstring& out)
{
    wchar_t buffer[64];
    switch (value.vt) {
    case VT_EMPTY:
        out.clear();
        return true;
    case VT_BSTR:
        out = ToW(value.bstrVal);
        return true;
    case VT_BOOL:
        out = value.boolVal ? L"true" : L"false";
        return true;
    case VT_INT:
        out = std::to_wstring(value.intVal);
        return true;
    case VT_I4:
        out = std::to_wstring(value.lVal);
        return true;
    case VT_R8:
        // Fifteen significant digits without trailing zeros: 0.1 shows as "0.1" and 2.0 as "2".
        swprintf(buffer, 64, L"%.15g", value.dblVal);
        out = buffer;
        return true;
    default: {
        // Other types are converted into a separate variant, so the caller's value keeps its type;
        // the cast is needed because the API takes a non-const source.
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_BSTR)))
            return false;
        out = ToW(copy.bstrVal);
        VariantClear(&copy);
        return true;
    }
    }
}

// Clears its variant when it goes out of scope, which frees the intermediate strings of an
// evaluation on early returns too.
class VariantHolder {
public:
    VariantHolder() { VariantInit(&mValue); }
    ~VariantHolder() { VariantClear(&mValue); }
    VARIANT& Get() { return mValue; }

private:
    VARIANT mValue;
};

}  // namespace

ExpressionImpl::ExpressionImpl(bool holdScope) : mHoldScope(holdScope)
{
    mText = NewBStr(L"");
    // The destructor does not run when a constructor throws, so the first string has to be freed
    // by hand.
    try {
        mErrorText = NewBStr(L"");
    } catch (...) {
        SysFreeString(mText);
        throw;
    }
}

ExpressionImpl::~ExpressionImpl()
{
    DropScope();
    SysFreeString(mText);
    SysFreeString(mErrorText);
}

// The scope's manager comes first, then the one given through SetManager, then the one that is
// parsing now. The result can still be null, and callers check for it.
ManagerImpl* ExpressionImpl::Manager() const
{
    ManagerImpl* manager = ManagerOfScope(mScope);
    if (!manager)
        manager = mManager;
    // A client component's attributes are evaluated while its tag is read, before it has a place.
    return manager ? manager : ParsingManager();
}

// Tells whether the value has to be asked for again over time. Literals and '$' strings are not
// counted as live, nor is an expression whose text failed to parse.
bool ExpressionImpl::IsLive() const
{
    return mTerm && (mTerm->kind == Term::ValueRef || mTerm->kind == Term::Call);
}

// Gives up the counted reference and forgets the scope as well, so a scope must be set again
// afterwards. From then on the expression no longer keeps its scope alive.
void ExpressionImpl::UseWeakScope()
{
    if (mHoldScope && mScope)
        mScope->Release();
    mScope = nullptr;
    mHoldScope = false;
}

// Cuts the links to the manager and the scope so that an expression that outlives them does not
// follow stale pointers. A reference is released only if one was taken.
void ExpressionImpl::DropScope()
{
    mManager = nullptr;
    if (mHoldScope && mScope)
        mScope->Release();
    mScope = nullptr;
}

// Stores the message in both forms, as a wide string and as a BSTR, and returns false so that
// callers can fail in one statement. Calling it with an empty text clears the error.
bool ExpressionImpl::Fail(const std::wstring& text)
{
    mError = text;
    ZestCommon::SetBStr(&mErrorText, text);
    return false;
}

bool ExpressionImpl::Set(const std::wstring& text, Layout::ILayoutComponent* scope)
{
    if (!ZestCommon::SetBStr(&mText, text))
        return Fail(L"Out of memory");
    if (scope != mScope) {
        // The new scope is referenced before the old one is released, in case the old one held the
        // last reference to it.
        if (mHoldScope && scope)
            scope->AddRef();
        if (mHoldScope && mScope)
            mScope->Release();
        mScope = scope;
    }
    auto term = std::make_shared<Term>();
    std::wstring error;
    TermParser parser(text);
    if (!parser.ParseTop(*term, error)) {
        // The old term goes too, so that Evaluate reports this parse error instead of giving the
        // value of the earlier text.
        mTerm.reset();
        return Fail(error);
    }
    mTerm = std::move(term);
    Fail(L"");
    return true;
}

bool ExpressionImpl::SetText(BSTR text, Layout::ILayoutComponent* scope)
{
    try {
        return Set(ToW(text), scope);
    } catch (...) {
        return Fail(L"Out of memory");
    }
}

bool ExpressionImpl::Evaluate(std::wstring& out)
{
    if (!mTerm)
        return Fail(mError.empty() ? L"The expression has no text" : mError);
    // Literals return before the recursion checks: they refer to nothing and so need neither the
    // flag nor a depth level.
    if (mTerm->kind == Term::Literal) {
        out = mTerm->text;
        return true;
    }
    // A caption that refers to itself (directly or round a ring) would recurse without end.
    if (mEvaluating)
        return Fail(L"'" + ToW(mText) + L"' refers to itself");
    // The flag above catches a ring; this catches a long chain of different expressions. The 65th
    // evaluation nested inside the others is refused.
    if (gEvaluationDepth >= kMaxEvaluationDepth)
        return Fail(L"'" + ToW(mText) + L"' refers through too many components");
    // Undoes the flag and the counter on exceptions as well. If either stayed set, later
    // evaluations would be refused for no reason.
    struct Reentry {
        bool& evaluating;
        Reentry(bool& flag) : evaluating(flag)
        {
            evaluating = true;
            ++gEvaluationDepth;
        }
        ~Reentry()
        {
            evaluating = false;
            --gEvaluationDepth;
        }
    } reentry(mEvaluating);
    VariantHolder value;
    if (!EvaluateTerm(*mTerm, value.Get()))
        return false;
    if (!VariantText(value.Get(), out))
        return Fail(L"The value of '" + ToW(mText) + L"' cannot be shown as text");
    return true;
}

bool ExpressionImpl::EvaluateString(BSTR* text)
{
    if (!text)
        return false;
    try {
        std::wstring value;
        if (!Evaluate(value))
            return false;
        if (!ZestCommon::SetBStr(text, value))
            return Fail(L"Out of memory");
        // A success clears the message left by an earlier failure.
        Fail(L"");
        return true;
    } catch (...) {
        return Fail(L"Out of memory");
    }
}

bool ExpressionImpl::EvaluateTerm(const Term& term, VARIANT& out)
{
    VariantClear(&out);
    switch (term.kind) {
    case Term::Literal:
        return SetStringVariant(out, term.text) || Fail(L"Out of memory");
    case Term::Int:
        out.vt = VT_I4;
        out.lVal = term.intValue;
        return true;
    case Term::Double:
        out.vt = VT_R8;
        out.dblVal = term.doubleValue;
        return true;
    case Term::Bool:
        out.vt = VT_BOOL;
        out.boolVal = term.intValue ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case Term::StringRef: {
        ZestCommon::BStrHolder id(term.text);
        BSTR found = nullptr;
        // The nearest definition wins: the scope itself, then its parents outwards, and the
        // manager's property table last.
        for (Layout::ILayoutComponent* c = mScope; c; c = c->GetParent()) {
            if (c->GetString(id, &found)) {
                out.vt = VT_BSTR;
                // A string that is defined but comes back null counts as empty, not as missing.
                // The variant takes over the BSTR and frees it when cleared.
                out.bstrVal = found ? found : NewBStr(L"");
                return true;
            }
        }
        ManagerImpl* manager = Manager();
        Layout::IPropertyContainer* table = manager ? manager->GetProperties() : nullptr;
        if (table && table->GetString(id, &found)) {
            out.vt = VT_BSTR;
            out.bstrVal = found ? found : NewBStr(L"");
            return true;
        }
        SysFreeString(found);
        return Fail(L"String '" + term.text + L"' is not defined");
    }
    case Term::ValueRef: {
        ManagerImpl* manager = Manager();
        // The name is looked up from the scope outwards, so the same text can mean different
        // components in different places.
        Node* node = manager ? manager->FindNode(term.text, mScope) : nullptr;
        if (!node)
            return Fail(L"Component '" + term.text + L"' not found");
        BSTR value = node->component->GetValueText();
        out.vt = VT_BSTR;
        out.bstrVal = value ? value : NewBStr(L"");
        return true;
    }
    case Term::Call:
        return CallFunction(term, out);
    }
    return Fail(L"Unknown expression");
}

// Evaluates the arguments from left to right, stopping at the first that fails, and then looks for
// a function of that name. Component extenders along the parent chain are asked before the
// functions registered with the system, so a component can replace a general function for its
// subtree.
bool ExpressionImpl::CallFunction(const Term& term, VARIANT& out)
{
    SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(term.args.size()));
    if (!args)
        return Fail(L"Out of memory");
    struct ArrayGuard {
        SAFEARRAY* array;
        ~ArrayGuard() { SafeArrayDestroy(array); }
    } guard{args};
    for (size_t i = 0; i < term.args.size(); ++i) {
        VariantHolder value;
        if (!EvaluateTerm(term.args[i], value.Get()))
            return false;
        LONG index = static_cast<LONG>(i);
        // The array stores its own copy of the variant, so the local holder still has to free its
        // value.
        if (FAILED(SafeArrayPutElement(args, &index, &value.Get())))
            return Fail(L"Out of memory");
    }
    ZestCommon::BStrHolder name(term.text);
    BSTR error = nullptr;
    // Holds the address of the pointer because the text is set only later, by Invoke.
    struct ErrorGuard {
        BSTR* text;
        ~ErrorGuard() { SysFreeString(*text); }
    } errorGuard{&error};
    auto failed = [&]() {
        std::wstring text = L"Function '" + term.text + L"' failed";
        if (error && SysStringLen(error) > 0)
            text += L": " + ToW(error);
        return Fail(text);
    };
    // A component of the client's own kind may offer functions of its own.
    for (Layout::ILayoutComponent* c = mScope; c; c = c->GetParent()) {
        InterfacePtr<Layout::IExpressionExtender> extender;
        if (FAILED(c->QueryInterface(Layout::IID_IExpressionExtender, reinterpret_cast<void**>(extender.Receive()))) ||
            !extender)
            continue;
        // The first extender that knows the name decides the result; if its Invoke fails, no other
        // is tried.
        if (extender->HasFunction(name))
            return extender->Invoke(name, args, &out, &error) || failed();
    }
    ManagerImpl* manager = Manager();
    // Without a manager the current system's functions can still be called.
    SystemImpl* system = manager ? manager->System() : SystemImpl::Current();
    if (system) {
        for (const auto& callback : system->Functions()) {
            if (callback->HasFunction(mScope, name))
                return callback->Invoke(mScope, name, args, &out, &error) || failed();
        }
    }
    return Fail(L"Unknown function '" + term.text + L"'");
}

// The expression is made without a counted scope, so the caller must see that the scope outlives
// it or is dropped from it. On failure out is empty and error holds the message.
bool MakeExpression(const std::wstring& text, Layout::ILayoutComponent* scope, InterfacePtr<ExpressionImpl>& out,
                    std::wstring& error, ManagerImpl* manager)
{
    out.Attach(new ExpressionImpl(false));
    out->AddRef();
    out->SetManager(manager);
    if (!out->Set(text, scope)) {
        // The text is copied before Release, which may destroy the expression that owns it.
        error = out->Error();
        out.Release();
        return false;
    }
    return true;
}

}  // namespace Pallon
