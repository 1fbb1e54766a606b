// DrawToDC into a real window on the test display, read back with GetPixel.
#include <windows.h>

#include <gtest/gtest.h>

#include "framework/memory_image.h"

TEST(MemoryImageDC, DrawToDCPaintsAWindow)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MemoryImageDCTest";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND hwnd = CreateWindowA(wc.lpszClassName, "dc", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr) << "no display (is DISPLAY set?)";
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);

    Zest::MemoryImage image;
    image.Create(8, 4);
    uint32_t* bits = image.GetBits();
    for (int i = 0; i < 32; ++i)
        bits[i] = 0xFF0A64C8;  // r 10, g 100, b 200
    bits[8 * 3 + 7] = 0xFF00FF00;  // bottom-right: rows are top-down
    image.BitsChanged();

    EXPECT_EQ(image.DrawToDC(dc, 5, 6), 4);
    GdiFlush();
    EXPECT_EQ(GetPixel(dc, 5, 6), RGB(10, 100, 200));
    EXPECT_EQ(GetPixel(dc, 12, 9), RGB(0, 255, 0));

    // A palettized image has no pixel buffer and draws nothing.
    ASSERT_TRUE(image.Palettize());
    EXPECT_EQ(image.DrawToDC(dc, 30, 30), 0);
    Zest::MemoryImage empty;
    EXPECT_EQ(empty.DrawToDC(dc, 0, 0), 0);

    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
}
