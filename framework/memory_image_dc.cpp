// The one part of the memory image that talks to GDI.
#include <windows.h>

#include "framework/memory_image.h"

namespace Zest {

int MemoryImage::DrawToDC(HDC__* hdc, int x, int y)
{
    if (mBits == nullptr || hdc == nullptr || mWidth <= 0 || mHeight <= 0)
        return 0;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = mWidth;
    header.biHeight = -mHeight;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    return SetDIBitsToDevice(hdc, x, y, static_cast<DWORD>(mWidth), static_cast<DWORD>(mHeight), 0, 0, 0,
                             static_cast<UINT>(mHeight), mBits, reinterpret_cast<BITMAPINFO*>(&header),
                             DIB_RGB_COLORS);
}

}  // namespace Zest
