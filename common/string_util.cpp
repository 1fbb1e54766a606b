/*
 * Turns text into numbers, booleans, pieces, other encodings and escaped XML, and formats values
 * into strings. Number parsing, splitting, case mapping and formatting each have one template that
 * the narrow and wide functions instantiate, so both widths follow the same rules. The parsers
 * return whether the text was accepted and hand the value out by reference. On the output side the
 * file writer calls the byte builder, which calls the UTF-8 encoder, which appends one code point
 * at a time. No state is kept between calls.
 */
#include "common/string_util.h"

#include <cwctype>

namespace ZestCommon {

namespace {

// What ParseIntT does with a value that does not fit an int: Wrap keeps the low 32 bits, Signed
// refuses it, SignedOrUnsigned also takes decimal text up to 4294967295. Both checked modes let
// hexadecimal text fill all 32 bits.
enum class IntRange { Wrap, Signed, SignedOrUnsigned };

// Walks the text once and keeps two totals: `value` modulo 2^32 for the result, `exact` for the
// range check at the end. A lone "-" or a bare "0x" has no digit to refuse, so it succeeds with 0.
template <typename S>
bool ParseIntT(const S& text, int& out, IntRange range = IntRange::Wrap)
{
    out = 0;
    if (text.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    // Unsigned arithmetic: large values wrap instead of overflowing; `exact` says whether they did.
    unsigned int value = 0;
    // Stops growing once it has passed 0xFFFFFFFF, so it stays below about 16 times 2^32 and
    // cannot overflow 64 bits, yet still compares as too large.
    unsigned long long exact = 0;
    bool hex = false;
    for (; i < text.size(); ++i) {
        unsigned int c = static_cast<unsigned int>(text[i]);
        // Where char is signed, byte 0xE9 would widen to 0xFFFFFFE9; the mask makes it 0xE9 again.
        // Wide characters are left whole.
        if (sizeof(text[0]) == 1)
            c &= 0xFF;
        // Only index 1 can hold the prefix letter, and only zero may come before it: "0x1f"
        // passes, "5x3" has value 5 and fails. After a '-' index 1 is the first character, so
        // "-x5" is hexadecimal, while "-0x10" has its x at index 2 and is refused.
        if (i == 1 && (c == 'x' || c == 'X') && value == 0 && !hex) {
            hex = true;
            continue;
        }
        int digit;
        if (hex) {
            digit = HexDigitValue(static_cast<wchar_t>(c));
        } else {
            digit = (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
        }
        if (digit < 0) {
            out = 0;
            return false;
        }
        value = value * (hex ? 16u : 10u) + static_cast<unsigned int>(digit);
        if (exact <= 0xFFFFFFFFull)
            exact = exact * (hex ? 16u : 10u) + static_cast<unsigned int>(digit);
    }
    if (range != IntRange::Wrap) {
        unsigned long long largest = 0xFFFFFFFFull;  // hexadecimal: any 32-bit pattern
        // A negative decimal may have the magnitude 2147483648, one more than a positive one,
        // because the smallest int is -2147483648.
        if (!hex)
            largest = negative ? 0x80000000ull : (range == IntRange::Signed ? 0x7FFFFFFFull : 0xFFFFFFFFull);
        if (exact > largest) {
            out = 0;
            return false;
        }
    }
    // Subtracting in unsigned arithmetic is defined for every value: 2147483648 stays 0x80000000,
    // the bit pattern of the smallest int.
    if (negative)
        value = 0u - value;
    out = static_cast<int>(value);
    return true;
}

// Adds up the digits itself, so the decimal point is '.' whatever the C locale says. "3.25"
// becomes 3, then 3 + 2 * 0.1, then + 5 * 0.01. A '-' or '.' without digits succeeds with 0.
template <typename S>
bool ParseDoubleT(const S& text, double& out)
{
    out = 0;
    if (text.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    double value = 0;
    bool fraction = false;
    double factor = 0.1;
    for (; i < text.size(); ++i) {
        auto c = text[i];
        // A second '.' does not enter here, falls through to the digit test and makes the text
        // invalid.
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            out = 0;
            return false;
        }
        int digit = c - '0';
        if (fraction) {
            value += digit * factor;
            factor /= 10;
        } else {
            value = value * 10 + digit;
        }
    }
    out = negative ? -value : value;
    return true;
}

// Compares an upper-case copy with both word lists. `out` is written only on a match, so a default
// the caller put there survives bad text.
template <typename S>
bool ParseBoolT(const S& text, bool& out)
{
    S upper = ToUpper(text);
    static const char* const trues[] = {"TRUE", "YES", "1", "ON"};
    static const char* const falses[] = {"FALSE", "NO", "0", "OFF"};
    auto equals = [&](const char* word) {
        size_t n = 0;
        for (; word[n]; ++n)
            if (n >= upper.size() || upper[n] != static_cast<typename S::value_type>(word[n]))
                return false;
        // All of the word matched; the text must also end here. "ONN" agrees with "ON" for two
        // characters but has three, so it is refused.
        return n == upper.size();
    };
    for (const char* w : trues)
        if (equals(w)) {
            out = true;
            return true;
        }
    for (const char* w : falses)
        if (equals(w)) {
            out = false;
            return true;
        }
    return false;
}

// Gives one piece more than there are separators: "a,,b" gives "a", "", "b".
template <typename S>
std::vector<S> SplitT(const S& text, typename S::value_type separator)
{
    std::vector<S> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == S::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a trailing separator this equals text.size(), where find returns npos and substr
        // gives the empty last piece.
        start = at + 1;
    }
}

// Tests the letter ranges directly instead of calling toupper, so the locale has no influence and
// a byte such as 0xC9 passes through.
template <typename S>
S MapCase(const S& text, bool upper)
{
    S result(text);
    for (auto& c : result) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<typename S::value_type>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = static_cast<typename S::value_type>(c - 'A' + 'a');
    }
    return result;
}

// Appends one code point as one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 0x02, 0x80 |
// 0x2C, that is E2 82 AC. The caller must keep surrogates and values above 0x10FFFF out, as
// WStringToUTF8 does.
void AppendUTF8(std::string& out, unsigned int cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Prints into a stack buffer first, then into ever larger heap buffers. A negative count is taken
// as "too small", so a real conversion error also runs through all the sizes and ends as the empty
// string. A null format gives the empty string at once.
template <typename Char, typename Fn>
std::basic_string<Char> VFormatT(const Char* format, va_list args, Fn print)
{
    if (!format)
        return std::basic_string<Char>();
    Char small[160];
    va_list copy;
    // Printing uses up a va_list, so each attempt gets its own copy. `args` itself still belongs
    // to the caller, who ends it.
    va_copy(copy, args);
    int n = print(small, 160, format, copy);
    va_end(copy);
    // The count leaves out the terminating null, so 159 is the most that fits into 160.
    if (n >= 0 && n < 160)
        return std::basic_string<Char>(small, static_cast<size_t>(n));
    // Doubling from 320 up to 1310720 characters, the first size above 999999.
    for (size_t size = 320; size <= 1310720; size *= 2) {
        std::basic_string<Char> buffer(size, Char(0));
        va_copy(copy, args);
        n = print(&buffer[0], size, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < size) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
    }
    return std::basic_string<Char>();
}

}  // namespace

bool ParseInt(const std::wstring& text, int& out) { return ParseIntT(text, out); }
bool ParseInt(const std::string& text, int& out) { return ParseIntT(text, out); }
bool ParseIntChecked(const std::wstring& text, int& out, bool allowUnsigned)
{
    return ParseIntT(text, out, allowUnsigned ? IntRange::SignedOrUnsigned : IntRange::Signed);
}
bool ParseDouble(const std::wstring& text, double& out) { return ParseDoubleT(text, out); }
bool ParseDouble(const std::string& text, double& out) { return ParseDoubleT(text, out); }
bool ParseBool(const std::wstring& text, bool& out) { return ParseBoolT(text, out); }
bool ParseBool(const std::string& text, bool& out) { return ParseBoolT(text, out); }

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator) { return SplitT(text, separator); }
std::vector<std::string> SplitString(const std::string& text, char separator) { return SplitT(text, separator); }

// The two indexes close in from both ends and stop where they meet, so blank text gives "".
// iswspace follows the C locale; the narrow overload uses a fixed set.
std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(text[begin]))
        ++begin;
    while (end > begin && std::iswspace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    // '\t' to '\r' are the codes 9 to 13. Comparing directly also avoids isspace, which must not
    // be given a negative char.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string ToUpper(const std::string& text) { return MapCase(text, true); }
std::wstring ToUpper(const std::wstring& text) { return MapCase(text, true); }
std::string ToLower(const std::string& text) { return MapCase(text, false); }
std::wstring ToLower(const std::wstring& text) { return MapCase(text, false); }

std::wstring StringToWString(const std::string& text)
{
    std::wstring result(text.size(), L'\0');
    // Without the step through unsigned char, a signed 0xE9 would become 0xFFE9 instead of 0x00E9.
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return result;
}

std::string WStringToString(const std::wstring& text, bool* allNarrow)
{
    std::string result(text.size(), '\0');
    bool narrow = true;
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks at 16 bits only, so the loop works on UTF-16 units whatever the width of wchar_t.
        unsigned int unit = static_cast<unsigned int>(text[i]) & 0xFFFF;
        if (unit >= 0x100)
            narrow = false;
        result[i] = static_cast<char>(unit & 0xFF);
    }
    if (allNarrow)
        *allNarrow = narrow;
    return result;
}

