/*
 * Converts text between cases and widths, parses numbers, resolves paths and formats printf-style
 * strings. The functions keep no state between calls, so they can be used in any order. The
 * parsers clear their result before reading, so a failed parse leaves 0 behind. The path functions
 * accept both kinds of separator and work on the text alone, without asking the file system. In
 * formatting, the variadic functions only wrap the va_list ones, which retry with larger buffers
 * until the text fits or a limit is reached.
 */
#include "framework/framework_util.h"

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace Zest {

std::string ToUpper(const std::string& text)
{
    std::string out(text);
    // Each char goes through unsigned char because std::toupper is undefined for negative values
    // other than EOF, and a signed char above 0x7F would be negative.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::wstring ToUpper(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towupper(c));
    return out;
}

std::string ToLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::wstring ToLower(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

std::wstring NarrowToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Without the unsigned char step, byte 0xE9 would sign-extend where char is signed, instead of
    // becoming U+00E9.
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string WideToNarrow(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    // Lossy above 0xFF: U+01E9 comes out as byte 0xE9.
    for (wchar_t c : text)
        out += static_cast<char>(c & 0xFF);
    return out;
}

bool ParseInt(const std::wstring& text, int& value)
{
    value = 0;
    if (text.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == L'-') {
        negative = true;
        i = 1;
    }
    bool hex = false;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // The x counts only at index 1 while the value is still 0. "0x1f" passes with its x after
        // the zero and "-x10" with its x after the sign, but in "-0x10" the x sits at index 2 and
        // fails as a non-digit.
        if (!hex && i == 1 && v == 0 && (c == L'x' || c == L'X')) {
            hex = true;
            continue;
        }
        uint32_t digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<uint32_t>(c - L'0');
        else if (hex && c >= L'a' && c <= L'f')
            digit = static_cast<uint32_t>(c - L'a' + 10);
        else if (hex && c >= L'A' && c <= L'F')
            digit = static_cast<uint32_t>(c - L'A' + 10);
        else {
            value = 0;
            return false;
        }
        // Unsigned arithmetic wraps modulo 2^32 and overflow is not reported, so "4294967295"
        // succeeds and yields -1.
        v = v * (hex ? 16u : 10u) + digit;
    }
    // Negating while still unsigned avoids signed overflow for the lowest int. A lone "-" or "0x"
    // reaches this point without digits and succeeds with 0.
    value = static_cast<int>(negative ? 0u - v : v);
    return true;
}

namespace {

// A template so that narrow and wide text share one set of rules. It compares characters directly,
// so the decimal point is '.' whatever the locale.
template <typename Char>
bool ParseDoubleText(const Char* text, size_t length, double& value)
{
    value = 0;
    if (length == 0)
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    double v = 0;
    bool fraction = false;
    double weight = 1.0;
    for (; i < length; ++i) {
        const Char c = text[i];
        // Only the first point is taken here; a second one falls through to the digit test and
        // fails the whole text, as in "1.2.3".
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            value = 0;
            return false;
        }
        const int digit = static_cast<int>(c - '0');
        if (fraction) {
            // Weight is the place value of the current digit: ".25" adds 2 * 0.1, then 5 * 0.01.
            weight /= 10.0;
            v += digit * weight;
        } else {
            v = v * 10.0 + digit;
        }
    }
    value = negative ? -v : v;
    return true;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

bool ParseDouble(const std::wstring& text, double& value)
{
    return ParseDoubleText(text.c_str(), text.size(), value);
}

double ParseDouble(const std::string& text)
{
    // Needs no initial value, because ParseDoubleText sets it to 0 before it can return.
    double value;
    ParseDoubleText(text.c_str(), text.size(), value);
    return value;
}

std::string ResolvePath(const std::string& pathIn, const std::string& baseIn)
{
    if (pathIn.size() >= 2 && pathIn[1] == ':')
        return pathIn;
    // One backslash in either argument makes the whole result use backslashes: "a/b.png" in
    // "fonts\" gives "fonts\a\b.png".
    const char sep = (pathIn.find('\\') != std::string::npos || baseIn.find('\\') != std::string::npos) ? '\\' : '/';
    std::string drive;
    std::string base = baseIn;
    // The drive is set aside so that climbing cannot remove it: "..\x.png" in "D:data\fonts"
    // becomes "D:data\x.png".
    if (base.size() >= 2 && base[1] == ':') {
        drive = base.substr(0, 2);
        base = base.substr(2);
    }
    if (!base.empty() && !IsSeparator(base.back()))
        base += sep;

    std::string path = pathIn;
    // Takes leading components off the path one at a time and stops at the first ordinary name, so
    // a ".." after a name stays in the result. The final component is never folded, since it has
    // no separator after it.
    for (;;) {
        size_t cut = 0;
        while (cut < path.size() && !IsSeparator(path[cut]))
            ++cut;
        if (cut == path.size())
            break;
        const std::string component = path.substr(0, cut);
        if (component == ".") {
            path.erase(0, cut + 1);
        } else if (component == "..") {
            // The last component of the base, without its trailing separator.
            size_t end = base.size();
            if (end > 0 && IsSeparator(base[end - 1]))
                --end;
            size_t start = end;
            while (start > 0 && !IsSeparator(base[start - 1]))
                --start;
            const std::string last = base.substr(start, end - start);
            // A base that is just a separator is the root, where ".." is dropped. Otherwise climbs
            // add up: "..\x.png" in "..\" gives "..\..\x.png".
            if (last.empty() || last == "..") {
                // Nothing left to climb out of (or already climbing): keep the "..".
                if (!(base.size() == 1 && IsSeparator(base[0])))
                    base += std::string("..") + sep;
            } else {
                base.erase(start);
            }
            path.erase(0, cut + 1);
        } else if (component.empty()) {
            // An empty component means the path starts with a separator, so it replaces the base
            // but keeps the drive: "\x.png" in "D:data\" gives "D:\x.png".
            base = std::string(1, sep);
            path.erase(0, 1);
            break;
        } else {
            break;
        }
    }
    std::string result = drive + base + path;
    for (char& c : result)
        if (IsSeparator(c))
            c = sep;
    return result;
}

namespace {

size_t LastSeparator(const std::string& path)
{
    const size_t back = path.rfind('\\');
    const size_t fwd = path.rfind('/');
    // npos is the largest size_t, so it must be ruled out before the two positions are compared.
    if (back == std::string::npos)
        return fwd;
    if (fwd == std::string::npos)
        return back;
    return back > fwd ? back : fwd;
}

}  // namespace

std::string PathFileName(const std::string& path)
{
    const size_t at = LastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string PathDirectory(const std::string& path)
{
    const size_t at = LastSeparator(path);
    // A file directly under the root, such as "/x", gives the same empty string as a path with no
    // separator.
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

namespace {

constexpr size_t kFirstBuffer = 160;
constexpr size_t kMaxBuffer = 1000000;

}  // namespace

std::string FormatStringV(const char* format, va_list args)
{
    if (format == nullptr)
        return std::string();
    char small[kFirstBuffer];
    va_list copy;
    // Formatting uses up a va_list, so every attempt works on its own copy and args stays fresh
    // for the next.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // The count excludes the terminator, so 159 characters fit the 160-byte buffer and 160 do not.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // The stack buffer has already failed at 160, so the heap sizes start at 320 and double.
    for (size_t size = kFirstBuffer * 2; size < kMaxBuffer; size *= 2) {
        std::vector<char> buffer(size);
        va_copy(copy, args);
        n = std::vsnprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < size)
            return std::string(buffer.data(), static_cast<size_t>(n));
    }
    return std::string();
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

std::wstring FormatWideStringV(const wchar_t* format, va_list args)
{
    if (format == nullptr)
        return std::wstring();
    // Unlike vsnprintf, vswprintf returns a negative value instead of the needed length when the
    // text does not fit, so growing and retrying is how the size is found. An error in the
    // conversion itself also runs through every size before giving the empty string.
    for (size_t size = kFirstBuffer; size < kMaxBuffer; size *= 2) {
        std::vector<wchar_t> buffer(size);
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < size)
            return std::wstring(buffer.data(), static_cast<size_t>(n));
    }
    return std::wstring();
}

std::wstring FormatWideString(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring out = FormatWideStringV(format, args);
    va_end(args);
    return out;
}

}  // namespace Zest
