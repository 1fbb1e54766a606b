/*
 * Runs PropertyBag on real files and compares three results: the returned flag, the error text and
 * the contents of all five tables. Each table-driven case is written into its own temporary
 * folder, parsed by a new bag, and flattened by Dump into one string that can be compared at once.
 * Utf16Le and CompiledXml build the inputs that cannot be written as plain literals. The last two
 * tests cover a file that does not exist and one bag filled from two files.
 */
#include "common/property_bag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "testsupport/temp_dir.h"

namespace ZestCommon {
namespace {

// The tables as sorted lines, e.g. "S Name=x", "A List=[a|b]", "B Flag=1", "I N=31", "D X=-2.5".
std::string Dump(const PropertyBag& bag) {
    // The maps iterate in key order, so the output does not depend on the order in the file. Upper
    // case sorts before lower case: the ids "", "E", "Name" and "name" come out in that order.
    std::string out;
    for (const auto& kv : bag.mStrings) out += "S " + WStringToUTF8(kv.first) + "=" + WStringToUTF8(kv.second) + "\n";
    for (const auto& kv : bag.mStringArrays) {
        out += "A " + WStringToUTF8(kv.first) + "=[";
        // The bar goes before each item but the first, so an empty last item still shows: a, "b c"
        // and "" give [a|b c|].
        for (size_t i = 0; i < kv.second.size(); ++i) out += (i ? "|" : "") + WStringToUTF8(kv.second[i]);
        out += "]\n";
    }
    for (const auto& kv : bag.mBooleans) out += "B " + WStringToUTF8(kv.first) + "=" + (kv.second ? "1" : "0") + "\n";
    for (const auto& kv : bag.mIntegers) out += "I " + WStringToUTF8(kv.first) + "=" + std::to_string(kv.second) + "\n";
    // %g drops trailing zeros, so .5 in a file is expected as 0.5 and -2.5 as itself.
    for (const auto& kv : bag.mDoubles) out += "D " + WStringToUTF8(kv.first) + "=" + Format("%g", kv.second) + "\n";
    return out;
}

// UTF-16 little-endian with its byte-order mark, from ASCII text.
std::string Utf16Le(const std::string& ascii) {
    // Each character becomes its own byte followed by a zero high byte, so "<" is written as 3C
    // 00. This holds only for ASCII input.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A compiled file in byte mode: the string table, then records of string indexes.
std::string CompiledXml(const std::vector<std::string>& strings, const std::vector<int>& records) {
    std::string out = "BINXML";
    // Added separately because a zero inside the literal would end the string at construction.
    out += '\0';
    const uint32_t count = static_cast<uint32_t>(strings.size());
    // The count is copied as it lies in memory, which is low byte first on the x86 machines this
    // runs on.
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const std::string& str : strings) {
        // The length takes a single byte, so a string here can have at most 255 characters.
        out += static_cast<char>(str.size());
        out += str;
    }
    // Indexes and other record values are also cut to one byte each, so they must stay below 256.
    for (int r : records) out += static_cast<char>(r);
    return out;
}

struct Case {
    const char* name;
    // A std::string rather than a pointer, because the UTF-16 and compiled inputs contain zero
    // bytes that would cut a C string short.
    std::string content;
    std::string tables;  // what the bag holds afterwards
    std::string error;   // "" for success; "@" stands for " in File '<path>'"
};

TEST(PropertyBag, FilesToTablesOrErrors) {
    const Case cases[] = {
        {"all kinds",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Properties>\n"
         "  <String id=\"Name\">  Hello \n  World  </String>\n"
         "  <StringArray id=\"List\"><String>a</String> <String> b  c </String><String/></StringArray>\n"
         "  <Boolean id=\"B1\"> yes </Boolean><Boolean id=\"B2\">Off</Boolean><Boolean id=\"B3\">1</Boolean>\n"
         "  <Integer id=\"I1\">0x1F</Integer><Integer id=\"I2\">-42</Integer>\n"
         "  <Double id=\"D1\">-2.5</Double><Double id=\"D2\">.5</Double>\n"
         "  <String>no id</String><String id=\"name\">&lt;case&amp;kept&gt;</String><String id=\"E\"/>\n"
         "  <Integer id=\"Name\">7</Integer>\n"
         "</Properties>\n",
         "S =no id\nS E=\nS Name=Hello World\nS name=<case&kept>\nA List=[a|b c|]\n"
         "B B1=1\nB B2=0\nB B3=1\nI I1=31\nI I2=-42\nI Name=7\nD D1=-2.5\nD D2=0.5\n",
         ""},
        {"two Properties elements", "<Properties><String id=\"a\">1</String></Properties>\n"
                                    "<Properties><String id=\"b\">2</String></Properties>",
         "S a=1\nS b=2\n", ""},
        {"later value replaces", "<Properties><Integer id=\"n\">1</Integer><Integer id=\"n\">2</Integer></Properties>",
         "I n=2\n", ""},
        {"empty file", "", "", ""},
        {"declaration and white space only", "<?xml version=\"1.0\"?>\r\n  \r\n\t", "", ""},
        {"ends inside Properties", "<Properties>\n<String id=\"a\">x</String>\n", "S a=x\n", ""},
        {"comment splits the text", "<Properties><String id=\"s\">first<!-- c -->second</String></Properties>",
         "S s=second\n", ""},
        {"CDATA and instructions ignored",
         "<Properties><String id=\"s\">t<![CDATA[x]]><?pi y?></String></Properties>", "S s=t\n", ""},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF<Properties><String id=\"e\">caf\xC3\xA9</String></Properties>",
         "S e=caf\xC3\xA9\n", ""},
        {"UTF-16 with byte-order mark",
         Utf16Le("<Properties>\r\n<Integer id=\"n\">5</Integer>\r\n<Double id=\"d\">x</Double></Properties>"),
         "I n=5\n", "Invalid Double Value: 'x' on Line 3@"},

        {"bad boolean", "<Properties>\n<Boolean id=\"b\">maybe</Boolean>\n</Properties>", "",
         "Invalid Boolean Value: 'MAYBE' on Line 2@"},
        {"negative hexadecimal", "<Properties><Integer id=\"i\">-0x1F</Integer></Properties>", "",
         "Invalid Integer Value: '-0x1F' on Line 1@"},
        {"empty integer", "<Properties><Integer id=\"i\"></Integer></Properties>", "",
         "Invalid Integer Value: '' on Line 1@"},
        {"exponent in double", "<Properties><Double id=\"d\">1e5</Double></Properties>", "",
         "Invalid Double Value: '1e5' on Line 1@"},
        {"line of the end tag", "<Properties><String id=\"kept\">k</String><Integer id=\"i\">\n12z\n</Integer>\n",
         "S kept=k\n", "Invalid Integer Value: '12z' on Line 3@"},
        {"first of two errors",
         "<Properties><Integer id=\"a\">x</Integer>\n<Boolean id=\"b\">maybe</Boolean><String id=\"c\">c</String>",
         "", "Invalid Integer Value: 'x' on Line 1@"},
        {"wrong root", "<?xml version=\"1.0\"?>\n<Props><String id=\"a\">x</String></Props>", "",
         "Invalid Section 'Props' on Line 2@"},
        {"unknown element in Properties", "<Properties>\n<Float id=\"f\">1</Float></Properties>", "",
         "Invalid Section 'Float' on Line 2@"},
        {"unknown element in StringArray",
         "<Properties><StringArray id=\"l\"><String>a</String><Integer>1</Integer></StringArray></Properties>", "",
         "Invalid Section 'Integer' on Line 1@"},
        {"element inside a value", "<Properties><String id=\"s\">a<b/></String></Properties>", "",
         "Unexpected Section: 'b' on Line 1@"},
        {"stray text in Properties", "<Properties> stray <String id=\"a\">x</String></Properties>", "",
         "Element Not Expected 'stray' on Line 1@"},
        {"stray text in StringArray", "<Properties><StringArray id=\"l\">oops</StringArray></Properties>", "",
         "Element Not Expected 'oops' on Line 1@"},
        {"stray text at top level", "text<Properties/>", "", "Element Not Expected 'text' on Line 1@"},
        {"tokenizer error", "<Properties><String id=\"a\">x</String>\n<String id=\"b\"", "S a=x\n",
         "Unexpected End of File on Line 2@"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir / "props.xml";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.content));
        // A new bag for each case, since tables and the error flag carry over from one ParseFile
        // to the next.
        PropertyBag bag;
        const bool ok = bag.ParseFile(path);
        std::string expectedError = c.error;
        size_t at = expectedError.find('@');
        // The folder is known only at run time, so the mark is replaced here. An expected error
        // without the mark is compared as it stands.
        if (at != std::string::npos) expectedError.replace(at, 1, " in File '" + path + "'");
        // These checks do not stop the test, so one run reports all failing cases, each by its
        // name.
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        EXPECT_EQ(WStringToString(bag.GetErrorText()), expectedError) << c.name;
        EXPECT_EQ(Dump(bag), c.tables) << c.name;
    }
}