std::string WStringToUTF8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned int unit = static_cast<unsigned int>(text[i]) & 0xFFFF;
        // A high surrogate as the last unit has no partner to read; it falls through to the
        // replacement below.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            unsigned int low = static_cast<unsigned int>(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = 0xFFFD;
        AppendUTF8(out, unit);
    }
    return out;
}

std::string VFormat(const char* format, va_list args)
{
    return VFormatT<char>(format, args, [](char* buffer, size_t size, const char* f, va_list a) {
        return vsnprintf(buffer, size, f, a);
    });
}

std::wstring VFormat(const wchar_t* format, va_list args)
{
    return VFormatT<wchar_t>(format, args, [](wchar_t* buffer, size_t size, const wchar_t* f, va_list a) {
        // vswprintf returns a negative number when the buffer is too small, not the length it
        // needs, so VFormatT has to find the size by trying.
        return vswprintf(buffer, size, f, a);
    });
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = VFormat(format, args);
    va_end(args);
    return result;
}

std::wstring Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring result = VFormat(format, args);
    va_end(args);
    return result;
}

// Replaces character by character and remembers whether the last thing written was a plain space.
// " a  b " becomes "&#32;a &#32;b&#32;".
std::wstring EscapeXMLAttribute(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + 8);
    bool plainSpaceLast = false;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        plainSpaceLast = false;
        switch (c) {
        case L' ':
            // The reader folds runs of white space and drops it at the ends of a value.
            if (i == 0 || text[i - 1] == L' ') {
                // In a run of spaces after other text only the first stays plain, so the reader
                // finds no run to fold.
                out += L"&#32;";
            } else {
                out += L' ';
                plainSpaceLast = true;
            }
            break;
        case L'\n': out += L"&#10;"; break;
        case L'"': out += L"&quot;"; break;
        case L'&': out += L"&amp;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'/':
            // A final '/' would read as a self-closing tag where the value is not quoted.
            if (i + 1 == text.size())
                out += L"&#47;";
            else
                out += L'/';
            break;
        default:
            // U+FFFE and U+FFFF are not characters: the reader rejects them as UTF-8 bytes.
            if (static_cast<unsigned int>(c) < 0x20 || c == 0xFFFE || c == 0xFFFF)
                out += Format(L"&#%u;", static_cast<unsigned int>(c));
            else
                out += c;
        }
    }
    // The text ended in a space that was written plain; it is exchanged for a reference, or the
    // reader would drop it.
    if (plainSpaceLast) {
        out.pop_back();
        out += L"&#32;";
    }
    return out;
}

std::string UTF8TextBytes(const std::wstring& text, bool withDeclaration)
{
    std::string bytes("\xEF\xBB\xBF");
    if (withDeclaration)
        bytes += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    return bytes + WStringToUTF8(text);
}

// The file stays open and remains the caller's to close. A null file gives false.
bool WriteUTF8Text(FILE* file, const std::wstring& text, bool withDeclaration)
{
    if (!file)
        return false;
    const std::string bytes = UTF8TextBytes(text, withDeclaration);
    if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;
    // fwrite may have filled only the stdio buffer; an error such as a full disk can first show
    // here.
    return fflush(file) == 0;
}

}  // namespace ZestCommon
