// The block-decoding, run-scanning text reader against the character-at-a-time reader it
// replaced, kept here only as an oracle: same items, attributes, errors and line numbers on the
// fixtures and on generated documents in every encoding, from files and byte strings, and on
// every truncation of a small document.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/string_util.h"
#include "common/xml_parser.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using namespace ZestCommon;

namespace {

// --- The oracle: the former decoder, one character per call, over bytes in memory. ---

class OracleSource {
public:
    // INVALID and END both finish OracleItems, so a source is not read again after either; OK is
    // the only result that sets GetChar's output to a usable character.
    enum { OK, INVALID, END };

    // file: text-mode rules (CR LF folded, 0x1A ends the input) and the mark skipped.
    OracleSource(const std::string& bytes, bool file) : mBytes(bytes), mFile(file), mAtStart(file)
    {
        // The cast keeps bytes from 0x80 up positive; with a signed char, a comparison with 0xFF
        // would fail.
        auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        // The mark only chooses the decoder here and stays in the bytes. For a file, the decoder
        // drops it through mAtStart; for a byte string, mAtStart is false and the mark is decoded
        // as an ordinary character.
        if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
            mEncoding = 2;
        else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
            mEncoding = 1;
    }

    int GetChar(wchar_t& out)
    {
        // Characters put back come before the bytes still unread and are taken from the end, so
        // the last one put back is the first returned.
        if (!mPushBack.empty()) {
            out = mPushBack.back();
            mPushBack.pop_back();
            return OK;
        }
        // Without a mark each byte is one character of the same value, so 0xE9 gives U+00E9 and no
        // byte is invalid.
        if (mEncoding == 0) {
            unsigned char b;
            if (!ReadTextByte(b))
                return END;
            out = static_cast<wchar_t>(b);
            return OK;
        }
        return mEncoding == 1 ? DecodeUTF8(out) : DecodeUTF16(out);
    }
    void PutChar(wchar_t c) { mPushBack.push_back(c); }
    // Stored in reverse, because GetChar pops from the end: "</a>" is kept as ">a/<" and read
    // again in its own order.
    void PutString(const std::wstring& s) { mPushBack.append(s.rbegin(), s.rend()); }

private:
    bool ReadByte(unsigned char& b)
    {
        if (mEnded || mPos >= mBytes.size())
            return false;
        b = static_cast<unsigned char>(mBytes[mPos++]);
        return true;
    }
    bool ReadTextByte(unsigned char& b)
    {
        if (!ReadByte(b))
            return false;
        if (!mFile)
            return true;
        // mEnded makes later reads fail too, so bytes after 0x1A are never seen. Inside a UTF-8
        // sequence the failed read is reported as INVALID, not END.
        if (b == 0x1A) {
            mEnded = true;
            return false;
        }
        // Only a CR directly before an LF is folded; a lone CR is passed on as it is.
        if (b == 0x0D && mPos < mBytes.size() && mBytes[mPos] == 0x0A) {
            ++mPos;
            b = 0x0A;
        }
        return true;
    }
    int ReadUnit(unsigned int& unit, bool swap)
    {
        // A single byte left at the end is no unit: it is skipped and the result is 0, so a UTF-16
        // text cut at an odd length ends like one cut just before that byte.
        if (mPos + 2 > mBytes.size()) {
            mPos = mBytes.size();
            return 0;
        }
        unsigned int lo = static_cast<unsigned char>(mBytes[mPos]), hi = static_cast<unsigned char>(mBytes[mPos + 1]);
        mPos += 2;
        // Bytes 3C 00 give 0x003C unswapped, and 00 3C give the same value with swap.
        unit = swap ? (lo << 8) | hi : lo | (hi << 8);
        return 2;
    }
    int DecodeUTF8(wchar_t& out)
    {
        // The tables are indexed by the number of bytes after the lead: the lead's marker bits,
        // then the smallest and largest value that length may encode.
        static const unsigned int kLengthBits[4] = {0x00, 0xC0, 0xE0, 0xF0};
        static const unsigned int kMin[4] = {0x00, 0x80, 0x800, 0x10000};
        static const unsigned int kMax[4] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
        for (;;) {
            unsigned char lead;
            if (!ReadTextByte(lead))
                return END;
            if (lead >= 0x80 && lead <= 0xBF)
                return INVALID;
            // A lead from 0xF8 up gives 4, which the next test rejects, so the tables need just
            // four entries.
            int count = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 4;
            if (count > 3)
                return INVALID;
            unsigned int value = lead & ~kLengthBits[count];
            for (int i = 0; i < count; ++i) {
                unsigned char next;
                if (!ReadTextByte(next) || next < 0x80 || next > 0xBF)
                    return INVALID;
                value = value * 64 + (next & 0x3F);
            }
            // The lower limit rejects overlong forms: C0 80 has count 1 and value 0, below 0x80.
            // The upper one rejects F4 90 80 80, which gives 0x110000.
            if (value < kMin[count] || value > kMax[count])
                return INVALID;
            if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
                return INVALID;
            // Only the first character decoded can be dropped as a mark; a later U+FEFF is
            // returned like others.
            if (mAtStart) {
                mAtStart = false;
                if (value == 0xFEFF)
                    continue;
            }
            // wchar_t holds 16 bits on Windows, so the value becomes two units, the second waiting
            // in mPushBack. U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
            if (value > 0xFFFF) {
                value -= 0x10000;
                out = static_cast<wchar_t>(0xD800 + (value >> 10));
                mPushBack.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
            } else {
                out = static_cast<wchar_t>(value);
            }
            return OK;
        }
    }
    int DecodeUTF16(wchar_t& out)
    {
        for (;;) {
            unsigned int u;
            // Read unswapped so that the mark can settle the order: FE FF reads as 0xFFFE and sets
            // mSwap. Later units are swapped below, while units read ahead are swapped inside
            // ReadUnit.
            if (ReadUnit(u, false) < 2)
                return END;
            if (mAtStart) {
                mAtStart = false;
                if (u == 0xFEFF) {
                    mSwap = false;
                    continue;
                }
                if (u == 0xFFFE) {
                    mSwap = true;
                    continue;
                }
            }
            if (mSwap)
                u = ((u & 0xFF) << 8) | (u >> 8);
            // The next unit is consumed only if it is an LF. Otherwise mPos goes back, which also
            // undoes ReadUnit's jump to the end when fewer than two bytes were left.
            if (u == 0x000D && mFile) {
                unsigned int next;
                size_t at = mPos;
                if (ReadUnit(next, mSwap) == 2 && next == 0x000A)
                    u = 0x000A;
                else
                    mPos = at;
            } else if (u >= 0xD800 && u <= 0xDBFF) {
                // A high surrogate needs a low one right after it, and the end of the input counts
                // as INVALID here. A low surrogate on its own is not checked and is returned as a
                // character.
                unsigned int low;
                if (ReadUnit(low, mSwap) < 2 || low < 0xDC00 || low > 0xDFFF)
                    return INVALID;
                mPushBack.push_back(static_cast<wchar_t>(low));
            }
            out = static_cast<wchar_t>(u);
            return OK;
        }
    }

