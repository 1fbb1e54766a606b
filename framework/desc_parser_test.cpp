/*
 * Checks the description parser from the outside, mostly by loading small files and comparing what
 * reaches the handler. The fixture writes each text to a numbered file in a temporary directory,
 * and RecordingParser keeps the statements it receives as display text with their lines. Tables of
 * cases cover splitting, errors and quote removal; other tests look at defines, typed values,
 * state left between loads, and input that is very deep, very long or random.
 */
#include "framework/desc_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/framework_util.h"
#include "testsupport/temp_dir.h"

using namespace Zest;

namespace {

struct Statement {
    std::wstring display;
    int line;
};

// Records every statement as display text with its line; "Define" defines, "Fail" fails.
class RecordingParser : public DescParser {
public:
    bool Error(const std::wstring& message) override
    {
        // The line is taken before the base class stores the message, because the empty
        // mFirstError marks the first error. It has to be saved here at all because LoadDescriptor
        // sets the line back to 0 before it returns.
        if (mFirstError.empty())
            errorLine = mStatementLine;
        return DescParser::Error(message);
    }
    bool HandleCommand(const ListDataElement& params) override
    {
        // Recorded before the command runs, so a statement whose handler fails is in the list too.
        statements.push_back({ValueToDisplayText(&params), mStatementLine});
        // The cast holds because RunStatement refuses a statement that starts with a list.
        const std::wstring& name = static_cast<const SingleDataElement*>(params.At(0))->mText;
        if (ToUpper(name) == L"DEFINE")
            return ReportCommandResult(HandleDefine(params));
        if (name == L"Fail")
            return Error(L"Failed Here");
        return true;
    }
    std::vector<Statement> statements;
    int errorLine = -1;
};

class DescParserTest : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes)
    {
        // The running number gives each load in a test its own file: d1.txt, d2.txt and so on.
        const std::string path = dir / ("d" + std::to_string(++count) + ".txt");
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }
    bool Load(RecordingParser& parser, const std::string& bytes) { return parser.LoadDescriptor(Write(bytes)); }

    testsupport::TempDir dir;
    int count = 0;
};

SingleDataElement Token(const wchar_t* text)
{
    // SingleDataElement can be neither copied nor moved, so returning it by value relies on the
    // guaranteed elision of C++17.
    return SingleDataElement(text);
}

TEST_F(DescParserTest, StatementsAreAssembledAndSplitIntoValues)
{
    struct Case {
        // A sum of StatementRules: 1 ends statements at ';', 2 begins one at an unindented line, 3
        // does both.
        int rules;
        const char* text;
        std::vector<Statement> expected;
    };
    const Case cases[] = {
        {1, "Foo 1 2;Bar 3", {{L"(Foo, 1, 2)", 1}, {L"(Bar, 3)", 1}}},
        // With only the ';' rule, line breaks and indentation do not matter.
        {1, "Foo 1\nBar 3;\n\nBaz", {{L"(Foo, 1, Bar, 3)", 1}, {L"(Baz)", 4}}},
        {2, "Foo 1\n  2\n\tBar\nBaz 3\n", {{L"(Foo, 1, 2, Bar)", 1}, {L"(Baz, 3)", 4}}},
        {3, "Foo 1; Bar\n  2\nBaz", {{L"(Foo, 1)", 1}, {L"(Bar, 2)", 1}, {L"(Baz)", 3}}},
        {2, "Foo 1\r\nBar 2\r\n", {{L"(Foo, 1)", 1}, {L"(Bar, 2)", 2}}},
        {1, "# a comment; with a semicolon\n  # indented comment\nFoo a#b;", {{L"(Foo, a#b)", 3}}},
        {1, "Foo 'a;b' \"x;y\" 'q\"r';", {{L"(Foo, 'a;b', \"x;y\", 'q\"r')", 1}}},
        {1, "Foo 'it\\'s;' x;", {{L"(Foo, 'it\\'s;', x)", 1}}},
        {1, "Foo (1,2) ((a b),c)", {{L"(Foo, (1, 2), ((a, b), c))", 1}}},
        {1, "Name=(1,2) a = b c=d=e", {{L"(Name=(1, 2), a=b, c=d=e)", 1}}},
        {1, "Foo =x (=y) (1)=z", {{L"(Foo=x, (y), (1), z)", 1}}},
        {1, "Foo a\\ b a\\,b \\(", {{L"(Foo, a\\ b, a\\,b, \\()", 1}}},
        {1, ";;  ;\n;", {}},
    };
    for (const Case& c : cases) {
        RecordingParser parser;
        parser.mStatementRules = c.rules;
        EXPECT_TRUE(Load(parser, c.text)) << c.text;
        EXPECT_EQ(parser.GetFirstError(), L"") << c.text;
        ASSERT_EQ(parser.statements.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(parser.statements[i].display, c.expected[i].display) << c.text;
            EXPECT_EQ(parser.statements[i].line, c.expected[i].line) << c.text;
        }
        // Line and text describe a running statement only, so both are back to their initial state
        // after the load.
        EXPECT_EQ(parser.GetStatementLine(), 0);
        EXPECT_EQ(parser.GetStatement(), L"");
    }
}