// The compiled form goes through the same ParseFile and the same value conversions: the text
// "0x10" is expected as the integer 16. The second case checks that SetError leaves out the line
// part when the parser reports no line, but still adds the file.
TEST(PropertyBag, CompiledForm) {
    // Compiled files have no lines: errors name only the file.
    const Case cases[] = {
        {"compiled form",
         // <Properties><String id="a">hello</String><Integer id="n">0x10</Integer></Properties>
         CompiledXml({"Properties", "String", "id", "a", "hello", "Integer", "n", "0x10"},
                     {1, 0, 0, 1, 1, 1, 2, 3, 3, 4, 2, 1, 1, 5, 1, 2, 6, 3, 7, 2, 5, 2, 0}),
         "S a=hello\nI n=16\n", ""},
        {"compiled form with a bad value: no line",
         CompiledXml({"Properties", "Integer", "id", "n", "zz"}, {1, 0, 0, 1, 1, 1, 2, 3, 3, 4, 2, 1, 2, 0}), "",
         "Invalid Integer Value: 'zz'@"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir / "props.xml.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.content));
        PropertyBag bag;
        EXPECT_EQ(bag.ParseFile(path), c.error.empty()) << c.name;
        std::string expectedError = c.error;
        size_t at = expectedError.find('@');
        // Only the file part is filled in; the expected text has no line in front of it.
        if (at != std::string::npos) expectedError.replace(at, 1, " in File '" + path + "'");
        EXPECT_EQ(WStringToString(bag.GetErrorText()), expectedError) << c.name;
        EXPECT_EQ(Dump(bag), c.tables) << c.name;
    }
}

TEST(PropertyBag, MissingFile) {
    testsupport::TempDir dir;
    // The folder is new and nothing is written to it, so this name cannot exist.
    const std::string path = dir / "absent.xml";
    PropertyBag bag;
    EXPECT_FALSE(bag.ParseFile(path));
    // The message has neither the line nor the file suffix that SetError can add, so the path
    // appears just once.
    EXPECT_EQ(WStringToString(bag.GetErrorText()), "Unable to open file " + path);
    EXPECT_TRUE(bag.mStrings.empty());
}

TEST(PropertyBag, SecondFileAddsToTheTables) {
    // Filling one bag from two files: the second adds and replaces, the first error stays.
    testsupport::TempDir dir;
    // Both files define the string "a", which shows replacement, while the boolean "x" occurs only
    // in the second and shows merging.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "a.xml", "<Properties><String id=\"a\">1</String></Properties>"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "b.xml", "<Properties><String id=\"a\">2</String>"
                                                           "<Boolean id=\"x\">no</Boolean></Properties>"));
    PropertyBag bag;
    EXPECT_TRUE(bag.ParseFile(dir / "a.xml"));
    // True again only because the first file left no error in the bag.
    EXPECT_TRUE(bag.ParseFile(dir / "b.xml"));
    // The 1 from the first file is gone, and the boolean was added beside the string.
    EXPECT_EQ(Dump(bag), "S a=2\nB x=0\n");
    EXPECT_EQ(bag.GetErrorText(), L"");
}

}  // namespace
}  // namespace ZestCommon