    std::string mBytes;
    size_t mPos = 0;
    bool mFile;
    bool mAtStart;
    bool mEnded = false;
    bool mSwap = false;
    int mEncoding = 0;  // 0 bytes, 1 UTF-8, 2 UTF-16
    std::wstring mPushBack;
};

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// A repeated name takes the new value and moves to the end.
void Add(Attributes& list, const std::wstring& name, const std::wstring& value)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == name) {
            // The erase invalidates the iterator, so the loop must stop. One match is enough,
            // because names enter the list only through this function and stay unique. Adding a=1,
            // b=2, a=3 leaves b=2, a=3.
            list.erase(it);
            break;
        }
    list.emplace_back(name, value);
}

std::string Utf8(const std::wstring& text) { return WStringToUTF8(text); }

std::string Describe(int type, const std::wstring& section, const std::wstring& value, const std::wstring& raw,
                     const Attributes& decoded, const Attributes& rawAttributes, const std::wstring& instruction)
{
    // One string per item makes comparing and reporting simple. A top-level <a x="&lt;"> becomes
    // "1()a|a x=< | x=&lt;": type, section, decoded and raw name, then decoded and raw attributes.
    std::string item = std::to_string(type) + "(" + Utf8(section) + ")" + Utf8(value) + "|" + Utf8(raw);
    for (const auto& a : decoded)
        item += " " + Utf8(a.first) + "=" + Utf8(a.second);
    item += " |";
    for (const auto& a : rawAttributes)
        item += " " + Utf8(a.first) + "=" + Utf8(a.second);
    // The instruction body is compared for instructions only; what the parser leaves in that field
    // for other types does not count.
    if (type == XMLElement::TYPE_INSTRUCTION)
        item += " [" + Utf8(instruction) + "]";
    return item;
}