TEST_F(DescParserTest, ErrorsStopTheLoadWithTheirTextAndLine)
{
    struct Case {
        const char* text;
        const wchar_t* error;
        int line;
        size_t handled;  // statements that reached the handler
    };
    const Case cases[] = {
        {"Foo(1,2)", L"Unexpected List Start", 1, 0},
        {"Ok;\nFoo 1 )\n", L"Unexpected List End", 2, 1},
        {"Foo 'abc", L"Unterminated Single Quotes", 1, 0},
        {"Foo \"abc'", L"Unterminated Double Quotes", 1, 0},
        {"Foo (1, (2)", L"Unterminated List", 1, 0},
        {"\n(1) Foo", L"Missing Command", 2, 0},
        {"Ok\n\n;\n  Define X (1, A);Ok", L"Unable to Dereference \"A\"", 4, 2},
        {"Define a", L"Invalid Number of Parameters", 1, 1},
        {"Define a b c", L"Invalid Number of Parameters", 1, 1},
        {"Define 1x 2", L"Invalid Paramater Type", 1, 1},
        {"Define 'x' 2", L"Invalid Paramater Type", 1, 1},
        {"Define (x) 2", L"Invalid Paramater Type", 1, 1},
        {"Ok 1\n  2\n  3;\nFail;Ok", L"Failed Here", 4, 2},
        {"\xEF\xBB\xBFOk;\nFoo \xC0\x80;", L"Invalid Character", 2, 1},
    };
    for (const Case& c : cases) {
        RecordingParser parser;
        EXPECT_FALSE(Load(parser, c.text)) << c.text;
        EXPECT_EQ(parser.GetFirstError(), c.error) << c.text;
        // Compared through errorLine, as GetStatementLine already answers 0 by now.
        EXPECT_EQ(parser.errorLine, c.line) << c.text;
        EXPECT_EQ(parser.statements.size(), c.handled) << c.text;
        EXPECT_EQ(parser.GetStatementLine(), 0);
    }
}

TEST_F(DescParserTest, MissingFileFailsWithoutMessageAndFirstErrorIsKept)
{
    RecordingParser parser;
    EXPECT_FALSE(parser.LoadDescriptor(dir / "absent.txt"));
    EXPECT_EQ(parser.GetFirstError(), L"");
    EXPECT_FALSE(parser.Error(L"first"));
    EXPECT_FALSE(parser.Error(L"second"));
    EXPECT_EQ(parser.GetFirstError(), L"first");
    // A new load starts with no error.
    EXPECT_TRUE(Load(parser, "Ok"));
    EXPECT_EQ(parser.GetFirstError(), L"");
}

