/*
 * Exercises two kinds of element stream: one that draws elements from an XML parser and one that
 * replays elements appended to it. The parser tests feed text or a file to a parser, then pull
 * elements with Next or Peek and read them through the Layout::IXMLElement interface. The
 * container test first collects elements from a parser stream and appends them to container
 * streams, so both hand out the same shared objects. Reference counts are checked where an element
 * has several holders, to show that a stream keeps no reference it should have given up.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/string_util.h"
#include "layoutclient/xml_element_stream.h"
#include "testsupport/temp_dir.h"

using ZestCommon::BStrHolder;
using ZestCommon::BStrToWString;
using ZestCommon::InterfacePtr;

namespace {

// A parser stream over the text, holding one reference.
InterfacePtr<Layout::IXMLElementStream> StreamOf(const std::wstring& text)
{
    auto* parser = new ZestCommon::XMLParser();
    parser->SetStringSource(text);
    auto* stream = new XMLParserElementStreamImpl(parser);
    stream->AddRef();
    return InterfacePtr<Layout::IXMLElementStream>(stream);
}

std::wstring Attribute(Layout::IXMLElement* element, const wchar_t* name)
{
    BStrHolder key{std::wstring(name)};
    BStrHolder value;
    BSTR out = nullptr;
    // A refused lookup becomes a marker text, so a test can tell a missing attribute from an empty
    // one.
    if (!element->GetAttributeValue(key, &out))
        return L"<none>";
    // The string returned belongs to the caller, so the holder takes it over.
    value.Attach(out);
    return BStrToWString(value);
}

}  // namespace

TEST(XMLElementStream, ParserItemsAreCopiedWithSectionsAndAttributesInOrder)
{
    // Line breaks stand after the instruction and after the start of a, yet the table below has no
    // items for them: text of whitespace alone is not delivered.
    auto stream = StreamOf(L"<?xml version=\"1.0\"?>\n<a z=\"1\" b=\"&amp;2\">\n<c/>text<![CDATA[<d>]]></a>");
    // The section is the path of open elements. A start item carries its parent's path and an end
    // item carries a path that includes itself, so c has "a" at its start and "a/c" at its end.
    // The empty element c gives both items.
    struct Item {
        int type;
        const wchar_t* value;
        const wchar_t* section;
        int attributes;
    } expected[] = {
        {Layout::XML_INSTRUCTION, L" version=\"1.0\"", L"", 0},
        {Layout::XML_START, L"a", L"", 2},
        {Layout::XML_START, L"c", L"a", 0},
        {Layout::XML_END, L"c", L"a/c", 0},
        {Layout::XML_TEXT, L"text", L"a", 0},
        {Layout::XML_CDATA, L"<d>", L"a", 0},
        {Layout::XML_END, L"a", L"a", 0},
    };
    for (const Item& item : expected) {
        SCOPED_TRACE(BStrToWString(BStrHolder(std::wstring(item.value))));
        InterfacePtr<Layout::IXMLElement> element;
        ASSERT_TRUE(stream->Next(element.Receive()));
        EXPECT_EQ(element->GetType(), item.type);
        EXPECT_EQ(BStrToWString(element->GetValue()), item.value);
        EXPECT_EQ(BStrToWString(element->GetSection()), item.section);
        EXPECT_EQ(element->GetAttributeCount(), item.attributes);
    }
    InterfacePtr<Layout::IXMLElement> none;
    // The plain end of input also returns false, leaving the out pointer null; only HasFailed
    // tells it from an error.
    EXPECT_FALSE(stream->Next(none.Receive()));
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_FALSE(stream->HasFailed());
}

TEST(XMLElementStream, AttributesByIndexAndByExactName)
{
    auto stream = StreamOf(L"<a z=\"1\" b=\"&lt;2\"/>");
    InterfacePtr<Layout::IXMLElement> element;
    ASSERT_TRUE(stream->Next(element.Receive()));
    BSTR name = nullptr, value = nullptr;
    ASSERT_TRUE(element->GetAttribute(0, &name, &value));
    EXPECT_EQ(BStrToWString(name), L"z");
    EXPECT_EQ(BStrToWString(value), L"1");
    // The out strings are reused in place.
    ASSERT_TRUE(element->GetAttribute(1, &name, &value));
    // Attributes keep their source order, z before b, and entities arrive decoded.
    EXPECT_EQ(BStrToWString(name), L"b");
    EXPECT_EQ(BStrToWString(value), L"<2");
    // Freed once, after both calls, because the second call reused the strings of the first.
    SysFreeString(name);
    SysFreeString(value);
    // Cleared so the check below can show that a refused index leaves the name untouched.
    name = value = nullptr;
    // With two attributes the valid indexes are 0 and 1; the count itself and negative values are
    // refused.
    EXPECT_FALSE(element->GetAttribute(2, &name, &value));
    EXPECT_FALSE(element->GetAttribute(-1, &name, &value));
    EXPECT_EQ(name, nullptr);

    EXPECT_EQ(Attribute(element.Get(), L"b"), L"<2");
    // The lookup is case-sensitive.
    EXPECT_EQ(Attribute(element.Get(), L"B"), L"<none>");
    EXPECT_EQ(Attribute(element.Get(), L"q"), L"<none>");
    // The element's own strings are the same every time.
    EXPECT_EQ(element->GetValue(), element->GetValue());
}

TEST(XMLElementStream, PeekThenNextGiveTheSameElementAndReadOnce)
{
    auto stream = StreamOf(L"<a>\n<b/>\n</a>");
    InterfacePtr<Layout::IXMLElement> first, peeked, again, next;
    ASSERT_TRUE(stream->Next(first.Receive()));
    ASSERT_TRUE(stream->Peek(peeked.Receive()));
    // Taken after the first Peek, which may read ahead; a second Peek must not read further, so
    // the line has to stay.
    int line = stream->GetLine();
    ASSERT_TRUE(stream->Peek(again.Receive()));
    EXPECT_EQ(stream->GetLine(), line);
    ASSERT_TRUE(stream->Next(next.Receive()));
    EXPECT_EQ(peeked.Get(), again.Get());
    EXPECT_EQ(peeked.Get(), next.Get());
    EXPECT_EQ(BStrToWString(next->GetValue()), L"b");
    // Three holders here, none left in the stream.
    EXPECT_EQ(static_cast<XMLElementImpl*>(next.Get())->RefCount(), 3);
    InterfacePtr<Layout::IXMLElement> end;
    ASSERT_TRUE(stream->Next(end.Receive()));
    EXPECT_EQ(end->GetType(), Layout::XML_END);
    // Next must have emptied the peeked slot, or the same object would come back here.
    EXPECT_NE(end.Get(), next.Get());
}

TEST(XMLElementStream, ParserFailuresAreReported)
{
    testsupport::TempDir dir;
    const std::string missing = dir / "missing.xml";
    auto* parser = new ZestCommon::XMLParser();
    // The result is not looked at: the failure has to surface through the stream's HasFailed and
    // GetErrorText.
    parser->OpenFile(missing);
    InterfacePtr<XMLParserElementStreamImpl> stream(new XMLParserElementStreamImpl(parser));
    stream->AddRef();
    InterfacePtr<Layout::IXMLElement> element;
    EXPECT_FALSE(stream->Next(element.Receive()));
    EXPECT_TRUE(stream->HasFailed());
    BStrHolder error;
    error.Attach(stream->GetErrorText());
    EXPECT_EQ(BStrToWString(error), L"Unable to open file " + ZestCommon::ToWide(missing));

    // The end tag of a arrives while b is still open, so the loop ends on an error and not on the
    // end of input.
    auto broken = StreamOf(L"<a>\n<b>\n</a>");
    while (broken->Next(element.Receive())) {
    }
    EXPECT_TRUE(broken->HasFailed());
    error.Attach(broken->GetErrorText());
    EXPECT_NE(BStrToWString(error), L"");
}

TEST(XMLElementStream, FileNameIsTheParsersFile)
{
    testsupport::TempDir dir;
    const std::string path = dir / "layout.xml";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "<a/>"));
    auto* parser = new ZestCommon::XMLParser();
    ASSERT_TRUE(parser->OpenFile(path));
    InterfacePtr<XMLParserElementStreamImpl> stream(new XMLParserElementStreamImpl(parser));
    stream->AddRef();
    // Read before any call to Next. The string stays with the stream, so it is not freed here.
    BSTR name = stream->GetFileName();
    EXPECT_EQ(BStrToWString(name), ZestCommon::ToWide(path));
    // Kept by the stream, remade at each call.
    EXPECT_EQ(BStrToWString(stream->GetFileName()), ZestCommon::ToWide(path));
}

TEST(XMLElementStream, ElementOfNoKnownKindIsRefused)
{
    // A default item carries none of the known element types, so the constructor must throw.
    ZestCommon::XMLElement item;
    try {
        XMLElementImpl element(nullptr, item);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "inElement passed to XMLEventImpl with unknown element type.");
    }
}

TEST(XMLElementStream, ContainerReplaysItsElementsWithTheirLines)
{
    // Gives four elements: start a, start b, end b, end a. The first three are replayed below.
    auto source = StreamOf(L"<a><b/></a>");
    std::vector<InterfacePtr<Layout::IXMLElement>> read;
    InterfacePtr<Layout::IXMLElement> element;
    while (source->Next(element.Receive()))
        read.push_back(element);
    ASSERT_EQ(read.size(), 4u);
    BStrHolder name(std::wstring(L"drm\\layout.xml"));

    InterfacePtr<XMLElementContainerStreamImpl> empty(new XMLElementContainerStreamImpl(name));
    empty->AddRef();
    EXPECT_EQ(empty->GetLine(), -1);
    EXPECT_FALSE(empty->Next(element.Receive()));

    // Chosen apart from the source, which is all on one line, so a match shows that GetLine
    // reports the appended numbers.
    const int lines[] = {3, 5, 9};
    // The second round appends the same elements to a new stream, showing that a replay does not
    // use them up.
    for (int replay = 0; replay < 2; ++replay) {
        SCOPED_TRACE(replay);
        InterfacePtr<XMLElementContainerStreamImpl> stream(new XMLElementContainerStreamImpl(name));
        stream->AddRef();
        for (int i = 0; i < 3; ++i)
            stream->AppendElement(lines[i], static_cast<XMLElementImpl*>(read[i].Get()));
        // A different pointer with equal text: the stream has its own copy of the name.
        EXPECT_NE(stream->GetFileName(), name.Get());
        EXPECT_EQ(BStrToWString(stream->GetFileName()), L"drm\\layout.xml");
        // Before the first Next, the line is that of the first element.
        EXPECT_EQ(stream->GetLine(), 3);
        for (int i = 0; i < 3; ++i) {
            InterfacePtr<Layout::IXMLElement> peeked;
            ASSERT_TRUE(stream->Peek(peeked.Receive()));
            ASSERT_TRUE(stream->Next(element.Receive()));
            EXPECT_EQ(element.Get(), read[i].Get());
            EXPECT_EQ(peeked.Get(), read[i].Get());
            // Read after both calls, the line belongs to the element just taken.
            EXPECT_EQ(stream->GetLine(), lines[i]);
        }
        EXPECT_FALSE(stream->Next(element.Receive()));
        // Running off the end keeps the last line.
        EXPECT_EQ(stream->GetLine(), 9);
        EXPECT_FALSE(stream->HasFailed());
        EXPECT_EQ(stream->GetErrorText(), nullptr);
    }
    // Dropped so that this holder cannot add to the counts below; the streams are already gone
    // with their scope.
    element.Release();
    // Only the list here holds them again.
    for (const auto& held : read)
        EXPECT_EQ(static_cast<XMLElementImpl*>(held.Get())->RefCount(), 1);
}
