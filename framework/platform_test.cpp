// A real window on the test display: created, painted and read back.
#include <windows.h>

#include <gtest/gtest.h>

// The popup style has no border or caption, so the whole 64 by 64 window is client area and pixel
// (5, 5) lies inside the filled rectangle.
TEST(Platform, WindowPaintsOnTheDisplay)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "PlatformTestWindow";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND hwnd = CreateWindowA(wc.lpszClassName, "platform", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr) << "no display (is DISPLAY set?)";
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    RECT rc{0, 0, 64, 64};
    HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
    FillRect(dc, &rc, brush);
    // GDI may batch drawing calls; flushing completes the fill before the pixel is read.
    GdiFlush();
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(10, 200, 30));
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
}
