/*
 * Exports the factory that creates the content system and hands it over with one reference counted
 * for the caller.
 */
#include <new>

#include "ferrow/dynamic_content.h"
#include "standin/ferrow/content_system.h"

extern "C" bool __cdecl CreateDynamicContentSystem(DynamicContent::IDynamicContentSystem** out)
{
    if (!out)
        return false;
    *out = nullptr;
    Ferrow::ContentSystem* system = new (std::nothrow) Ferrow::ContentSystem();
    if (!system)
        return false;
    system->AddRef();
    *out = system;
    return true;
}
