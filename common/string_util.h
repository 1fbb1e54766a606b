#pragma once
// Text and number helpers shared by the whole launcher. No Win32 here.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace ZestCommon {

// Decimal, or hexadecimal after "0x"/"0X" (also "x" at index 1 after a '-', e.g. "-x5").
// out := 0 on failure. Values wrap at 32 bits instead of overflowing.
bool ParseInt(const std::wstring& text, int& out);
bool ParseInt(const std::string& text, int& out);
// The same forms, but a value beyond 32 bits is an error rather than wrapping: decimal text
// must fit an int (or, with allowUnsigned, 0..4294967295, kept as its bit pattern);
// hexadecimal text may use all 32 bits. out := 0 on failure.
bool ParseIntChecked(const std::wstring& text, int& out, bool allowUnsigned = false);
// Optional '-', digits, optional '.' and digits. No exponent, no '+'. out := 0 on failure.
bool ParseDouble(const std::wstring& text, double& out);
bool ParseDouble(const std::string& text, double& out);
// TRUE/YES/1/ON and FALSE/NO/0/OFF in any case; out unchanged on failure.
bool ParseBool(const std::wstring& text, bool& out);
bool ParseBool(const std::string& text, bool& out);
// 0-15 for 0-9, A-F, a-f; -1 otherwise.
int HexDigitValue(wchar_t c);

// Pieces between the separators, empty pieces kept; "" gives one empty piece.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator);
std::vector<std::string> SplitString(const std::string& text, char separator);
std::wstring Trim(const std::wstring& text);
std::string Trim(const std::string& text);

// ASCII letters only.
std::string ToUpper(const std::string& text);
std::wstring ToUpper(const std::wstring& text);
std::string ToLower(const std::string& text);
std::wstring ToLower(const std::wstring& text);

// Byte n becomes code unit n (Latin-1 widening).
std::wstring StringToWString(const std::string& text);
inline std::wstring ToWide(const std::string& text) { return StringToWString(text); }
// Each code unit's low byte; *allNarrow (when given) tells whether every unit was below 256.
std::string WStringToString(const std::wstring& text, bool* allNarrow = nullptr);
inline std::string ToNarrow(const std::wstring& text, bool* allNarrow = nullptr)
{
    return WStringToString(text, allNarrow);
}
// UTF-8; a valid surrogate pair becomes one 4-byte sequence, a lone surrogate U+FFFD.
std::string WStringToUTF8(const std::wstring& text);

// printf-style into a string (C99 conventions: %s narrow, %ls wide, in both forms).
// The empty string when the result would exceed about a million characters.
std::string VFormat(const char* format, va_list args);
std::wstring VFormat(const wchar_t* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::wstring Format(const wchar_t* format, ...);

// Escapes a value for a double-quoted XML attribute (or text) so that the launcher's reader
// gives it back unchanged: markup characters, line feeds, other control characters, U+FFFE and
// U+FFFF, spaces the reader would fold and a final '/' become references.
std::wstring EscapeXMLAttribute(const std::wstring& text);
// A UTF-8 byte-order mark, optionally the XML declaration line, then the text as UTF-8.
std::string UTF8TextBytes(const std::wstring& text, bool withDeclaration);
// Writes UTF8TextBytes; flushes. False as soon as a write comes up short. Open the file in binary.
bool WriteUTF8Text(FILE* file, const std::wstring& text, bool withDeclaration);

}  // namespace ZestCommon
