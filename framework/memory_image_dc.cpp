// The one part of the memory image that talks to GDI.
#include <windows.h>

#include "framework/dib.h"
#include "framework/memory_image.h"

namespace Zest {

int MemoryImage::DrawToDC(HDC__* hdc, int x, int y)
{
    if (mBits == nullptr || hdc == nullptr || mWidth <= 0 || mHeight <= 0)
        return 0;
    BITMAPINFO info = TopDownBitmapInfo(mWidth, mHeight);
    return SetDIBitsToDevice(hdc, x, y, static_cast<DWORD>(mWidth), static_cast<DWORD>(mHeight), 0, 0, 0,
                             static_cast<UINT>(mHeight), mBits, &info, DIB_RGB_COLORS);
}

}  // namespace Zest
