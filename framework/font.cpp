/*
 * Supplies the base font's default widths: zero for strings, and character widths measured through
 * StringWidth.
 */
#include "framework/font.h"

namespace Zest {

Font::~Font() = default;

int Font::StringWidth(const std::wstring&)
{
    return 0;
}

int Font::CharWidth(wchar_t c)
{
    return StringWidth(std::wstring(1, c));
}

int Font::CharWidthKern(wchar_t c, wchar_t)
{
    return CharWidth(c);
}

}  // namespace Zest
