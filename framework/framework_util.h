// The framework's small helpers: case and width conversion, number parsing, paths, formatting, the
// platform test and a critical section.
#pragma once

#include <cstdarg>
#include <string>

namespace Zest {

std::string ToUpper(const std::string& text);
std::wstring ToUpper(const std::wstring& text);
std::string ToLower(const std::string& text);
std::wstring ToLower(const std::wstring& text);
// Each byte becomes one code unit (zero-extended); each code unit its low byte.
std::wstring NarrowToWide(const std::string& text);
std::string WideToNarrow(const std::wstring& text);

// Decimal with an optional '-'; "0x" (or "-x") switches to hexadecimal. False (and 0) on any other
// character or an empty text.
bool ParseInt(const std::wstring& text, int& value);
// Decimal with an optional '-' and fraction; no exponent. False (and 0) on any other character.
bool ParseDouble(const std::wstring& text, double& value);
// The same rules, 0 for a text that fails.
double ParseDouble(const std::string& text);

// A path relative to baseFolder, with "." and leading ".." folded; a drive path is kept as it is.
std::string ResolvePath(const std::string& path, const std::string& baseFolder);
std::string PathFileName(const std::string& path);
std::string PathDirectory(const std::string& path);

// printf-style (C99 conventions: %s narrow, %ls wide in both); the empty string when the text would
// need a million characters or more.
std::string FormatString(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);
std::wstring FormatWideString(const wchar_t* format, ...);
std::wstring FormatWideStringV(const wchar_t* format, va_list args);

// True on Windows 95, 98 and ME; false when the version cannot be read.
bool IsWin9x();

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Lock();
    void Unlock();

private:
    // Room for the Win32 structure, kept opaque so callers need not include <windows.h>.
    alignas(8) unsigned char mStorage[48];
};

class AutoCrit {
public:
    explicit AutoCrit(CriticalSection& cs) : mCs(cs) { mCs.Lock(); }
    ~AutoCrit() { mCs.Unlock(); }
    AutoCrit(const AutoCrit&) = delete;
    AutoCrit& operator=(const AutoCrit&) = delete;

private:
    CriticalSection& mCs;
};

}  // namespace Zest