// The former item loop, character by character, as it read text documents.
std::vector<std::string> OracleItems(OracleSource& source)
{
    std::vector<std::string> items;
    std::wstring sectionPath;
    int depth = 0, line = 1;
    // An error is recorded as a last item with the line reached, so text and line number are
    // compared like the rest. The callers below use the comma operator to record it and return the
    // list in one statement.
    auto fail = [&](const std::wstring& text) { items.push_back("ERR " + Utf8(text) + " L" + std::to_string(line)); };
    for (;;) {
        int type = XMLElement::TYPE_NONE;
        // The section is copied before a tag changes the path. For <a><b/></a> the sections are
        // "", "a", "a/b" and "a": a start tag shows its parent's path, an end tag includes its own
        // element.
        std::wstring section = sectionPath, value, instruction, name, attrValue;
        Attributes decoded, raw;
        // A stray slash, as in <a / x>, is dropped. Decoded and raw lists replace repeats
        // separately: the names "a" and "&#97;" are one entry in the decoded list but two in the
        // raw one.
        auto addAttribute = [&](const std::wstring& n, const std::wstring& v) {
            if (n == L"/")
                return;
            Add(decoded, DecodeXMLEntities(n), DecodeXMLEntities(v));
            Add(raw, n, v);
        };
        bool pendingSpace = false, inQuotes = false, quoteClosed = false, inAttributes = false, afterEquals = false;
        bool tailQuoted = false, complete = false, cdata = false;
        while (!complete) {
            wchar_t c = 0;
            int r = source.GetChar(c);
            if (r == OracleSource::INVALID)
                return fail(L"Illegal Character"), items;
            if (r == OracleSource::END) {
                // Only white space leaves the type at TYPE_NONE, so that is all that may follow
                // the last item. Text running to the end without a '<' after it is an error.
                if (type != XMLElement::TYPE_NONE)
                    fail(L"Unexpected End of File");
                else
                    items.push_back("EOF");
                return items;
            }
            // Counted before the character is sorted by type, so line breaks inside comments,
            // CDATA and quotes count as well.
            if (c == L'\n')
                ++line;
            // The comment's text is collected only to find "-->". It starts empty after "!--", so
            // the opening dashes cannot serve as closing ones: <!--> does not end the comment.
            if (type == XMLElement::TYPE_COMMENT) {
                instruction += c;
                size_t n = instruction.size();
                if (c == L'>' && n >= 3 && instruction[n - 2] == L'-' && instruction[n - 3] == L'-')
                    complete = true;
                continue;
            }
            if (type == XMLElement::TYPE_INSTRUCTION) {
                bool space = c == L' ' || (c >= L'\t' && c <= L'\r');
                // Characters go to the target name until the first white space, which itself
                // begins the body; from then on the body is not empty and takes the rest. <?xml
                // version="1.0"?> gives "xml" and a body starting with a space.
                std::wstring& target = (!instruction.empty() || space) ? instruction : value;
                target += c;
                size_t n = target.size();
                if (c == L'>' && n >= 2 && target[n - 2] == L'?') {
                    target.resize(n - 2);
                    complete = true;
                }
                continue;
            }
            if (type == XMLElement::TYPE_CDATA) {
                value += c;
                size_t n = value.size();
                // "]]>" is cut from the end, so "d]]>" leaves "d". The cdata flag later keeps
                // entities in the content undecoded.
                if (c == L'>' && n >= 3 && value[n - 2] == L']' && value[n - 3] == L']') {
                    value.resize(n - 3);
                    complete = cdata = true;
                }
                continue;
            }
            bool keep = false;
            // Quotes are kept in text but dropped in tags. In both they switch inQuotes, under
            // which the branch below keeps white space, '<', '>' and control characters unchanged;
            // thus "u<v" in quotes does not end a text item.
            if (c == L'"') {
                inQuotes = !inQuotes;
                if (!inQuotes)
                    quoteClosed = true;
                keep = type == XMLElement::TYPE_NONE || type == XMLElement::TYPE_TEXT;
            } else if (inQuotes) {
                keep = true;
            } else if (c == L'<') {
                if (type == XMLElement::TYPE_TEXT) {
                    // The '<' that ends a text belongs to the next item, so it is put back for the
                    // next round.
                    source.PutChar(c);
                    complete = true;
                } else if (type == XMLElement::TYPE_NONE) {
                    type = XMLElement::TYPE_START;
                } else {
                    return fail(L"Unexpected '<'"), items;
                }
            } else if (c == L'>') {
                if (type == XMLElement::TYPE_START) {
                    bool selfClosing = false;
                    // A slash after white space is collected as an attribute name, as in <a x="1"
                    // />. The attribute before it was already added when the slash arrived.
                    if (name == L"/") {
                        selfClosing = true;
                    } else if (!name.empty()) {
                        addAttribute(name, attrValue);
                        // In <a x="q"/> the unquoted slash is appended to the value, giving "q/".
                        // That entry is added first, then replaced by "q", leaving one attribute.
                        // In <a x="q/"> tailQuoted is set, so the slash stays and the tag is not
                        // self-closing.
                        if (!tailQuoted && !attrValue.empty() && attrValue.back() == L'/') {
                            attrValue.pop_back();
                            addAttribute(name, attrValue);
                            selfClosing = true;
                        }
                    } else if (!tailQuoted && !value.empty() && value.back() == L'/') {
                        value.pop_back();
                        selfClosing = true;
                    }
                    // Tested before the element is opened: 1000 elements may be open and the next
                    // start tag fails, even a self-closing one.
                    if (depth >= XMLParser::kMaxDepth)
                        return fail(L"Elements Nested Too Deeply"), items;
                    // The end tag is put back as text, so the next round reads it as if written
                    // out and produces the end item. For <a/>, the slash has already been removed
                    // from the name.
                    if (selfClosing)
                        source.PutString(L"</" + value + L">");
                    if (!sectionPath.empty())
                        sectionPath += L'/';
                    sectionPath += value;
                    ++depth;
                    complete = true;
                } else if (type == XMLElement::TYPE_END) {
                    if (sectionPath.empty())
                        return fail(L"Unexpected End"), items;
                    // The innermost open element is the part after the last slash: with "a/b" the
                    // end tag must be "b", and the path then shrinks to "a".
                    size_t slash = sectionPath.rfind(L'/');
                    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
                    if (sectionPath.compare(start, std::wstring::npos, value) != 0)
                        return fail(L"End '" + value + L"' Doesn't Match Start '" + sectionPath.substr(start) + L"'"),
                               items;
                    sectionPath.resize(slash == std::wstring::npos ? 0 : slash);
                    --depth;
                    complete = true;
                } else {
                    return fail(L"Unexpected '>'"), items;
                }
            } else if (c == L'/' && type == XMLElement::TYPE_START && value.empty()) {
                type = XMLElement::TYPE_END;
            } else if (c == L'?' && type == XMLElement::TYPE_START && value.empty()) {
                type = XMLElement::TYPE_INSTRUCTION;
            } else if (c == L' ' || (c >= L'\t' && c <= L'\r')) {
                // White space is only noted, and only once the value has begun. It turns into a
                // single space when another character is kept, so "  a \n b " before a tag becomes
                // "a b", without space at either end.
                if (!value.empty())
                    pendingSpace = true;
            } else if (static_cast<unsigned int>(c) < 0x21) {
                return fail(L"Illegal Character"), items;
            } else {
                keep = true;
            }
            if (!keep)
                continue;
            if (type == XMLElement::TYPE_NONE)
                type = XMLElement::TYPE_TEXT;
            if (type == XMLElement::TYPE_TEXT || type == XMLElement::TYPE_END) {
                if (pendingSpace) {
                    value += L' ';
                    pendingSpace = false;
                }
                value += c;
                continue;
            }
            if (pendingSpace) {
                // The first white space ends the element name. Later white space ends an attribute
                // unless an '=' follows or its value has not begun, so y = "v" stays whole.
                // quoteClosed lets x="" end although its value is empty.
                if (!inAttributes) {
                    inAttributes = true;
                    afterEquals = false;
                } else if (!inQuotes &&
                           ((!afterEquals && c != L'=') || (afterEquals && (!attrValue.empty() || quoteClosed)))) {
                    addAttribute(name, attrValue);
                    name.clear();
                    attrValue.clear();
                    afterEquals = false;
                }
                pendingSpace = false;
            }
            // Records whether the last kept character was quoted, which decides at '>' whether a
            // final slash is data or closes the tag.
            tailQuoted = inQuotes;
            if (!inAttributes) {
                value += c;
                // Compared after each character added to the name, so <!--x needs no space after
                // the dashes. CDATA clears the value so that its marker does not become content.
                if (value == L"!--") {
                    type = XMLElement::TYPE_COMMENT;
                } else if (value == L"![CDATA[") {
                    value.clear();
                    type = XMLElement::TYPE_CDATA;
                }
            } else if (!inQuotes && c == L'=' && !afterEquals) {
                // Only the first unquoted '=' separates name and value; x=a=b has the value "a=b".
                // Clearing quoteClosed stops a quote in the name from counting as a finished
                // value.
                afterEquals = true;
                quoteClosed = false;
            } else if (afterEquals) {
                attrValue += c;
            } else {
                name += c;
            }
        }
        // A comment yields no item, and the next round starts with fresh state, though its lines
        // stay counted.
        if (type == XMLElement::TYPE_COMMENT)
            continue;
        items.push_back(Describe(type, section, cdata ? value : DecodeXMLEntities(value), value, decoded, raw,
                                 instruction));
    }
}

