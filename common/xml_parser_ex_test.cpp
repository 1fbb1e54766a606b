/*
 * Checks the tree builder, its error texts, value binding and the name checks by parsing small
 * documents, then compares CPU time on large ones. The tree exists only while a parse runs, so
 * most checks sit in a callback that Probe calls from OnParsed and pass results out through
 * captured variables. Those variables start at values that a successful run must change, which
 * shows that the callback really ran. BindRoot wraps this pattern for tests that need just the
 * outcome of one Bind call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <set>
#include <vector>

#include "common/xml_parser_ex.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xml_workloads.h"

using namespace ZestCommon;

namespace {

// Runs a check on the document node of every parse.
class Probe : public XMLParserEx {
public:
    // The node passed in is destroyed before the parse call returns, so a callback must copy what
    // it wants to keep and not store pointers into the tree.
    std::function<void(Probe&, XMLNode&)> onParsed;

protected:
    void OnParsed(XMLNode& document) override
    {
        // Calling an empty std::function throws, and some parses here run without a callback.
        if (onParsed)
            onParsed(*this, document);
    }
};

// With several children of that name this gives the earliest in the document, as equal names keep
// their order.
const XMLNode& Only(const XMLNode& node, const wchar_t* name)
{
    auto range = XMLParserEx::FindChildren(node, name);
    EXPECT_NE(range.first, range.second) << "no child named that";
    return range.first->second;
}

TEST(XMLParserEx, TreeKeepsTopLevelElementsOrderTextAndLines)
{
    Probe probe;
    // Counts callback runs. Without it the test would pass if OnParsed were never called, because
    // its checks would simply not happen.
    int seen = 0;
    probe.onParsed = [&](Probe&, XMLNode& doc) {
        ++seen;
        EXPECT_EQ(doc.mStartLine, 1);
        ASSERT_EQ(doc.mChildren.size(), 2u);
        ASSERT_EQ(doc.mChildOrder.size(), 2u);
        // The multimap alone would give a before b; only mChildOrder shows that b came first.
        EXPECT_EQ(doc.mChildOrder.front()->first, L"b");
        EXPECT_EQ(doc.mChildOrder.back()->first, L"a");
        const XMLNode& b = Only(doc, L"b");
        EXPECT_EQ(b.mStartLine, 1);
        EXPECT_EQ(b.mEndLine, 5);
        EXPECT_EQ(b.mAttributes.at(L"x"), L"1 & 2");
        // Children of equal name keep document order; mChildOrder has the whole order.
        auto items = XMLParserEx::FindChildren(b, L"i");
        std::vector<std::wstring> texts;
        for (auto it = items.first; it != items.second; ++it)
            texts.push_back(it->second.mText);
        EXPECT_EQ(texts, (std::vector<std::wstring>{L"one", L"two"}));
        std::vector<std::wstring> order;
        // Iterating mChildren would give c, i, i here, so this order can come only from the
        // separate list.
        for (auto it : b.mChildOrder)
            order.push_back(it->first);
        EXPECT_EQ(order, (std::vector<std::wstring>{L"i", L"c", L"i"}));
        // CDATA leaves the text alone.
        EXPECT_EQ(Only(b, L"c").mText, L"kept");
        EXPECT_EQ(Only(doc, L"a").mText, L"");
    };
    EXPECT_TRUE(probe.ParseString(std::wstring(L"<b x=\"1 &amp; 2\">\n<i>one</i>\n<c>kept<![CDATA[not text]]></c>\n"
                                               L"<i>two</i>\n</b><a/>")));
    EXPECT_EQ(seen, 1);
}

TEST(XMLParserEx, FailuresNameLineAndFileAndTheLastOneWins)
{
    testsupport::TempDir dir;
    std::string path = dir / "doc.xml";
    // An empty error means that no exact text is compared. The well-formed third case also has one
    // and is told apart by its text.
    struct Case {
        std::string text;
        std::wstring error;
    } cases[] = {
        {"<a>\n<b>\n</b>\n", L"Unexpected End of File on Line 4"},
        {"<a>\n<b>\n</a>", L""},  // the pull parser's own mismatch text, checked below
        {"<a><b/></a>", L""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.text));
        Probe probe;
        bool ok = probe.ParseFile(path);
        if (c.error.empty() && c.text == "<a><b/></a>") {
            EXPECT_TRUE(ok);
            EXPECT_EQ(probe.GetErrorText(), L"");
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(probe.HasFailed());
        // Widening the path byte by byte matches a real conversion as long as the path is plain
        // ASCII.
        std::wstring suffix = L" in File '" + std::wstring(path.begin(), path.end()) + L"'";
        // Stops the test before the subtraction below could wrap around and make substr throw.
        ASSERT_GE(probe.GetErrorText().size(), suffix.size());
        EXPECT_EQ(probe.GetErrorText().substr(probe.GetErrorText().size() - suffix.size()), suffix);
        if (!c.error.empty())
            EXPECT_EQ(probe.GetErrorText(), c.error + suffix);
        else
            EXPECT_NE(probe.GetErrorText().find(L" on Line 3"), std::wstring::npos) << probe.GetErrorText();
    }

    Probe missing;
    EXPECT_FALSE(missing.ParseFile(dir / "none.xml"));
    // Cutting 7 characters removes doc.xml and leaves the directory with its separator. The exact
    // match also shows that a failed open adds neither a line nor the file suffix, so the path
    // appears once.
    EXPECT_EQ(missing.GetErrorText(), L"Unable to open file " + std::wstring(path.begin(), path.end() - 7) + L"none.xml");

    // A reader's own failures: the last one wins, each parse starts clean.
    Probe reader;
    reader.onParsed = [](Probe& p, XMLNode&) {
        p.Fail(L"first", 2);
        p.Fail(L"second", 0);
    };
    EXPECT_FALSE(reader.ParseString(std::string("<a/>")));
    EXPECT_EQ(reader.GetErrorText(), L"second");
    // The same object parses again without a callback, which shows that the old failure doesn't
    // stick.
    reader.onParsed = nullptr;
    EXPECT_TRUE(reader.ParseString(std::string("<a/>")));
    EXPECT_EQ(reader.GetErrorText(), L"");
}

TEST(XMLParserEx, NestingIsLimited)
{
    std::wstring deep, deeper;
    for (int i = 0; i < XMLParserEx::kMaxDepth; ++i)
        deep += L"<a>";
    // Copied before the end tags are added, so deeper has 1001 start tags and no end tags. The
    // build gives up at start tag 1001, before the missing end tags matter.
    deeper = deep + L"<a>";
    for (int i = 0; i < XMLParserEx::kMaxDepth; ++i)
        deep += L"</a>";
    Probe ok, bad;
    EXPECT_TRUE(ok.ParseString(deep)) << ok.GetErrorText();
    EXPECT_FALSE(bad.ParseString(deeper));
}

TEST(XMLParserEx, ParseBoolHasNoOnOff)
{
    Probe p;
    struct Case {
        const wchar_t* text;
        bool ok, value;
    } cases[] = {{L"TRUE", true, true}, {L"yes", true, true}, {L"1", true, true},  {L"False", true, false},
                 {L"no", true, false},  {L"0", true, false},  {L"on", false, false}, {L"OFF", false, false},
                 {L"", false, false},   {L" true", false, false}};
    // The rows that fail list false as their value because out starts as false and must stay
    // untouched.
    for (const Case& c : cases) {
        bool out = false;
        EXPECT_EQ(p.ParseBool(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

// One variable for each binding type. Each field's type must be exactly the one Store casts to for
// that binding.
struct Targets {
    int i = 0;
    std::wstring s;
    bool b = false;
    double d = 0;
    std::set<int> intSet;
    std::vector<int> intVector;
    std::set<std::wstring> stringSet;
    std::vector<std::wstring> stringVector;
    std::list<double> doubleList;
    std::vector<double> doubleVector;
    std::list<bool> boolList;
    std::vector<bool> boolVector;
};

TEST(XMLParserEx, BindStoresEveryBindingType)
{
    Targets t;
    XMLBindings bindings;
    bindings.Element(L"i", BIND_INT, &t.i);
    bindings.Element(L"s", BIND_STRING, &t.s);
    bindings.Element(L"b", BIND_BOOL, &t.b);
    bindings.Element(L"d", BIND_DOUBLE, &t.d);
    // Container bindings need BIND_REPEATABLE to collect more than one value; without it the
    // second element of that name is an error.
    bindings.Element(L"is", BIND_INT_SET, &t.intSet, BIND_REPEATABLE);
    bindings.Element(L"iv", BIND_INT_VECTOR, &t.intVector, BIND_REPEATABLE);
    bindings.Element(L"ss", BIND_STRING_SET, &t.stringSet, BIND_REPEATABLE);
    bindings.Element(L"sv", BIND_STRING_VECTOR, &t.stringVector, BIND_REPEATABLE);
    bindings.Element(L"dl", BIND_DOUBLE_LIST, &t.doubleList, BIND_REPEATABLE);
    bindings.Element(L"dv", BIND_DOUBLE_VECTOR, &t.doubleVector, BIND_REPEATABLE);
    bindings.Element(L"bl", BIND_BOOL_LIST, &t.boolList, BIND_REPEATABLE);
    bindings.Element(L"bv", BIND_BOOL_VECTOR, &t.boolVector, BIND_REPEATABLE);
    int ai = 0;
    bool ab = false;
    double ad = 0;
    std::wstring as;
    bindings.Attribute(L"ai", BIND_INT, &ai);
    bindings.Attribute(L"ab", BIND_BOOL, &ab);
    bindings.Attribute(L"ad", BIND_DOUBLE, &ad);
    bindings.Attribute(L"as", BIND_STRING, &as);
    Probe probe;
    // Starts at 1, which is none of the result codes, so a callback that never runs is noticed.
    uint32_t code = 1;
    probe.onParsed = [&](Probe& p, XMLNode& doc) {
        std::wstring name;
        int line = -1;
        code = p.Bind(Only(doc, L"r"), bindings, &name, &line);
    };
    // Also carries an attribute and an element that have no binding. The element even has a child
    // of its own, which would be an error if it were bound, yet Bind must still return kOK.
    ASSERT_TRUE(probe.ParseString(std::wstring(
        L"<r ai=\"0x10\" ab=\"YES\" ad=\"-2.5\" as=\"t\" other=\"x\"><i>-7</i><s>text</s><b>no</b><d>3.25</d>"
        L"<is>3</is><is>1</is><is>3</is><iv>3</iv><iv>1</iv><iv>3</iv><ss>b</ss><ss>a</ss><sv>b</sv><sv>a</sv>"
        L"<dl>1.5</dl><dl>-1</dl><dv>2</dv><dv>0.5</dv><bl>1</bl><bl>false</bl><bv>no</bv><bv>TRUE</bv>"
        L"<unbound><deep/></unbound></r>")));
    EXPECT_EQ(code, XMLParserEx::kOK);
    EXPECT_EQ(t.i, -7);
    EXPECT_EQ(t.s, L"text");
    EXPECT_FALSE(t.b);
    EXPECT_DOUBLE_EQ(t.d, 3.25);
    // From 3, 1, 3 the set keeps two values, while the vector below keeps all three in document
    // order.
    EXPECT_EQ(t.intSet, (std::set<int>{1, 3}));
    EXPECT_EQ(t.intVector, (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(t.stringSet, (std::set<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(t.stringVector, (std::vector<std::wstring>{L"b", L"a"}));
    EXPECT_EQ(t.doubleList, (std::list<double>{1.5, -1}));
    EXPECT_EQ(t.doubleVector, (std::vector<double>{2, 0.5}));
    EXPECT_EQ(t.boolList, (std::list<bool>{true, false}));
    EXPECT_EQ(t.boolVector, (std::vector<bool>{false, true}));
    EXPECT_EQ(ai, 16);
    EXPECT_TRUE(ab);
    EXPECT_DOUBLE_EQ(ad, -2.5);
    EXPECT_EQ(as, L"t");
}

// Binds `xml`'s root with one binding and reports the code, the name and the line.
struct BindResult {
    uint32_t code;
    std::wstring name;
    int line;
};
BindResult BindRoot(const std::wstring& xml, const XMLBindings& bindings)
{
    // The code 1 and line -1 can't come from a Bind that ran into an error, so stale values stand
    // out.
    BindResult r{1, L"", -1};
    Probe probe;
    probe.onParsed = [&](Probe& p, XMLNode& doc) { r.code = p.Bind(doc.mChildOrder.front()->second, bindings, &r.name, &r.line); };
    // The parse succeeds even when Bind reports an error, since Bind only returns a code and
    // doesn't call Fail.
    EXPECT_TRUE(probe.ParseString(xml)) << probe.GetErrorText();
    return r;
}

TEST(XMLParserEx, BindErrors)
{
    int value = 0;
    XMLBindings once;
    once.Element(L"Item", BIND_INT, &value);
    BindResult twice = BindRoot(L"<r>\n<Item>1</Item>\n<Item>2</Item>\n</r>", once);
    EXPECT_EQ(twice.code, XMLParserEx::kCodeElement);
    EXPECT_EQ(twice.name, L"Item");
    EXPECT_EQ(twice.line, 3);
    EXPECT_EQ(value, 1);  // the first value is already stored

    XMLBindings lenient;
    lenient.Element(L"Item", BIND_INT, &value, BIND_LENIENT);
    value = 5;
    // The conversion fails before anything is written, so the value 5 set above must survive.
    EXPECT_EQ(BindRoot(L"<r><Item>abc</Item></r>", lenient).code, XMLParserEx::kOK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(BindRoot(L"<r><Item>abc</Item></r>", once).code, XMLParserEx::kCodeElement);
    // An element with children of its own is no value.
    BindResult nested = BindRoot(L"<r><Item><x/></Item></r>", once);
    EXPECT_EQ(nested.code, XMLParserEx::kCodeElement);
    EXPECT_EQ(nested.name, L"Item");

    bool flag = false;
    XMLBindings attribute;
    attribute.Attribute(L"flag", BIND_BOOL, &flag);
    BindResult maybe = BindRoot(L"<r>\n<x flag=\"maybe\"/></r>", attribute);
    EXPECT_EQ(maybe.code, XMLParserEx::kOK);  // attributes of the bound node only
    maybe = BindRoot(L"\n<r flag=\"maybe\"/>", attribute);
    EXPECT_EQ(maybe.code, XMLParserEx::kCodeAttribute);
    EXPECT_EQ(maybe.name, L"flag");
    EXPECT_EQ(maybe.line, 2);
}

TEST(XMLParserEx, ChecksOfChildrenAndAttributes)
{
    Probe probe;
    probe.onParsed = [](Probe& p, XMLNode& doc) {
        const XMLNode& r = doc.mChildOrder.front()->second;
        std::wstring name;
        int line = 0;
        static const wchar_t* const ab[] = {L"B", L"A", nullptr};
        static const wchar_t* const c[] = {L"C", nullptr};
        static const wchar_t* const none[] = {nullptr};
        // C is checked before the missing A is reported.
        EXPECT_EQ(p.CheckChildren(&r, ab, nullptr, &name, &line), XMLParserEx::kCodeAttribute);
        EXPECT_EQ(name, L"C");
        EXPECT_EQ(line, 3);
        // With C allowed the check reaches the missing names. The line is now that of the parent,
        // 1, because a missing child has no line.
        EXPECT_EQ(p.CheckChildren(&r, ab, c, &name, &line), XMLParserEx::kCodeElement);
        EXPECT_EQ(name, L"A");
        EXPECT_EQ(line, 1);
        EXPECT_EQ(p.CheckChildren(&r, nullptr, nullptr, &name, &line), XMLParserEx::kOK);
        EXPECT_EQ(p.CheckChildren(nullptr, ab, c, &name, &line), XMLParserEx::kOK);
        // Lists that hold only the terminator aren't the same as null ones: they allow nothing, so
        // the first child, B, is refused.
        EXPECT_EQ(p.CheckChildren(&r, none, none, &name, &line), XMLParserEx::kCodeAttribute);

        static const wchar_t* const needsZY[] = {L"z", L"y", nullptr};
        static const wchar_t* const x[] = {L"x", nullptr};
        EXPECT_EQ(p.CheckAttributes(&r, needsZY, x, &name, &line), XMLParserEx::kCodeElement);
        EXPECT_EQ(name, L"y");  // list order
        static const wchar_t* const z[] = {L"z", nullptr};
        // Nothing required is missing now, so the check goes on to x, which neither list names.
        EXPECT_EQ(p.CheckAttributes(&r, z, nullptr, &name, &line), XMLParserEx::kCodeAttribute);
        EXPECT_EQ(name, L"x");
        EXPECT_EQ(p.CheckAttributes(&r, z, x, &name, &line), XMLParserEx::kOK);
    };
    EXPECT_TRUE(probe.ParseString(std::wstring(L"<r z=\"1\" x=\"2\">\n<B/>\n<C/>\n</r>"))) << probe.GetErrorText();
}

}  // namespace

TEST(XMLParserEx, WorkStaysLinearOnHostileDocuments)
{
    const size_t kBytes = 1u << 20;
    Probe probe;
    size_t attributes = 0;
    probe.onParsed = [&](Probe&, XMLNode& document) {
        // Overwritten by each parse, and guarded because front on an empty list is undefined.
        attributes = document.mChildOrder.empty() ? 0 : document.mChildOrder.front()->second.mAttributes.size();
    };
    const std::string plain = testsupport::PlainXML(kBytes);
    // The plain document sets the pace for this machine, so the limit below scales with its speed.
    // The fixed 0.25 seconds keeps a very small base from making the limit too tight.
    const double base = testsupport::ThreadCpuSeconds([&] { EXPECT_TRUE(probe.ParseString(plain)); });
    const std::string names = testsupport::RepeatedAttributeNamesXML(kBytes, 1000);
    // One level below the limit, so the document must still parse and its cost can be measured.
    const std::string deep = testsupport::DeepLongPathXML(kBytes, XMLParserEx::kMaxDepth - 1);
    for (const std::string* doc : {&names, &deep}) {
        bool ok = false;
        double spent = testsupport::ThreadCpuSeconds([&] { ok = probe.ParseString(*doc); });
        EXPECT_TRUE(ok) << probe.GetErrorText().size();
        EXPECT_LT(spent, 10 * base + 0.25) << spent << " s against " << base << " s";
    }
    // Parsed again because the loop ended with the deep document, whose callback replaced the
    // count.
    probe.ParseString(names);
    EXPECT_EQ(attributes, 1000u);
}
