#include "ferrow/dynamic_content.h"

// No content system is handed out until the content service is in place.
extern "C" bool __cdecl CreateDynamicContentSystem(DynamicContent::IDynamicContentSystem** out)
{
    if (out)
        *out = nullptr;
    return false;
}