std::vector<std::string> ParserItems(XMLParser& parser)
{
    std::vector<std::string> items;
    // One element serves the whole document, so anything an item fails to clear from the previous
    // one appears as a difference.
    XMLElement e;
    for (;;) {
        if (!parser.NextElement(e)) {
            items.push_back(parser.HasFailed()
                                ? "ERR " + Utf8(parser.GetErrorText()) + " L" + std::to_string(parser.GetLineNumber())
                                : "EOF");
            return items;
        }
        Attributes decoded, raw;
        for (auto it : e.mAttributeOrder)
            decoded.emplace_back(it->first, it->second);
        for (auto it : e.mAttributeOrderRaw)
            raw.emplace_back(it->first, it->second);
        // The order list must hold as many entries as the map: a repeated name left twice in the
        // map would go unnoticed in the item strings.
        EXPECT_EQ(decoded.size(), e.mAttributes.size());
        EXPECT_EQ(raw.size(), e.mAttributesRaw.size());
        items.push_back(Describe(e.mType, e.mSection, e.mValue, e.mValueRaw, decoded, raw, e.mInstruction));
    }
}

// Both readers over the bytes, as a file and as a byte string; the first difference fails.
void ExpectSameItems(const std::string& bytes, const std::string& path, const std::string& what)
{
    for (bool file : {true, false}) {
        XMLParser parser;
        if (file) {
            ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
            ASSERT_TRUE(parser.OpenFile(path));
        } else {
            parser.SetStringSource(bytes);
        }
        OracleSource source(bytes, file);
        std::vector<std::string> expected = OracleItems(source), got = ParserItems(parser);
        size_t i = 0;
        while (i < expected.size() && i < got.size() && expected[i] == got[i])
            ++i;
        // Covers a differing item and also a list that is a mere prefix of the other, since then
        // one index is still in range.
        if (i < expected.size() || i < got.size()) {
            ADD_FAILURE() << what << (file ? " (file)" : " (bytes)") << ", item " << i << ":\n  expected "
                          << (i < expected.size() ? expected[i] : "(none)") << "\n  got      "
                          << (i < got.size() ? got[i] : "(none)");
            return;
        }
    }
}