TEST_F(DescParserTest, PushedBackCharacterOfAFailedLoadDoesNotReachTheNextLoad)
{
    RecordingParser parser;
    // Only this rule pushes a character back: X must be read to see that Fail has ended, and then
    // Fail stops the load with X still waiting.
    parser.mStatementRules = 2;
    EXPECT_FALSE(Load(parser, "Fail\nX 1\n"));
    // The recorder is not emptied by a load, so the failed statement is removed by hand.
    parser.statements.clear();
    EXPECT_TRUE(Load(parser, "Ok 2\n"));
    ASSERT_EQ(parser.statements.size(), 1u);
    EXPECT_EQ(parser.statements[0].display, L"(Ok, 2)");
}

TEST_F(DescParserTest, DefinesAndTypedValues)
{
    RecordingParser parser;
    ASSERT_TRUE(Load(parser,
                     "Define A (1, 2)\n;define b 'te''xt'\n;Define C B\n;Define N 0x1F\n;Define L (A, 'b', 3)\n"
                     ";Define Raw x=y\n;Define Nums (1.5, -2, 3);Define P (+3)\n;Define Empty ()\n;Define R (A)\n;Define A (5)"));
    // Eleven Define statements but ten names, since A is defined twice.
    EXPECT_EQ(parser.GetDefineCount(), 10u);
    // Inside the list the name A became its value, while the quoted 'b' is plain text and did not
    // turn into the define b.
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"l")), L"((1, 2), b, 3)");
    // Redefining replaces; earlier copies keep the old value.
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"A")), L"(5)");
    // R copied A while it was still (1, 2), so the later (5) does not show.
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"r")), L"((1, 2))");
    // Singles are kept as written, quotes and attached value included.
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"B")), L"'te''xt'");
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"C")), L"'te''xt'");
    EXPECT_EQ(parser.ValueToDisplayText(parser.FindDefine(L"RAW")), L"x=y");
    EXPECT_EQ(parser.FindDefine(L"missing"), nullptr);

    std::wstring text;
    // Found as B whatever the case. Its stored text 'te''xt' loses the outer quotes and one of the
    // doubled pair.
    SingleDataElement b = Token(L"b");
    EXPECT_TRUE(parser.ValueToText(&b, text));
    EXPECT_EQ(text, L"te'xt");
    SingleDataElement quoted = Token(L"\"q\"");
    EXPECT_TRUE(parser.ValueToText(&quoted, text));
    EXPECT_EQ(text, L"q");
    // No such define exists, so the text itself is returned.
    SingleDataElement unknown = Token(L"plain");
    EXPECT_TRUE(parser.ValueToText(&unknown, text));
    EXPECT_EQ(text, L"plain");
    SingleDataElement a = Token(L"A");
    EXPECT_FALSE(parser.ValueToText(&a, text));
    SingleDataElement attached = Token(L"k");
    attached.mAttached.reset(new SingleDataElement(L"v"));
    EXPECT_FALSE(parser.ValueToText(&attached, text));
    ListDataElement list;
    EXPECT_FALSE(parser.ValueToText(&list, text));

    struct IntCase {
        const wchar_t* token;
        bool ok;
        int value;
    };
    // N goes through its define to 0x1F, and '42' is unquoted before it is parsed. A signed
    // hexadecimal number is refused, and A fails because it names a list.
    const IntCase ints[] = {{L"0x1F", true, 31}, {L"-12", true, -12}, {L"N", true, 31}, {L"'42'", true, 42},
                            {L"-0x10", false, 0}, {L"x10", false, 0}, {L"1.5", false, 0}, {L"A", false, 0}};
    for (const IntCase& c : ints) {
        // A fresh start value for each case, so a result cannot be carried over from the case
        // before.
        int value = 99;
        SingleDataElement token = Token(c.token);
        EXPECT_EQ(parser.ValueToInt(&token, value), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.token;
        }
    }

    std::vector<int> intList;
    SingleDataElement r = Token(L"R");
    EXPECT_FALSE(parser.ValueToIntList(&r, intList));  // a nested list
    SingleDataElement aLower = Token(L"a");
    EXPECT_TRUE(parser.ValueToIntList(&aLower, intList));
    EXPECT_EQ(intList, std::vector<int>({5}));
    std::vector<double> doubles;
    SingleDataElement nums = Token(L"Nums");
    ASSERT_TRUE(parser.ValueToDoubleList(&nums, doubles));
    EXPECT_EQ(doubles, std::vector<double>({1.5, -2, 3}));
    // Filled beforehand to show that the call clears it; an empty list is a success with no texts.
    std::vector<std::wstring> texts = {L"stale"};
    SingleDataElement empty = Token(L"EMPTY");
    EXPECT_TRUE(parser.ValueToTextList(&empty, texts));
    EXPECT_TRUE(texts.empty());
    SingleDataElement p = Token(L"p");
    ASSERT_TRUE(parser.ValueToTextList(&p, texts));
    EXPECT_EQ(texts, std::vector<std::wstring>({L"+3"}));
    // The sign lets +3 through as a number when the list is dereferenced, but the integer parser
    // does not accept it.
    EXPECT_FALSE(parser.ValueToIntList(&p, intList));
    texts = {L"stale"};
    EXPECT_FALSE(parser.ValueToTextList(&b, texts));  // a single-valued define
    EXPECT_TRUE(texts.empty());
    SingleDataElement l = Token(L"L");
    EXPECT_FALSE(parser.ValueToTextList(&l, texts));
    EXPECT_TRUE(texts.empty());

    // A statement's own list: quotes dropped, numbers kept, names replaced, empty tokens skipped.
    ListDataElement own;
    own.Add(new SingleDataElement(L"'x y'"));
    own.Add(new SingleDataElement(L"b"));
    own.Add(new SingleDataElement(L"-7"));
    own.Add(new SingleDataElement(L""));
    ASSERT_TRUE(parser.ValueToTextList(&own, texts));
    // The text written in the list is unquoted, while the value of b arrives with the quotes it
    // was stored with. The empty token leaves no entry.
    EXPECT_EQ(texts, std::vector<std::wstring>({L"x y", L"'te''xt'", L"-7"}));
    own.Add(new SingleDataElement(L"nope"));
    EXPECT_FALSE(parser.ValueToTextList(&own, texts));
    // This also proves that the failing calls before it reported nothing, since only the first
    // message is kept.
    EXPECT_EQ(parser.GetFirstError(), L"Unable to Dereference \"nope\"");

    ListDataElement out;
    SingleDataElement lName = Token(L"l");
    ASSERT_TRUE(parser.ValueToList(&lName, out));
    EXPECT_EQ(parser.ValueToDisplayText(&out), L"((1, 2), b, 3)");
    // A define with a single value and an unknown name both fail.
    EXPECT_FALSE(parser.ValueToList(&b, out));
    EXPECT_FALSE(parser.ValueToList(&unknown, out));
}

