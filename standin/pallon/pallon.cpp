#include "pallon/layout_system.h"

// Until the layout engine is in place no usable system is handed out, so the launcher's
// start-up reports that the layout system could not be created.
extern "C" int __cdecl CreateLayoutSystem(Layout::ILayoutSystem** out, int /*version*/)
{
    if (out)
        *out = nullptr;
    return 0;
}