// --- Generated documents. ---

struct Random {
    uint32_t state;
    uint32_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^32, and a fixed seed repeats the same sequence. The
        // low bits of such a generator have short cycles, so Next drops eight of them.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    size_t Below(size_t n) { return Next() % n; }
    bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
};

std::wstring Word(Random& r, bool wide)
{
    static const wchar_t* const kWords[] = {L"a", L"id", L"panel", L"x", L"name_2", L"b.c", L"z-9", L"longer_name"};
    // These need two-byte and four-byte UTF-8 sequences, and one is a surrogate pair in UTF-16.
    static const wchar_t* const kWide[] = {L"caf\u00e9", L"\u041a\u0438\u0440", L"\xD83D\xDE00", L"\u00ff"};
    if (wide && r.Chance(20))
        return kWide[r.Below(4)];
    return kWords[r.Below(8)];
}

std::wstring Space(Random& r)
{
    static const wchar_t* const kSpaces[] = {L" ", L"  ", L"\n", L"\r\n", L"\t", L" \n  "};
    return kSpaces[r.Below(6)];
}

// Mostly well-formed layout-like XML with the odd corner of the rules (and now and then a
// fault), so that every rule and error is reached somewhere.
std::wstring Generate(Random& r, size_t targetChars, bool wide)
{
    static const wchar_t* const kEntities[] = {L"&amp;", L"&lt;", L"&#65;", L"&#x263A;", L"&nbsp;", L"&cr;",
                                               L"&foo;", L"& x", L"&#x1F600;"};
    std::wstring doc;
    if (r.Chance(50))
        doc += L"<?xml version=\"1.0\"?>" + Space(r);
    std::vector<std::wstring> open;
    // The size is tested between pieces only, so a document can exceed the target, and the closing
    // tags come on top.
    while (doc.size() < targetChars) {
        switch (r.Below(12)) {
        case 0:
        case 1:
        case 2: {  // start tag, sometimes self-closing
            std::wstring name = Word(r, wide);
            doc += L"<" + name;
            // Up to four attributes from a short word list, so names repeat and the replacement
            // rule is exercised.
            size_t count = r.Below(5);
            for (size_t i = 0; i < count; ++i) {
                doc += Space(r) + Word(r, wide);
                switch (r.Below(8)) {
                case 0: break;  // no value
                case 1: doc += L"=" + Word(r, wide); break;
                case 2: doc += L" = \"" + Word(r, wide) + L"\""; break;
                case 3: doc += L"=\"" + std::wstring(kEntities[r.Below(9)]) + L"\""; break;
                case 4: doc += L"=\"a b/\""; break;
                default: doc += L"=\"" + Word(r, wide) + L" <x>\""; break;
                }
            }
            // A closed quote does not end a value, so after id="p" this text runs on into it:
            // "px=1a=2" when the word is "a". Directly after the element name it joins that name
            // instead, and a later end tag no longer matches.
            if (r.Chance(10))
                doc += L"x=\"1\"" + Word(r, wide) + L"=\"2\"";  // no space between
            if (r.Chance(30)) {
                doc += r.Chance(50) ? L"/>" : L" />";
            } else {
                doc += L">";
                open.push_back(name);
            }
            break;
        }
        case 3:
        case 4:  // end tag
            if (!open.empty()) {
                doc += L"</" + open.back() + (r.Chance(10) ? Space(r) : L"") + L">";
                open.pop_back();
            }
            break;
        case 5:
        case 6:
            doc += Word(r, wide) + Space(r) + Word(r, wide) + std::wstring(kEntities[r.Below(9)]);
            break;
        case 7:
            doc += Space(r);
            break;
        case 8:
            // Neither the inner "--" nor the tag may end the comment.
            doc += L"<!-- " + Word(r, wide) + L" -- <b> -->";
            break;
        case 9:
            // "]] >" must not close the section, and "&amp;" must come out undecoded.
            doc += r.Chance(50) ? L"<![CDATA[" + Word(r, wide) + L"&amp; ]] >]]>" : L"<?pi " + Word(r, wide) + L"?>";
            break;
        case 10:
            doc += L"say \"x<y\nz\" ";
            break;
        default:
            // Either fault stops both readers, so it is kept rare to let most of a document be
            // compared.
            if (r.Chance(3))
                doc += r.Chance(50) ? L"\x01" : L"<a<b>";
            else
                doc += L"<" + Word(r, wide) + L"/>";
            break;
        }
    }
    while (!open.empty()) {
        doc += L"</" + open.back() + L">";
        open.pop_back();
    }
    return doc;
}