TEST_F(DescParserTest, DefineOfAnUnknownNameFailsAndLeavesThePreviousDefinitionDeleted)
{
    RecordingParser parser;
    // X and x are the same key. The second Define removes the first value before it finds that Y
    // is unknown, so nothing is left under the name.
    EXPECT_FALSE(Load(parser, "Define X (1);Define x (Y)"));
    EXPECT_EQ(parser.GetFirstError(), L"Unable to Dereference \"Y\"");
    EXPECT_EQ(parser.FindDefine(L"X"), nullptr);
}

TEST(DescParserStrip, StripQuotes)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Doubling counts only for the quote that opened the text, so a''b inside double quotes keeps
    // both marks. A lone quote gives empty text, a backslash before the final quote is dropped,
    // and text that does not start with a quote is returned unchanged.
    const Case cases[] = {
        {L"'it''s'", L"it's"}, {L"\"\"", L""},      {L"'", L""},         {L"plain", L"plain"},
        {L"'a\\'b'", L"a'b"},  {L"'a\"b'", L"a\"b"}, {L"\"a''b\"", L"a''b"},
        {L"'a\\\\b'", L"a\\b"}, {L"'a\\'", L"a"},    {L"x'y'", L"x'y'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescParser::StripQuotes(c.in), c.out) << c.in;
}

TEST_F(DescParserTest, HostileInputEndsWithAnError)
{
    struct Case {
        std::string text;
        const wchar_t* error;
    };
    // Each statement is shallow, so the tokeniser accepts it and the depth grows only through the
    // copies. D0 has height 2 and each later define one more, so D256 is the first to pass the
    // limit of 256.
    std::string defineChain;
    for (int i = 0; i < 400; ++i)
        defineChain += "Define D" + std::to_string(i + 1) + " (D" + std::to_string(i) + ");";
    // Each define repeats the one before ten times.
    std::string expanding = "Define L0 (1,2,3,4,5,6,7,8,9,10);";
    // L0 counts 11 values with its list, L1 111, and L5 1111111. L6 would need ten copies of L5,
    // and the limit of 2097152 has no room for the second.
    for (int i = 1; i < 10; ++i) {
        const std::string prev = "L" + std::to_string(i - 1);
        expanding += "Define L" + std::to_string(i) + " (";
        for (int j = 0; j < 10; ++j)
            expanding += (j ? "," : "") + prev;
        expanding += ");";
    }
    std::string attachChain = "Foo a";
    for (int i = 0; i < 100000; ++i)
        attachChain += "=a";
    // The balanced brackets in the second case show that depth is refused, not just a missing end.
    // The million x stay below the statement limit of 4194304, so the open quote is reported; the
    // run of ';' is quoted, ends nothing, and passes that limit.
    const Case cases[] = {
        {"Foo " + std::string(200000, '('), L"Lists Nested Too Deeply"},
        {"Foo " + std::string(200000, '(') + std::string(200000, ')'), L"Lists Nested Too Deeply"},
        {attachChain, L"Lists Nested Too Deeply"},
        {"Define D0 (1);" + defineChain, L"Lists Nested Too Deeply"},
        {expanding, L"Too Many Values"},
        {"Foo '" + std::string(1000000, 'x'), L"Unterminated Single Quotes"},
        {"Foo '" + std::string(6 * 1024 * 1024, ';'), L"Statement Too Long"},
    };
    for (const Case& c : cases) {
        RecordingParser parser;
        EXPECT_FALSE(Load(parser, c.text));
        EXPECT_EQ(parser.GetFirstError(), c.error);
    }
}

TEST_F(DescParserTest, LargeFileOfManyStatementsLoads)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "Foo " + std::to_string(i) + " (a, 'b c');\n";
    RecordingParser parser;
    ASSERT_TRUE(Load(parser, text));
    ASSERT_EQ(parser.statements.size(), 100000u);
    EXPECT_EQ(parser.statements.back().display, L"(Foo, 99999, (a, 'b c'))");
    EXPECT_EQ(parser.statements.back().line, 100000);
}

TEST_F(DescParserTest, BinaryGarbageDoesNotCrash)
{
    std::string bytes;
    // The fixed start value makes the bytes the same in each run, and unsigned arithmetic wraps by
    // definition.
    unsigned state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        // Taken from higher bits because the low bits of such a generator repeat after short
        // periods.
        bytes.push_back(static_cast<char>(state >> 16));
    }
    // The same bytes are tried without a byte order mark and with those of UTF-8 and both UTF-16
    // orders.
    for (const char* prefix : {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        RecordingParser parser;
        // The result is ignored, since either outcome is acceptable for random bytes; the test is
        // that the call returns.
        Load(parser, prefix + bytes);
        SUCCEED();
    }
}

}  // namespace
