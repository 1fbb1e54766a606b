#pragma once
// An encoder of the compiled XML form, written from the file layout alone, for the tests and
// benchmarks of the reader.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "common/xml_parser.h"

namespace testsupport {


inline std::string Bits(uint64_t value, int count)
{
    std::string s;
    for (int i = count - 1; i >= 0; --i)
        s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

// Bytes as a reader pulls them with ReadBits: a group of four as one little-endian word, top bit
// first; the rest byte by byte.
inline std::string BitsOfBytes(const std::string& bytes)
{
    std::string s;
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = v << 8 | static_cast<unsigned char>(bytes[i + k]);
        s += Bits(v, 32);
    }
    for (; i < bytes.size(); ++i)
        s += Bits(static_cast<unsigned char>(bytes[i]), 8);
    return s;
}

// Leading-byte elision of four value bytes (unsigned: flag 0, zero bytes elided).
inline std::string Elided(const unsigned char d[4])
{
    std::string s = "0";
    int i = 0;
    while (i < 4 && d[i] == 0) {
        s += '1';
        ++i;
    }
    if (i < 4)
        s += '0';
    return s + BitsOfBytes(std::string(reinterpret_cast<const char*>(d + i), 4 - i));
}

inline std::string PackedUInt(uint32_t v)  // value bytes most significant first
{
    const unsigned char d[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return Elided(d);
}

inline std::string PackedString(const std::string& bytes, uint32_t length)
{
    const unsigned char d[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    std::string s = Elided(d);
    for (size_t at = 0; at < bytes.size(); at += 256)
        s += BitsOfBytes(bytes.substr(at, 256));
    return s;
}

// The file bytes whose stream is exactly these bits (zero padding in the last byte).
inline std::string PackedFile(std::string bits)
{
    while (bits.size() % 8)
        bits += '0';
    std::string bytes(bits.size() / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
    for (size_t g = 0; g + 4 <= bytes.size(); g += 4) {
        std::swap(bytes[g], bytes[g + 3]);
        std::swap(bytes[g + 1], bytes[g + 2]);
    }
    return std::string("BINXML\x01", 7) + bytes;
}

inline std::string LE(uint32_t v, int width)
{
    std::string s;
    for (int i = 0; i < width; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

struct Record {
    int type;
    std::vector<std::wstring> strings;  // name, then attribute names and values; or text; or target, body
};

// Compiles a text file through the text reader. extra: unused strings that widen the table.
// A file the reader fails on gives "".
inline std::string CompileXML(const std::string& textPath, int mode, size_t extra, bool endMarker = true)
{
    using ZestCommon::WStringToUTF8;
    using ZestCommon::XMLElement;
    ZestCommon::XMLParser parser;
    if (!parser.OpenFile(textPath))
        return "";
    std::vector<Record> records;
    XMLElement e;
    while (parser.NextElement(e)) {
        Record r{e.mType, {e.mValueRaw}};
        for (auto it : e.mAttributeOrderRaw) {
            r.strings.push_back(it->first);
            r.strings.push_back(it->second);
        }
        if (e.mType == XMLElement::TYPE_INSTRUCTION)
            r.strings.push_back(e.mInstruction);
        records.push_back(r);
    }
    if (parser.HasFailed())
        return "";
    // The table in reverse order of first use, padding first, so indexes are not positions.
    std::vector<std::wstring> table;
    std::map<std::wstring, uint32_t> index;
    for (const Record& r : records)
        for (const std::wstring& str : r.strings)
            if (index.emplace(str, 0).second)
                table.push_back(str);
    for (size_t i = 0; i < extra; ++i)
        table.push_back(L"pad" + std::to_wstring(i));
    std::reverse(table.begin(), table.end());
    for (size_t i = 0; i < table.size(); ++i)
        index[table[i]] = static_cast<uint32_t>(i);
    const uint32_t n = static_cast<uint32_t>(table.size());

    if (mode == 0) {
        const int width = n < 256 ? 1 : n < 65536 ? 2 : 4;
        std::string out = std::string("BINXML\0", 7) + LE(n, 4);
        for (const std::wstring& str : table) {
            std::string utf8 = WStringToUTF8(str);
            out += utf8.size() < 255 ? LE(static_cast<uint32_t>(utf8.size()), 1) : "\xFF" + LE(static_cast<uint32_t>(utf8.size()), 4);
            out += utf8;
        }
        for (const Record& r : records) {
            out += static_cast<char>(r.type);
            out += LE(index[r.strings[0]], width);
            if (r.type == XMLElement::TYPE_START) {
                size_t count = (r.strings.size() - 1) / 2;
                out += count < 255 ? LE(static_cast<uint32_t>(count), 1) : "\xFF" + LE(static_cast<uint32_t>(count), 4);
            }
            for (size_t i = 1; i < r.strings.size(); ++i)
                out += LE(index[r.strings[i]], width);
        }
        return out;
    }
    std::string bits = PackedUInt(n);
    for (const std::wstring& str : table) {
        std::string utf8 = WStringToUTF8(str);
        bits += PackedString(utf8, static_cast<uint32_t>(utf8.size()));
    }
    for (const Record& r : records) {
        bits += Bits(static_cast<unsigned>(r.type), 3) + PackedUInt(index[r.strings[0]]);
        if (r.type == XMLElement::TYPE_START)
            bits += PackedUInt(static_cast<uint32_t>((r.strings.size() - 1) / 2));
        for (size_t i = 1; i < r.strings.size(); ++i)
            bits += PackedUInt(index[r.strings[i]]);
    }
    if (endMarker)
        bits += "000";
    return PackedFile(bits);
}

}  // namespace testsupport
