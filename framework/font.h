// The font base that image and system fonts share and the drawing context draws through.
#pragma once

#include <string>

#include "framework/graphics.h"

namespace Zest {

// Metrics are read through virtual getters that by default answer from the public fields, which
// start at zero. A derived class must supply DrawString and Duplicate.
class Font {
public:
    Font() = default;
    Font(const Font&) = default;
    Font& operator=(const Font&) = default;
    virtual ~Font();

    virtual int GetAscent() { return mAscent; }
    virtual int GetAscentPadding() { return mAscentPadding; }
    // Descent is what the ascent leaves of the height: 20 high with an ascent of 15 gives 5.
    virtual int GetDescent() { return mHeight - mAscent; }
    virtual int GetHeight() { return mHeight; }
    virtual int GetLineSpacingOffset() { return mLineSpacingOffset; }
    virtual int GetLineSpacing() { return mHeight + mLineSpacingOffset; }
    virtual int StringWidth(const std::wstring& text);
    virtual int CharWidth(wchar_t c);
    // The default leaves prev out, so kerning needs an override.
    virtual int CharWidthKern(wchar_t c, wchar_t prev);
    virtual void DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color,
                            const Rect& clipRect) = 0;
    virtual Font* Duplicate() = 0;

    int mAscent = 0;
    int mAscentPadding = 0;
    int mHeight = 0;
    int mLineSpacingOffset = 0;
};

}  // namespace Zest
