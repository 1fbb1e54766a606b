// The readers of the campaign, each through the public interface the product reads files with.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "autoupdate/update_manifest.h"
#include "autoupdate/update_states.h"
#include "campaign.h"
#include "common/com_support.h"
#include "common/property_bag.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "framework/graphics.h"
#include "framework/image_font.h"
#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "framework/jpeg2000_test_file.h"
#include "framework/memory_image.h"
#include "framework/sound_file.h"
#include "framework/zest_app.h"
#include "layoutclient/binary_font.h"
#include "pallon/layout_system.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "testsupport/xml_same_parse.h"
#include "wrapper/client_metrics.h"
#include "wrapper/content_metadata.h"

namespace campaign {

// An unreadable file and an empty one both come back as an empty string, so callers such as Png
// and Jpeg cannot tell a failed read from a file without bytes.
std::string ReadFile(const std::string& path)
{
    std::string bytes;
    return testsupport::ReadFileBytes(path, &bytes) ? bytes : std::string();
}

bool WriteFile(const std::string& path, const std::string& bytes) { return testsupport::WriteFileBytes(path, bytes); }

// Works out the folder of the running executable once and keeps it for the process. Both slash
// kinds count as separators. ReadJ2k and ReadLayout use it to load their libraries from beside the
// program, whatever the current directory is.
const std::string& ProgramFolder()
{
    static const std::string folder = [] {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string p(path);
        return p.substr(0, p.find_last_of("\\/"));
    }();
    return folder;
}

// One temporary folder serves the whole process; it is made on the first call and the returned
// reference stays valid after that. Helpers write fixed names into it (seed.png, compile.xml,
// sheet.gif), so each call overwrites the file of the call before and must read its result back at
// once.
const std::string& ScratchFolder()
{
    static testsupport::TempDir dir;
    return dir.Path();
}

namespace {

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    // The whole size is reserved first, because the hostile inputs repeat a piece up to 200000
    // times and would otherwise reallocate again and again.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Files under a fixtures folder whose names end with suffix.
void Collect(const std::string& folder, const std::string& suffix, std::vector<Input>& out, size_t most = 16)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    // A folder that is missing or cannot be listed adds nothing and is not an error, so a seed
    // list may come back shorter than its cap or empty.
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = found.cFileName;
        // The cap counts all of out, not this folder's share, because the recursion passes the
        // same vector down. A caller that collects twice must raise the cap for the second folder
        // to get room. The loop goes on instead of returning so that the find handle is still
        // closed.
        if (name == "." || name == ".." || out.size() >= most)
            continue;
        const std::string path = folder + "\\" + name;
        // Folders are walked to any depth. The suffix test is case-sensitive and looks only at the
        // end of the name, so "drm.xml" also takes "old_drm.xml". The stored name drops
        // TEST_SOURCE_DIR and one separator, which requires the folder to lie beneath that
        // directory.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Collect(path, suffix, out, most);
        else if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back({path.substr(std::string(TEST_SOURCE_DIR).size() + 1), ReadFile(path)});
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// The second cap is a total: with 16 files from the fixtures the demo folder can add 4, with 10 it
// can add 10.
std::vector<Input> XmlFixtures()
{
    std::vector<Input> out;
    Collect(TEST_FIXTURES_DIR, ".xml", out);
    Collect(TEST_SOURCE_DIR "\\tests\\demo", ".xml", out, 20);
    return out;
}

// The same ASCII document in UTF-16 with its mark.
std::string Utf16(const std::string& ascii)
{
    // Each char is widened on its own, so only bytes below 0x80 convert properly. 'A' becomes 41
    // 00: low byte first, as the mark FF FE announces.
    const std::wstring wide(ascii.begin(), ascii.end());
    std::string out("\xFF\xFE", 2);
    for (wchar_t c : wide) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

// ---- XML ----------------------------------------------------------------------------------------

void ReadXml(const std::string& path)
{
    ZestCommon::XMLParser parser;
    // Refused input is a normal outcome here. What counts is that opening the file and walking its
    // elements to the end come back at all, so neither result is reported.
    if (!parser.OpenFile(path))
        return;
    ZestCommon::XMLElement element;
    while (parser.NextElement(element)) {
    }
}

// Content files are parsed from the bytes their signature check read: whatever the bytes, they
// must give what the file itself gives.
void ReadXmlBytes(const std::string& path)
{
    ZestCommon::XMLParser file, bytes;
    // The results of both opens are ignored on purpose: the comparison also runs when an open
    // fails, so a refusal on one side only can still show up as a difference. The exception is how
    // this reader reports a mismatch.
    file.OpenFile(path);
    bytes.OpenFileBytes(ReadFile(path), path);
    if (!testsupport::SameXMLParse(file, bytes))
        throw std::logic_error("a file's bytes parse otherwise than the file");
}

std::vector<Input> XmlHostile()
{
    std::vector<Input> out;
    out.push_back({"deep nesting", Repeat("<a>", 200000)});
    // 999 levels that are properly closed, in contrast to the 200000 open ones above, which never
    // reach an end tag.
    out.push_back({"nesting at the limit", Repeat("<a>", 999) + Repeat("</a>", 999)});
    std::string attributes = "<a";
    for (int i = 0; i < 20000; ++i)
        attributes += " n" + std::to_string(i) + "=\"v\"";
    out.push_back({"many attributes", attributes + "/>"});
    // A repeated attribute name is one of the parser's known slow paths: kept small here.
    out.push_back({"repeated attribute name", "<a" + Repeat(" x=\"1\"", 2000) + "/>"});
    // The attribute holds references past the last code point 10FFFF, numbers too large for 32
    // bits, references without digits and a bare ampersand. The text mixes ordinary references
    // with D800, half of a surrogate pair, 5000 times over.
    out.push_back({"references", "<a b=\"&#x110000;&#xFFFFFFFFFFFF;&#99999999999;&#;&#x;&\">" +
                                      Repeat("&amp;&lt;&#x1F600;&#xD800;", 5000) + "</a>"});
    out.push_back({"long text", "<a>" + std::string(1 << 20, 'x') + "</a>"});
    out.push_back({"many elements", "<r>" + Repeat("<e/>", 100000) + "</r>"});
    // The tail of dashes keeps looking like the start of the closing mark without ever completing
    // it; the brackets of the next case do the same for CDATA.
    out.push_back({"open comment", "<a><!--" + std::string(100000, '-')});
    out.push_back({"open CDATA", "<a><![CDATA[" + std::string(100000, ']')});
    // ED A0 80 is the surrogate D800 written as if it were UTF-8, and F4 90 80 80 stands for
    // 110000, one past the last code point.
    out.push_back({"lone surrogates", "\xEF\xBB\xBF<a b=\"\xED\xA0\x80\">\xF4\x90\x80\x80</a>"});
    // The explicit length 7 keeps the zero bytes and stops after the low byte of '>', so the last
    // UTF-16 unit is cut in half.
    out.push_back({"utf-16 odd", std::string("\xFF\xFE<\0a\0>", 7)});
    return out;
}

// The plain compiled form of a text document: string table, then items that index it.
std::string Compile(const std::string& text)
{
    // The parser opens files by path, so the text goes through the scratch folder. Text that will
    // not open compiles to an empty string, which CompiledSeeds drops.
    const std::string path = ScratchFolder() + "\\compile.xml";
    WriteFile(path, text);
    ZestCommon::XMLParser parser;
    if (!parser.OpenFile(path))
        return std::string();
    // strings[0] is the element's value. The attribute names and values follow in pairs, in
    // document order, and an instruction element adds its instruction text last. The writing loop
    // below depends on this order.
    struct Record {
        int type;
        std::vector<std::wstring> strings;
    };
    std::vector<Record> records;
    ZestCommon::XMLElement e;
    // The loop also ends at the first element that fails to parse, so a document broken halfway
    // still compiles to the elements before the break.
    while (parser.NextElement(e)) {
        Record r{e.mType, {e.mValueRaw}};
        for (auto it : e.mAttributeOrderRaw) {
            r.strings.push_back(it->first);
            r.strings.push_back(it->second);
        }
        if (e.mType == ZestCommon::XMLElement::TYPE_INSTRUCTION)
            r.strings.push_back(e.mInstruction);
        records.push_back(r);
    }
    std::vector<std::wstring> table;
    std::map<std::wstring, uint32_t> index;
    for (const Record& r : records)
        for (const std::wstring& s : r.strings)
            if (index.emplace(s, uint32_t(table.size())).second)
                table.push_back(s);
    // Writes the lowest width bytes of v, low byte first: le(0x1234, 2) gives 34 12.
    auto le = [](uint32_t v, int width) {
        std::string s;
        for (int i = 0; i < width; ++i)
            s += char(v >> (8 * i));
        return s;
    };
    const uint32_t n = uint32_t(table.size());
    // All indexes in a file share one width, chosen from the table's size: 200 strings take 1 byte
    // per index and 300 take 2. Exactly 256 strings already take 2, although their highest index
    // 255 would fit in one.
    const int width = n < 256 ? 1 : n < 65536 ? 2 : 4;
    // The length 7 keeps the zero after the magic, which marks the plain form. With the four-byte
    // string count the header is 11 bytes, the number CompiledSeeds tests against.
    std::string out = std::string("BINXML\0", 7) + le(n, 4);
    for (const std::wstring& s : table) {
        const std::string utf8 = ZestCommon::WStringToUTF8(s);
        // Lengths up to 254 take one byte. Longer ones are written as the marker FF and four
        // bytes, so 300 becomes FF 2C 01 00 00. A length of 255 needs the long form too, because
        // its single byte would read as the marker.
        out += utf8.size() < 255 ? le(uint32_t(utf8.size()), 1) : "\xFF" + le(uint32_t(utf8.size()), 4);
        out += utf8;
    }
    for (const Record& r : records) {
        out += char(r.type);
        out += le(index[r.strings[0]], width);
        // Only start elements carry an attribute count. With two attributes strings holds five
        // entries, and (5 - 1) / 2 gives 2. The count uses the same short and long forms as the
        // string lengths.
        if (r.type == ZestCommon::XMLElement::TYPE_START) {
            const size_t count = (r.strings.size() - 1) / 2;
            out += count < 255 ? le(uint32_t(count), 1) : "\xFF" + le(uint32_t(count), 4);
        }
        for (size_t i = 1; i < r.strings.size(); ++i)
            out += le(index[r.strings[i]], width);
    }
    return out;
}

std::vector<Input> CompiledSeeds()
{
    std::vector<Input> out;
    for (const Input& text : XmlFixtures()) {
        const std::string compiled = Compile(text.bytes);
        // 11 bytes are a header with an empty table, and a failed compile is shorter still;
        // neither is worth mutating. At most 12 seeds are kept.
        if (compiled.size() > 11 && out.size() < 12)
            out.push_back({text.name + ".bin", compiled});
    }
    return out;
}

std::vector<Input> CompiledHostile()
{
    // In the first case the count bytes 40 42 0F 00 are 1000000, low byte first, and exactly that
    // many zero bytes follow, each a complete string of length 0.
    std::vector<Input> out;
    // A string table of many empty entries: each byte of input becomes a string object.
    out.push_back({"empty strings", std::string("BINXML\0\x40\x42\x0F\x00", 11) + std::string(1000000, '\0')});
    // The table claims 2147483647 strings and holds one. The literal is split before the letter a
    // because a hex escape would otherwise take it in as another digit.
    out.push_back({"table count beyond the file", std::string("BINXML\0\xFF\xFF\xFF\x7F", 11) + "\x01" "a"});
    // A table of one string in the long form: the marker FF, then the length 2147483647, with only
    // three bytes behind it.
    out.push_back({"long string", std::string("BINXML\0\x01\0\0\0\xFF\xFF\xFF\xFF\x7F", 16) + "abc"});
    std::string attributes = std::string("BINXML\0\x01\0\0\0\x01" "a", 13) + "\x01\x00\xFF\xFF\xFF\xFF\x7F";
    out.push_back({"attribute count beyond the file", attributes + Repeat(std::string(1, '\0'), 64)});
    // A table holding just "a", then 100000 identical three-byte records of type 1, string index 0
    // and a zero byte. One string means one-byte indexes, so no record is wider.
    std::string deep = std::string("BINXML\0\x01\0\0\0\x01" "a", 13) + Repeat(std::string("\x01\x00\x00", 3), 100000);
    out.push_back({"deep nesting", deep});
    out.push_back({"packed, huge count", std::string("BINXML\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 15)});
    return out;
}

// ---- update manifests and the states file ---------------------------------------------------------

std::vector<Input> ManifestSeeds()
{
    std::vector<Input> out;
    Collect(TEST_FIXTURES_DIR "\\update", ".xml", out);
    // A hand-written offer with the product, platform, source and file parts filled in, so that
    // mutation has a full manifest to start from even when the fixtures folder gives nothing.
    out.push_back({"offer", "<UpdateManifest><ProdName>TestGame</ProdName><Version>1.0</Version><Language>en</Language>"
                            "<Platform name=\"Windows\"><VersionInformation version=\"1.1\" autodownload=\"true\">"
                            "<Details>d</Details><Source><URI>http://h/x</URI><Hash>AB</Hash></Source>"
                            "<File><Size>100000</Size><Hash>CD</Hash></File></VersionInformation></Platform>"
                            "</UpdateManifest>"});
    return out;
}

std::vector<Input> ManifestHostile()
{
    std::vector<Input> out;
    const std::string head = "<UpdateManifest><ProdName>P</ProdName><Version>1</Version><Language>en</Language>"
                             "<Platform name=\"Windows\"><VersionInformation version=\"2\"><Source><URI>u</URI>"
                             "<Hash>A</Hash></Source><File><Size>";
    const std::string tail = "</Size><Hash>B</Hash></File></VersionInformation></Platform></UpdateManifest>";
    // The sizes sit around the integer limits: 2147483648 is one more than a signed 32-bit number
    // holds, 0x100000000 becomes 0 when cut to 32 bits, and the twenty nines pass 64 bits. The
    // lone minus has no digits at all.
    for (const char* size : {"-1", "4294967295", "2147483648", "0x100000000", "99999999999999999999", "-"})
        out.push_back({std::string("size ") + size, head + size + tail});
    std::string offers = "<UpdateManifest><ProdName>P</ProdName><Version>1</Version><Language>en</Language>"
                         "<Platform name=\"Windows\">";
    // 5000 complete offers for the same version, so none can be dropped early for a missing part.
    offers += Repeat("<VersionInformation version=\"2\"><Source><URI>u</URI><Hash>A</Hash></Source>"
                     "<File><Size>1</Size><Hash>B</Hash></File></VersionInformation>",
                     5000);
    out.push_back({"many offers", offers + "</Platform></UpdateManifest>"});
    out.push_back({"deep nesting", "<UpdateManifest>" + Repeat("<Platform>", 5000)});
    return out;
}

// One complete record in the states file's own format. StatesHostile edits it by searching, so
// "100000" must stay unique to the file size, and the record must begin with a tab before its
// Update tag.
const char kStates[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<UpdateStates>\n\t<Update>\n"
    "\t\t<ProdName>!SYSTEM!</ProdName>\n\t\t<TargetVersion>3.0</TargetVersion>\n\t\t<Language>en</Language>\n"
    "\t\t<State>DownloadCompleted</State>\n\t\t<SystemUpdate>true</SystemUpdate>\n"
    "\t\t<FilePath>C:\\ProgramData\\Shared\\update_7.exe</FilePath>\n\t\t<Critical>true</Critical>\n"
    "\t\t<AutoDownload>false</AutoDownload>\n\t\t<InstallTag></InstallTag>\n\t\t<UpdateVersion>3.1</UpdateVersion>\n"
    "\t\t<SourceURI>http://h/s.exe</SourceURI>\n\t\t<SourceHash>01</SourceHash>\n\t\t<FileSize>100000</FileSize>\n"
    "\t\t<FileHash>02</FileHash>\n\t\t<Details>line one&#10;two</Details>\n\t</Update>\n</UpdateStates>\n";

std::vector<Input> StatesHostile()
{
    std::vector<Input> out;
    const std::string states = kStates;
    const size_t at = states.find("100000");
    for (const char* size : {"-5", "4294967295", "2147483648", "0x80000000", "-2147483648"}) {
        std::string s = states;
        // 6 is the length of "100000"; at was found in the untouched text, so every round starts
        // from a fresh copy.
        s.replace(at, 6, size);
        out.push_back({std::string("size ") + size, s});
    }
    // The text from the record's leading tab up to the closing root tag is one whole record with
    // its line end. Repeating that piece 3000 times between the original head and a new closing
    // tag keeps the document well formed.
    const size_t update = states.find("\t<Update>");
    const size_t end = states.find("</UpdateStates>");
    out.push_back({"many records", states.substr(0, update) + Repeat(states.substr(update, end - update), 3000) +
                                       "</UpdateStates>\n"});
    return out;
}

// ---- property files, content metadata ---------------------------------------------------------

std::vector<Input> PropertySeeds()
{
    // The three caps are running totals over one list: partner files can bring it to 4, drm files
    // to 8 and metrics files to 12.
    std::vector<Input> out;
    Collect(TEST_FIXTURES_DIR "\\launcher", "partner.xml", out, 4);
    Collect(TEST_FIXTURES_DIR "\\launcher", "drm.xml", out, 8);
    Collect(TEST_FIXTURES_DIR "\\metrics", ".xml", out, 12);
    return out;
}

std::vector<Input> PropertyHostile()
{
    std::vector<Input> out;
    // All 50000 strings have the same id, so each one meets an entry that is already there.
    out.push_back({"many strings", "<Properties>" + Repeat("<String id=\"a\">b</String>", 50000) + "</Properties>"});
    out.push_back({"long array", "<Properties><StringArray id=\"a\">" + Repeat("<String>x</String>", 50000) +
                                     "</StringArray></Properties>"});
    // 3000 arrays opened inside each other and never closed, which tests nesting where plain
    // strings are expected.
    out.push_back({"deep", "<Properties>" + Repeat("<StringArray id=\"a\">", 3000)});
    return out;
}

std::vector<Input> ContentMetaSeeds()
{
    std::vector<Input> out;
    const std::string path = ScratchFolder() + "\\content_meta.xml";
    ContentMetadata fresh;
    // Loads from a name that nothing here writes, so the object starts without a stored file. Two
    // shows are then recorded and saved, which makes the seed a file in the form the class itself
    // writes.
    fresh.Load(ScratchFolder() + "\\missing.xml");
    fresh.RecordShow(L"offer-1");
    fresh.RecordShow(L"offer-2");
    if (fresh.Save(path))
        out.push_back({"fresh with shows", ReadFile(path)});
    return out;
}

// ---- bitmap fonts ---------------------------------------------------------------------------

// Message boxes would wait for a click: they are dropped.
class QuietApp : public Zest::ZestApp {
public:
    QuietApp()
    {
        mImageManager = new ImageLib::ImageManager();
        mImageManager->SetPNGDecoder(new ImageLib::PNGDecoder());
    }
    int ShowMessageBox(const std::string&, const std::string&, UINT) override { return IDOK; }
};

// The font readers call this before they touch a font. ImageFont is given the app directly, while
// LoadBinaryFont gets only a path, so there the call just makes sure that the app exists first.
QuietApp& App()
{
    static QuietApp* app = new QuietApp();  // lives to the end: fonts share its image cache
    return *app;
}

void DrawFont(Zest::ImageFont& font)
{
    // The canvas is a small picture in memory, so drawing needs no window. Graphics keeps working
    // on target, which therefore has to outlive g.
    Zest::MemoryImage target;
    target.Create(96, 48);
    Zest::Graphics g(&target);
    font.DrawString(&g, 2, 30, L"ABVA", Zest::Color::White, g.GetClipRect());
    // A scaled copy re-packs the shared layers; both draw again.
    std::unique_ptr<Zest::ImageFont> scaled(static_cast<Zest::ImageFont*>(font.Duplicate()));
    // The copy is drawn with "AVB" because the seed fonts define a kerning of -2 for the pair AV.
    // That pair does not occur in the first string, "ABVA".
    scaled->SetScale(1.5);
    scaled->DrawString(&g, 2, 30, L"AVB", Zest::Color::White, g.GetClipRect());
    font.StringWidth(L"AVBA");
}

void ReadFontDescription(const std::string& path)
{
    App();
    // The seed description names 'sheet.gif' without a folder, so the sheet is put into the
    // scratch folder before the font loads. Writing it on every call restores it if an earlier
    // input changed it.
    WriteFile(ScratchFolder() + "\\sheet.gif", imagetest::GlyphSheetGif());
    Zest::ImageFont font(&App(), path);
    // A description that was refused is not drawn; a font with only part of its layers should not
    // reach DrawFont.
    if (font.IsLoaded())
        DrawFont(font);
}

// A small valid font that uses most kinds of layer command: Main has three 4 by 4 glyphs side by
// side on the sheet, and Shadow copies it with an offset and a colour. DescriptionHostile appends
// its lines to this text, so every hostile line is reached through valid input.
const char kDescription[] =
    "CreateLayer Main;\n"
    "LayerSetImage Main 'sheet.gif';\n"
    "LayerSetImageMap Main ('A', 'B', 'V') ((0, 0, 4, 4), (4, 0, 4, 4), (8, 0, 4, 4));\n"
    "LayerSetCharWidths Main ('A', 'B', 'V') (5, 6, 7);\n"
    "LayerSetKerningPairs Main ('AV') (-2);\n"
    "LayerSetCharOffsets Main ('B') ((0, 1));\n"
    "LayerSetAscent Main 4;\n"
    "LayerSetPointSize Main 10;\n"
    "CreateLayerFrom Shadow Main;\n"
    "LayerSetOffset Shadow (1, 1);\n"
    "LayerSetColorMult Shadow (0, 0, 0, 1);\n"
    "Define Big 20;\n"
    "SetDefaultPointSize 10;\n";

std::vector<Input> DescriptionHostile()
{
    std::vector<Input> out;
    const std::string base = kDescription;
    // The offsets lie at the ends of a 32-bit int. DrawFont draws at y 30, and 30 + 2147483646
    // already exceeds the largest int, 2147483647.
    for (const char* offsets : {"((0, 2147483646))", "((2147483647, -2147483648))", "((-2147483648, 2147483647))"})
        out.push_back({std::string("offset ") + offsets, base + "LayerSetCharOffsets Main ('V') " + offsets + ";\n"});
    // The layer's own size and the default size are pushed to opposite ends, 1 against 2147483647;
    // the next case turns it round with 2147483647 against the default 10. Any scale taken from
    // the two gets extreme.
    out.push_back({"huge point size", base + "LayerSetPointSize Main 1;\nSetDefaultPointSize 2147483647;\n"});
    out.push_back({"tiny point size", base + "LayerSetPointSize Main 2147483647;\n"});
    // Adds a layer X and then L0 to L1999, each copied from Main under a name of its own, so none
    // replaces another.
    out.push_back({"many layers", base + Repeat("CreateLayerFrom X Main;\n", 1) +
                                      [] {
                                          std::string s;
                                          for (int i = 0; i < 2000; ++i)
                                              s += "CreateLayerFrom L" + std::to_string(i) + " Main;\n";
                                          return s;
                                      }()});
    out.push_back({"deep list", base + "Define D " + Repeat("(", 100000) + ";\n"});
    out.push_back({"utf-16", Utf16(base)});
    return out;
}

// The plain binary form of one font: a layer over the glyph sheet.
std::string BinaryFont(int chars)
{
    // Eight bytes of magic and four zero bytes, which mark the plain form; BinaryFontHostile sets
    // the first of those four to 1 for the packed form.
    std::string out("TRVLBFNT\0\0\0\0", 12);
    // Low byte first. The cast to unsigned keeps the shift well defined for negative values: -2 is
    // written as FE FF FF FF.
    auto i32 = [&out](int32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char(uint32_t(v) >> (8 * i));
    };
    auto u16 = [&out](uint16_t v) {
        out += char(v);
        out += char(v >> 8);
    };
    // Strings carry a two-byte length and no terminator, so "Main" is 04 00 and its four letters.
    // A string over 65535 bytes would wrap the length.
    auto narrow = [&](const std::string& s) {
        u16(uint16_t(s.size()));
        out += s;
    };
    i32(12);
    i32(10);
    i32(1);  // one mapping
    u16('a');
    u16('A');
    i32(1);  // one layer
    i32(0);  // no extra info
    narrow("Main");
    i32(0);
    i32(1);
    narrow("thin");
    i32(int32_t(0xFFFFFFFF));
    i32(0);
    narrow("sheet.gif");
    for (int v : {-1, 0, 0, 1, -1, -1, 0, 4, 1, 0, 4, 2, 0})
        i32(v);
    out += '\0';
    i32(chars);
    // There are three codes, so chars must be 0 to 3; a larger number would read past the array.
    const wchar_t codes[3] = {L'A', L'B', L'V'};
    for (int c = 0; c < chars; ++c) {
        u16(uint16_t(codes[c]));
        // The glyph's sheet rectangle comes first, then its offset, width and order. For B, c is 1
        // and the ints are 4, 0, 4, 4, 0, 1, 6, 0: the same rectangle and width 6 that
        // kDescription gives B.
        for (int v : {4 * c, 0, 4, 4, 0, c, 5 + c, 0})
            i32(v);
        // Only A has a kerning pair, with V at -2. In the other records this count is the last
        // field, so a three-glyph file ends in V's four zero bytes.
        i32(c == 0 ? 1 : 0);
        if (c == 0) {
            u16('V');
            i32(-2);
        }
    }
    return out;
}

void ReadBinaryFont(const std::string& path)
{
    App();
    WriteFile(ScratchFolder() + "\\sheet.gif", imagetest::GlyphSheetGif());
    // A null result means the file was refused, and nothing is drawn.
    std::unique_ptr<Zest::ImageFont> font(LoadBinaryFont(path));
    if (font)
        DrawFont(*font);
}

std::vector<Input> BinaryFontHostile()
{
    std::vector<Input> out;
    std::string offset = BinaryFont(3);
    // B's y offset sits 24 bytes before V's record ends (its kerning count and four ints back).
    const size_t b = offset.find(std::string("B\0", 2), 90);
    if (b != std::string::npos) {
        // In B's record the code takes 2 bytes and the five ints before the y offset take 20, so
        // the offset starts at b + 22. It changes from 1 to 2147483646, just below the largest
        // int.
        for (int i = 0; i < 4; ++i)
            offset[b + 2 + 20 + i] = "\xFE\xFF\xFF\x7F"[i];
        out.push_back({"glyph offset near the top of int", offset});
    }
    std::string counts = BinaryFont(3);
    // The last four bytes are V's kerning count. It now promises 2147483647 pairs in a file that
    // ends right there.
    counts.replace(counts.size() - 4, 4, "\xFF\xFF\xFF\x7F");
    out.push_back({"count at the end", counts});
    out.push_back({"packed, counts", std::string("TRVLBFNT\x01\0\0\0", 12) + std::string(64, '\xFF')});
    return out;
}

// ---- pictures -------------------------------------------------------------------------------

std::string Png(const imagetest::PngSpec& spec)
{
    const std::string path = ScratchFolder() + "\\seed.png";
    return imagetest::WritePNG(path, spec) ? ReadFile(path) : std::string();
}

// declared goes into the length field whatever the data's real size, so a chunk can lie about its
// length. The checksum covers type and data as PNG requires and is always right for the bytes
// present. Both numbers are written high byte first.
std::string PngChunk(const std::string& type, const std::string& data, uint32_t declared)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char(declared >> (24 - 8 * i));
    const std::string body = type + data;
    out += body;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int i = 0; i < 4; ++i)
        out += char(crc >> (24 - 8 * i));
    return out;
}

std::vector<Input> PngSeeds()
{
    std::vector<Input> out;
    imagetest::PngSpec rgb;
    // 16 x 16 pixels of three samples make 768 bytes; the values wrap at 256. This picture must
    // stay first in the list, because PngHostile builds on element 0.
    rgb.width = 16;
    rgb.height = 16;
    for (int i = 0; i < 16 * 16 * 3; ++i)
        rgb.pixels.push_back(uint8_t(i * 7));
    out.push_back({"rgb", Png(rgb)});
    imagetest::PngSpec laced = rgb;
    laced.colorType = PNG_COLOR_TYPE_RGBA;
    laced.interlaced = true;
    laced.pixels.assign(16 * 16 * 4, 0x33);
    out.push_back({"interlaced rgba", Png(laced)});
    imagetest::PngSpec palette;
    palette.width = 8;
    palette.height = 8;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    // At 4 bits a row of 8 pixels takes 4 bytes, and each byte 01 holds index 0 and then index 1.
    // The single alpha entry covers colour 0; colour 1 has none and counts as opaque.
    palette.bitDepth = 4;
    palette.palette = {{0x10, 0x20, 0x30}, {0xF0, 0xE0, 0xD0}};
    palette.paletteAlpha = {0x7F};
    palette.pixels.assign(8 * 4, 0x01);
    out.push_back({"palette", Png(palette)});
    return out;
}

std::vector<Input> PngHostile()
{
    std::vector<Input> out;
    const std::string good = PngSeeds()[0].bytes;
    const std::string signature = good.substr(0, 8);
    // 33 is the 8-byte signature plus the header chunk of 25: length 4, type 4, data 13, checksum
    // 4. The cases below put a new header, or extra chunks, in front of this remainder.
    const std::string rest = good.substr(33);  // after the header chunk
    // Builds the 13 data bytes of the header: width, height, depth, colour type and three zeros
    // for compression, filter and no interlacing. The checksum is correct, so the decoder gets as
    // far as judging the size.
    auto header = [](uint32_t w, uint32_t h, int depth, int type) {
        std::string d;
        for (uint32_t v : {w, h})
            for (int i = 0; i < 4; ++i)
                d += char(v >> (24 - 8 * i));
        d += char(depth);
        d += char(type);
        d += std::string("\0\0\0", 3);
        return PngChunk("IHDR", d, 13);
    };
    // Type 6 at 16 bits is 8 bytes per pixel, so one row of 16777216 pixels is 128 MB. The next
    // case asks for as many rows of a single pixel, while the image data still belongs to a 16 x
    // 16 picture.
    out.push_back({"widest 16-bit row", signature + header(1 << 24, 1, 16, 6) + rest});
    out.push_back({"tallest", signature + header(1, 1 << 24, 16, 6) + rest});
    out.push_back({"chunk claims 300 MB", signature + good.substr(8, 25) + PngChunk("tEXt", "a", 300000000) + rest});
    // 16 MB of zeros shrink to a few kilobytes. compressBound gives the room for the worst case;
    // compress2 then sets packedSize to the length really used, and the string is cut to it.
    std::string zeros(16 << 20, '\0');
    uLongf packedSize = compressBound(uLong(zeros.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
              uLong(zeros.size()), 9);
    packed.resize(packedSize);
    // The layout of a zTXt chunk: the keyword k, a zero that ends it, a zero for the compression
    // method, then the packed stream.
    const std::string ztxt = std::string("k\0\0", 3) + packed;
    out.push_back({"compressed text bomb", signature + good.substr(8, 25) + PngChunk("zTXt", ztxt, uint32_t(ztxt.size())) + rest});
    out.push_back({"many text chunks", signature + good.substr(8, 25) + Repeat(PngChunk("tEXt", "k\0v", 3), 20000) + rest});
    return out;
}

std::string Jpeg(int w, int h, int components, bool progressive, uint8_t value)
{
    const std::string path = ScratchFolder() + "\\seed.jpg";
    std::vector<uint8_t> pixels(size_t(w) * h * components);
    // A value of 0 asks for a varied pattern; any other value fills the whole picture with it.
    // Flat pixels make very small scans.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = value ? value : uint8_t(i * 13 + i / 7);
    return imagetest::WriteJPEG(path, w, h, components, pixels, 80, progressive) ? ReadFile(path) : std::string();
}

std::vector<Input> JpegSeeds()
{
    return {{"grey", Jpeg(16, 8, 1, false, 0)},
            {"colour", Jpeg(32, 24, 3, false, 0)},
            {"progressive", Jpeg(40, 24, 3, true, 0)}};
}

std::vector<Input> JpegHostile()
{
    std::vector<Input> out;
    // The last scan of a progressive file, repeated: each repeat is another pass.
    const std::string big = Jpeg(1024, 1024, 3, true, 0x80);
    // Takes the bytes from the last scan marker up to the closing FF D9. The closing mark is
    // removed before the copies go in and added again after them, so the file still ends properly.
    const size_t last = big.rfind("\xFF\xDA");
    const std::string scan = big.substr(last, big.size() - 2 - last);
    out.push_back({"1000 scans", big.substr(0, big.size() - 2) + Repeat(scan, 1000) + "\xFF\xD9"});
    // A small file claiming a large progressive picture: its scans cover nearly nothing.
    std::string claim = Jpeg(40, 24, 3, true, 0);
    const size_t sof = claim.find("\xFF\xC2");
    if (sof != std::string::npos) {
        claim.replace(sof + 5, 4, "\x10\x00\x10\x00");  // 4096 x 4096
        out.push_back({"large progressive claim", claim});
    }
    std::string huge = Jpeg(16, 8, 1, false, 0);
    const size_t base = huge.find("\xFF\xC0");
    if (base != std::string::npos) {
        // The marker takes 2 bytes, the segment length 2 and the precision 1, so height and width
        // start 5 bytes after the marker. FF F0 is 65520 for each, while the scan data belongs to
        // 16 x 8 pixels.
        huge.replace(base + 5, 4, "\xFF\xF0\xFF\xF0");
        out.push_back({"65520 x 65520", huge});
    }
    return out;
}

std::vector<Input> GifSeeds()
{
    std::vector<uint8_t> noise(32 * 32);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t((i * 2654435761u) >> 24);
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = i * 0x010101u;
    return {{"glyph sheet", imagetest::GlyphSheetGif()}, {"noise", imagetest::MakeGIF(32, 32, noise, palette, {})}};
}

std::string J2k(bool jp2, int w, int h, int components)
{
    const std::string path = ScratchFolder() + (jp2 ? "\\seed.jp2" : "\\seed.j2k");
    // One value per pixel and component, so the buffer is width x height x components. The pattern
    // steps by 5 and wraps at 256.
    std::vector<uint8_t> planes(size_t(w) * h * components);
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = uint8_t(i * 5);
    return imagetest::WriteJPEG2000(path, jp2, w, h, components, planes) ? ReadFile(path) : std::string();
}

std::vector<Input> J2kSeeds()
{
    return {{"code stream", J2k(false, 16, 16, 3)}, {"jp2 grey", J2k(true, 8, 8, 1)}, {"jp2 alpha", J2k(true, 8, 8, 4)}};
}

std::vector<Input> J2kHostile()
{
    std::vector<Input> out;
    const std::string good = J2k(true, 8, 8, 1);
    const size_t box = good.find("jp2c");
    const size_t siz = good.find("\xFF\x4F\xFF\x51", box);
    if (box != std::string::npos && siz != std::string::npos) {
        std::string hostile = good;
        // Counted from the start of the code stream, the picture's width and height are at 8 and
        // the tile size at 24. They become 65535 x 1 with tiles of 1 x 1, which asks for 65535
        // tiles.
        hostile.replace(siz + 8, 8, std::string("\x00\x00\xFF\xFF\x00\x00\x00\x01", 8));
        hostile.replace(siz + 24, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));
        std::string decoy("\x00\x00\x00\x00" "free", 8);
        // The decoy is a box of type "free", 68 bytes long: its 8-byte head and 60 bytes of the
        // unchanged code stream header. It goes in before the length field of the jp2c box, so a
        // plain search for the size marker meets the harmless 8 x 8 values first.
        decoy[3] = char(8 + 60);
        hostile.insert(box - 4, decoy + good.substr(siz, 60));
        out.push_back({"decoy size marker", hostile});
    }
    std::string many = J2k(false, 64, 64, 5);
    // A bare code stream has no boxes in front, so the tile size is at byte 24 of the file. Tiles
    // of 1 x 1 on a 64 x 64 picture are 4096, times 5 components 20480.
    many.replace(24, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));
    out.push_back({"tiles times components", many});
    return out;
}

void ReadJ2k(const std::string& path)
{
    // The codec is loaded once, on the first input. If that fails, this reader does nothing for
    // the rest of the run, whereas ReadLayout throws when its library is missing.
    static const bool loaded = ImageLib::LoadJPEG2000Codec(ProgramFolder());
    if (loaded)
        delete ImageLib::LoadJPEG2000(path);
}

// ---- sound files ----------------------------------------------------------------------------

std::string Le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += char(v >> (8 * i));
    return s;
}

std::string Wave(uint32_t dataBytes)
{
    // The format is PCM, mono, 22050 samples a second, 44100 bytes a second, 2 bytes per sample
    // frame, 16 bits. The byte rate has to be 22050 x 2 to agree with the others.
    std::string fmt = Le(1, 2) + Le(1, 2) + Le(22050, 4) + Le(44100, 4) + Le(2, 2) + Le(16, 2);
    std::string body = "WAVE" + std::string("fmt ") + Le(16, 4) + fmt + "data" + Le(dataBytes, 4) +
                       std::string(dataBytes, '\x10');
    // The outer size leaves out its own 8 bytes: Wave(64) has a body of 4 + 24 + 8 + 64 = 100 and
    // is 108 bytes long. No padding is written, so dataBytes should be even.
    return "RIFF" + Le(uint32_t(body.size()), 4) + body;
}

std::string Au()
{
    std::string out = ".snd";
    // The header is high byte first: the data starts at 24, right after the mark and these five
    // numbers, then 64 bytes of data, encoding 1, 8000 samples a second, one channel.
    for (uint32_t v : {24u, 64u, 1u, 8000u, 1u})
        for (int i = 0; i < 4; ++i)
            out += char(v >> (24 - 8 * i));
    return out + std::string(64, '\x7F');
}

void ReadSound(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // source is given the buffer of bytes, which therefore has to stay alive and unchanged through
    // both scans. Every input goes through both, so a wave file also tests the Au reader and the
    // other way round.
    Zest::MemorySoundSource source(bytes.data(), bytes.size());
    Zest::WaveLayout wave;
    Zest::ScanWaveFile(source, [](const std::string&, uint64_t) { return true; }, &wave);
    Zest::AuLayout au;
    Zest::ReadAuHeader(source, &au);
}

std::vector<Input> SoundHostile()
{
    std::string chunks = "WAVE";
    // 20000 chunks of 8 bytes with no content and of an unknown type. The outer size is correct,
    // so the scan has to step over each one.
    for (int i = 0; i < 20000; ++i)
        chunks += "junk" + Le(0, 4);
    std::string endless = Wave(16);
    endless.replace(endless.find("data") + 4, 4, "\xFF\xFF\xFF\xFF");
    std::string fmtSize = Wave(16);
    // The format chunk's length is at byte 16, after RIFF, the outer size, WAVE and the chunk's
    // name. It becomes 2147483647 in a file of 60 bytes.
    fmtSize.replace(16, 4, "\xFF\xFF\xFF\x7F");
    return {{"many chunks", "RIFF" + Le(uint32_t(chunks.size()), 4) + chunks},
            {"data past the end", endless},
            {"format chunk past the end", fmtSize}};
}

// ---- the client event log -----------------------------------------------------------------------

const wchar_t kKey[] = L"00112233445566778899AABBCCDDEEFF";

class QuietMetrics : public ClientMetrics {
public:
    explicit QuietMetrics(const std::string& path)
    {
        mContentVersion = L"7";
        mEventLogPath = path;
        mGameName = L"Game";
        mGameVersion = L"1.0";
        mLanguage = L"en";
        // The instance id is the same key EventLog scrambles with. With any other value the logs
        // would unscramble to noise and the event parser would hardly be tested.
        mInstanceId = kKey;
        mPostUrl = L"http://127.0.0.1:1/unused";
        mFirstRunTime = 1700000000;
    }

protected:
    std::string GetConfigPath() override { return std::string(); }
    void WriteDebugText(const std::wstring&) override {}
};

// Wraps the events in a complete document and scrambles it last, with kKey. Damage placed in the
// events therefore reaches the parser as readable text instead of being lost in the unscrambling.
std::string EventLog(const std::string& events)
{
    const std::string text = "<Update version=\"1\"><Game contentversion=\"7\" firstrun=\"1\" installtag=\"\" "
                             "instanceid=\"x\" language=\"en\" name=\"n\" variant=\"3\" version=\"1\">" +
                             events + "</Game></Update>";
    return ScrambleEventLog(text, kKey, false, ClientMetrics::kDefaultScrambleRegister,
                            ClientMetrics::kDefaultScrambleFeedback);
}

void ReadEventLog(const std::string& path)
{
    QuietMetrics metrics(path);
    metrics.Initialize();
}

std::vector<Input> EventLogSeeds()
{
    // Covers an event with text only, one with an extra attribute and an escaped ampersand but no
    // text, and one with a two-byte UTF-8 letter.
    return {{"three events", EventLog("<Event action=\"a\" time=\"1\">t</Event><Event action=\"b\" time=\"2\" "
                                      "detail=\"x&amp;y\"/><Event action=\"c\" time=\"3\">\xC3\xA9</Event>")}};
}

std::vector<Input> EventLogHostile()
{
    // The reference &#32; puts a space inside an attribute name, where none is allowed. The other
    // two cases are about volume: 20000 events, and a single event with 9 MB of text.
    return {{"name with a space", EventLog("<Event action=\"b\" time=\"2\" x&#32;y=\"1\"/>")},
            {"over the list's cap", EventLog(Repeat("<Event action=\"a\" time=\"1\" k=\"v\">text</Event>", 20000))},
            {"over the file cap", EventLog("<Event action=\"a\" time=\"1\">" + std::string(9 << 20, 'x') + "</Event>")}};
}

// ---- layouts through the layout library ------------------------------------------------------------

using ZestCommon::InterfacePtr;

// Answers the layout library without showing, playing or running anything. ResolveXMLPath returns
// path for every name asked, which is how the input gets into the library. The random number is
// fixed, so a failing input behaves the same on the next run.
struct QuietClient : Layout::IClient, ZestCommon::UnknownImpl {
    std::wstring path;
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction*) override { return true; }
    bool STDMETHODCALLTYPE IsActionSupported(BSTR) override { return true; }
    int STDMETHODCALLTYPE ShowWarning(const wchar_t*, const wchar_t*) override { return IDOK; }
    void STDMETHODCALLTYPE ShowFatalError(const wchar_t*, const wchar_t*) override {}
    void STDMETHODCALLTYPE Log(BSTR) override {}
    void STDMETHODCALLTYPE Beep() override {}
    bool STDMETHODCALLTYPE Reserved10() override { return false; }
    unsigned STDMETHODCALLTYPE GetRandom() override { return 4; }
    bool STDMETHODCALLTYPE SetCursor(int) override { return true; }
    bool STDMETHODCALLTYPE SetClipboardText(BSTR) override { return true; }
    bool STDMETHODCALLTYPE GetClipboardText(BSTR* text) override { return ZestCommon::SetBStr(text, L""); }
    void STDMETHODCALLTYPE ResolveXMLPath(BSTR, BSTR* out) override { ZestCommon::SetBStr(out, path); }
    bool STDMETHODCALLTYPE ReservedLast() override { return true; }
    ZEST_INTERFACE_MAP_BEGIN(QuietClient)
    ZEST_INTERFACE_ENTRY(Layout::IID_IClient, Layout::IClient)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

void ReadLayout(const std::string& path)
{
    static HMODULE module = LoadLibraryA((ProgramFolder() + "\\Pallon.dll").c_str());
    static auto create = module ? reinterpret_cast<CreateLayoutSystemFn>(
                                      reinterpret_cast<void*>(GetProcAddress(module, "CreateLayoutSystem")))
                                : nullptr;
    // A missing library stops the reader with an error, since returning quietly would make every
    // layout input look as if it had passed.
    if (create == nullptr)
        throw std::runtime_error("the layout library is missing");
    InterfacePtr<QuietClient> client;
    client.Attach(new QuietClient());
    client->AddRef();
    // The path has to be set before Parse runs, because the client is asked for it then.
    client->path = ZestCommon::ToWide(path);
    InterfacePtr<Layout::ILayoutSystem> system;
    if (create(system.Receive(), Layout::LAYOUT_SYSTEM_VERSION) == 0 || !system)
        return;
    system->SetClient(client.Get());
    InterfacePtr<Layout::ILayoutComponentManager> manager;
    if (!system->CreateComponentManager(manager.Receive()))
        return;
    manager->SetSize(800, 600);
    InterfacePtr<Layout::IManifestParser> parser;
    if (!manager->CreateManifestParser(parser.Receive()))
        return;
    // The name opens no file of that name: QuietClient resolves it to the input's path.
    ZestCommon::BStrHolder name(L"layout.xml");
    if (parser->Parse(name)) {
        InterfacePtr<Layout::ILayoutComponentContainer> container;
        if (manager->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                    reinterpret_cast<void**>(container.Receive())) == S_OK) {
            BSTR names = nullptr;
            // The chain stops at the first step that fails, and the manager is only started when
            // all of them worked. Invalid content is removed before names are cached and the
            // widgets built, and the actions and anchors need those widgets.
            if (container->RemoveInvalidContent() && container->CacheComponentNames(&names) &&
                container->BuildWidgetHierarchy() && container->SetUpActions() && container->HookUpAnchorTargets()) {
                manager->InstantiateInitiallyVisibleComponents();
                manager->ProcessEvents();
                manager->Update();
            }
            // Runs whether or not the chain finished; names may still be null, which SysFreeString
            // accepts.
            SysFreeString(names);
        }
    }
    // The parser and the manager came from the system, so they are let go before it. The container
    // was held in the inner block and is gone by now, and client, declared first, outlives them
    // all.
    parser.Release();
    manager.Release();
    system.Release();
}

std::vector<Input> LayoutSeeds()
{
    std::vector<Input> out;
    Collect(TEST_FIXTURES_DIR "\\launcher", "layout.xml", out, 4);
    Collect(TEST_SOURCE_DIR "\\tests\\demo", "layout.xml", out, 8);
    // A hand-written layout with a function call, a reference to another caption, a percentage
    // position and a button that runs two actions, so that expressions and actions are covered
    // even without the demo files.
    out.push_back({"captions and calls", R"L(<Layout><Screen name="S" visible="true">
  <Text name="A" text="=Join('a', @B)" font="f"/><Text name="B" text="b" font="f"/>
  <Group name="G" x="10%" y="5"><Button name="P" x="0" y="0" width="20" height="20">
  <OnClick><Show target="A"/><SetValue target="B" value="=Add(1, 2)"/></OnClick></Button></Group>
</Screen></Layout>)L"});
    return out;
}

std::vector<Input> LayoutHostile()
{
    std::vector<Input> out;
    const std::string head = "<Layout><Screen name=\"S\" visible=\"true\">";
    const std::string tail = "</Screen></Layout>";
    // A needs its own caption to work out its caption; the next case needs two steps to get back
    // to where it began.
    out.push_back({"caption of itself", head + "<Text name=\"A\" text=\"@A\" font=\"f\"/>" + tail});
    out.push_back({"ring of captions",
                   head + "<Text name=\"A\" text=\"@B\" font=\"f\"/><Text name=\"B\" text=\"@A\" font=\"f\"/>" + tail});
    std::string chain = head;
    // Kept short: each reference searches its scope's siblings (a known slow path).
    for (int i = 0; i < 300; ++i)
        chain += "<Text name=\"T" + std::to_string(i) + "\" text=\"@T" + std::to_string(i + 1) + "\" font=\"f\"/>";
    out.push_back({"chain of captions", chain + "<Text name=\"T300\" text=\"e\" font=\"f\"/>" + tail});
    // The brackets are balanced, so the expression is refused, if at all, for its depth or for the
    // single argument of each call and not for a missing bracket.
    out.push_back({"9000 nested calls",
                   head + "<Text name=\"A\" font=\"f\" text=\"=" + Repeat("Add(", 9000) + "1" + std::string(9000, ')') +
                       "\"/>" + tail});
    std::string siblings = head;
    for (int i = 0; i < 20000; ++i)
        siblings += "<Rect name=\"R" + std::to_string(i) + "\" color=\"FF000000\" x=\"1\" y=\"1\" width=\"2\"/>";
    out.push_back({"20000 siblings", siblings + tail});
    // 990 groups inside Layout and Screen are 992 levels, a little less than the 999 that
    // XmlHostile closes properly.
    out.push_back({"deep groups", head + Repeat("<Group name=\"g\">", 990) + Repeat("</Group>", 990) + tail});
    return out;
}

// Seeds given by value.
std::function<std::vector<Input>()> Fixed(std::vector<Input> inputs)
{
    // The lambda owns a copy of the inputs and returns a new copy on every call, so a caller may
    // change or move from its list without harming the next one.
    return [inputs] { return inputs; };
}

}  // namespace

std::vector<Reader> Readers()
{
    const int64_t MB = 1024 * 1024;
    // For readers without a hand-written hostile list: content_meta and gif.
    const auto none = Fixed({});
    // Pictures may hold their largest accepted size (64 MB) whatever their input.
    const int64_t picture = 72 * MB;
    // A scaled layer may reach the largest picture too, whatever the size of its font file; the
    // campaign draws each font and a scaled copy of it.
    const int64_t font = 2 * picture;
    // Each row names a reader, its seeds, its hostile inputs and the function that reads one file;
    // the last number is the row's memory allowance. Seeds wrapped in Fixed are built while this
    // table is made, the others when their function is called.
    return {
        {"xml_text", XmlFixtures, XmlHostile, ReadXml, 16, 8 * MB},
        {"xml_compiled", CompiledSeeds, CompiledHostile, ReadXml, 64, 8 * MB},
        {"xml_bytes",
         [] {
             // The byte reader accepts both forms, so it gets the text fixtures and their compiled
             // versions together.
             std::vector<Input> seeds = XmlFixtures();
             for (Input& compiled : CompiledSeeds())
                 seeds.push_back(std::move(compiled));
             return seeds;
         },
         [] {
             // What only a file's reading rules change: Ctrl-Z, line ends, marks.
             std::vector<Input> out = XmlHostile();
             // Windows text mode ends a file at 1A and turns a carriage return with line feed into
             // a line feed. A parser working on bytes in memory has to do the same for
             // ReadXmlBytes to find both results equal.
             out.push_back({"ctrl-z", "<a>\r\n<b/>\x1A</a>"});
             out.push_back({"lone carriage returns", "<a>\r<b/>\r\r\n</a>"});
             out.push_back({"utf-8 mark, line ends", "\xEF\xBB\xBF<a>\r\n</a>\r\n"});
             out.push_back({"utf-16 line ends", std::string("\xFF\xFE<\0a\0>\0\r\0\n\0<\0/\0a\0>\0", 20)});
             out.push_back({"compiled magic behind a mark", "\xEF\xBB\xBF" "BINXML<a/>"});
             return out;
         },
         ReadXmlBytes, 64, 8 * MB},
        {"update_manifest", ManifestSeeds, ManifestHostile,
         [](const std::string& path) { AutoUpdate::UpdateManifestParser().ParseFile(path); }, 64, 8 * MB},
        {"update_states", Fixed({{"one record", kStates}}), StatesHostile,
         [](const std::string& path) { AutoUpdate::UpdateStatesParser().ParseFile(path); }, 64, 8 * MB},
        {"property_bag", PropertySeeds, PropertyHostile,
         [](const std::string& path) { ZestCommon::PropertyBag().ParseFile(path); }, 64, 8 * MB},
        {"content_meta", ContentMetaSeeds, none, [](const std::string& path) { ContentMetadata().Load(path); }, 64,
         8 * MB},
        {"font_text", Fixed({{"two layers", kDescription}}), DescriptionHostile, ReadFontDescription, 64, font},
        {"font_binary", Fixed({{"three glyphs", BinaryFont(3)}, {"no glyphs", BinaryFont(0)}}), BinaryFontHostile,
         ReadBinaryFont, 64, font},
        {"gif", GifSeeds, none, [](const std::string& path) { delete ImageLib::LoadGIF(path); }, 16, picture},
        {"png", PngSeeds, PngHostile, [](const std::string& path) { delete ImageLib::PNGDecoder().Decode(path); }, 16,
         picture},
        {"jpeg", JpegSeeds, JpegHostile, [](const std::string& path) { delete ImageLib::LoadJPEG(path); }, 16, picture},
        {"jpeg2000", J2kSeeds, J2kHostile, ReadJ2k, 16, picture},
        {"sound", Fixed({{"wave", Wave(64)}, {"sun audio", Au()}}), SoundHostile, ReadSound, 4, 1 * MB},
        {"event_log", EventLogSeeds, EventLogHostile, ReadEventLog, 8, 8 * MB},
        {"layout", LayoutSeeds, LayoutHostile, ReadLayout, 64, 16 * MB},
    };
}

}  // namespace campaign
