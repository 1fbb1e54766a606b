// A font over a Windows GDI font: measured with GDI, drawn by rendering into DIB sections and
// turning the result into an image with alpha.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/font.h"

namespace Zest {

class ZestAppBase;
class MemoryImage;

class SysFont : public Font {
public:
    // How DrawString turns GDI's output into alpha; automatic follows the font and the system's
    // smoothing setting.
    enum RenderWay { RENDER_AUTO, RENDER_PLAIN, RENDER_SUBPIXEL };

    SysFont(const std::string& face, int pointSize, bool bold = false, bool italic = false, bool underline = false);
    // 8 points at the device's vertical resolution.
    explicit SysFont(const std::string& face);
    SysFont(const SysFont&) = delete;
    SysFont& operator=(const SysFont&) = delete;
    ~SysFont() override;

    int StringWidth(const std::wstring& text) override;
    int CharWidth(wchar_t c) override;
    void DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color,
                    const Rect& clipRect) override;
    Font* Duplicate() override;

    void SetRenderWay(RenderWay way) { mRenderWay = way; }
    // For a font kept beyond the application it was made in: its renderings then name none.
    void ForgetApp() { mApp = nullptr; }
    HFONT GetGdiFont() const { return mGdiFont; }

    HFONT mGdiFont = nullptr;
    ZestAppBase* mApp = nullptr;
    // A memory context with the font kept selected; made on first use.
    HDC mMeasureDC = nullptr;
    // ABC widths of [mFirstChar, mLastChar] in pages of 256, each filled on first use.
    std::vector<std::unique_ptr<ABC[]>> mAbcCache;
    int mFirstChar = 0;
    int mLastChar = -1;
    int mDefaultChar = 0;
    bool mAbcUnavailable = false;

private:
    // A rendering depends only on the font, the text, its colour and (sub-pixel) the pixels it
    // was drawn over, so recent ones are kept: rendering through GDI is most of a frame's cost.
    struct KeptRendering {
        std::wstring mText;
        uint32_t mColor;
        // Empty for a plain rendering.
        std::vector<uint32_t> mBackground;
        std::unique_ptr<MemoryImage> mImage;
    };
    static const size_t kKeptRenderings = 16;

    int AverageCharWidth();
    MemoryImage* FindKept(const std::wstring& text, uint32_t rgb, const std::vector<uint32_t>& background);
    MemoryImage* Keep(KeptRendering rendering);

    SysFont(const LOGFONTA* logFont, ZestAppBase* app);
    void CreateFromFace(const std::string& face, int pixelHeight, bool bold, bool italic, bool underline);
    // The application window's context; released with ReleaseDC.
    HDC WindowDC() const;
    HDC MeasureDC();
    bool InitAbcCache();
    const ABC* AbcOf(int c);
    bool UseSubPixel(Image* target) const;
    // Render text over white and black (or the target's own pixels) into a kept w x h image.
    MemoryImage* RenderPlain(const std::wstring& text, const Color& color, int w, int h, int margin);
    MemoryImage* RenderSubPixel(const std::wstring& text, const Color& color, int w, int h, int margin,
                                MemoryImage* target, int left, int top);

    HGDIOBJ mMeasureOldFont = nullptr;
    RenderWay mRenderWay = RENDER_AUTO;
    // -1 until asked.
    int mAverageCharWidth = -1;
    // Most recently drawn last.
    std::vector<KeptRendering> mKept;
};

}  // namespace Zest