std::string Latin1(const std::wstring& text) { return WStringToString(text); }

std::string Utf16(const std::wstring& text, bool bigEndian)
{
    // The length is passed explicitly, and each wchar_t is written as one unit, so surrogate pairs
    // pass through unchanged.
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (wchar_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Encodings(const std::wstring& doc, bool wide)
{
    std::vector<std::pair<std::string, std::string>> forms = {
        {"UTF-8", "\xEF\xBB\xBF" + WStringToUTF8(doc)},
        {"UTF-16LE", Utf16(doc, false)},
        {"UTF-16BE", Utf16(doc, true)},
    };
    // Narrow documents hold ASCII only. A wide one without a mark has its UTF-8 bytes read as
    // single characters, so "é" arrives as two.
    if (!wide)
        forms.insert(forms.begin(), {"ASCII", Latin1(doc)});
    else
        forms.push_back({"UTF-8 unmarked", WStringToUTF8(doc)});  // read byte by byte
    return forms;
}

}  // namespace

TEST(XMLParserCrossCheck, GeneratedDocumentsInEveryEncoding)
{
    testsupport::TempDir dir;
    Random r{20261219};
    // Small ones, and ones past the decoding blocks and file reads (8192 characters, 16384 bytes).
    const size_t sizes[] = {40, 200, 1000, 5000, 30000, 70000};
    int n = 0;
    // Four sizes get 12 rounds and two get 2, each narrow and wide: 104 documents in four
    // encodings, or 416 calls, each comparing a file and a byte string.
    for (size_t size : sizes)
        for (int round = 0; round < (size < 10000 ? 12 : 2); ++round)
            for (bool wide : {false, true}) {
                std::wstring doc = Generate(r, size, wide);
                for (const auto& form : Encodings(doc, wide))
                    ExpectSameItems(form.second, dir / ("g" + std::to_string(n++) + ".xml"),
                                    form.first + " document of " + std::to_string(size) + " (" +
                                        std::to_string(round) + ")");
            }
    // Broken bytes amid the text: each encoding's invalid forms, and a lone high surrogate.
    const std::string bad[] = {"\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF8\x88\x80\x80\x80", "\xE9", "\x80"};
    // The forms are, in order: overlong, the surrogate 0xD800, the value 0xFFFE, a five-byte lead,
    // a lead whose next byte is the "u", and a continuation byte with no lead.
    for (const std::string& b : bad)
        ExpectSameItems("\xEF\xBB\xBF<a x=\"1\">t" + b + "u</a>", dir / "bad.xml", "invalid UTF-8");
    // The zero bytes would end a plain C string, hence the length: 2 bytes of mark, 6 for <a> and
    // 2 for 0xD83D, so the input stops on the high surrogate.
    ExpectSameItems(std::string("\xFF\xFE<\0a\0>\0\x3D\xD8x\0", 10), dir / "bad16.xml", "lone high surrogate");
    ExpectSameItems("\xEF\xBB\xBF\xC0", dir / "bad0.xml", "invalid first character");
}

TEST(XMLParserCrossCheck, EveryTruncationOfASmallDocument)
{
    testsupport::TempDir dir;
    const std::wstring doc =
        L"<?xml version=\"1.0\"?>\r\n<a x=\"1\" y = \"&lt;\u00e9\" z=v/>\n<b k=\"q/\">t &amp; \"u<v\"\n"
        L"<!-- c --><![CDATA[d]]><c/>\xD83D\xDE00</b>";
    // Cuts run from the empty input to the whole document and also fall inside the mark, a
    // multi-byte sequence, a surrogate pair and the CR LF.
    for (const auto& form : Encodings(doc, true))
        for (size_t n = 0; n <= form.second.size(); ++n)
            ExpectSameItems(form.second.substr(0, n), dir / "t.xml", form.first + " cut at " + std::to_string(n));
}

TEST(XMLParserCrossCheck, Fixtures)
{
    std::vector<std::string> files, folders = {TEST_FIXTURES_DIR};
    // A work list takes the place of recursion: folders found are appended and searched later.
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        do {
            std::string name = found.cFileName;
            // Following these two entries would visit the same folders again without end.
            if (name == "." || name == "..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                folders.push_back(folder + "\\" + name);
            else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                files.push_back(folder + "\\" + name);
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    // Without this, a wrong fixture path would find no files and the test would pass having
    // compared nothing.
    ASSERT_GT(files.size(), 10u);
    testsupport::TempDir dir;
    for (const std::string& file : files) {
        std::string bytes;
        ASSERT_TRUE(testsupport::ReadFileBytes(file, &bytes)) << file;
        ExpectSameItems(bytes, dir / "f.xml", file);
    }
}
