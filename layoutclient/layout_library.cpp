/*
 * Fills a table of function pointers into the layout library and hands out one shared copy of it.
 * One entry is bound at link time and the others are looked up by name, so a caller has to test
 * those for null before calling through them. GetLayoutLibrary returns the table by reference, so
 * an entry replaced through it stays replaced for later callers.
 */
#include "layoutclient/layout_library.h"

#include "pallon/layout_system.h"

namespace {

// The casts check nothing: Fn has to match the export's real signature and calling convention. A
// null module yields null without a lookup.
template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

LayoutLibrary RealLayoutLibrary()
{
    LayoutLibrary library = {};
    // The one import that binds the launcher to the library; the rest are looked up, so a library
    // without one of them leaves that entry null instead of failing to load.
    library.CreateLayoutSystem = &::CreateLayoutSystem;
    // This finds the DLL only if it is already loaded and takes no reference, so there is nothing
    // to free.
    HMODULE module = GetModuleHandleA("Pallon.dll");
    library.CreateExpression = Export<CreateExpressionFn>(module, "CreateExpression");
    library.CreateActionFromXMLElement = Export<CreateActionFromXMLElementFn>(module, "CreateActionFromXMLElement");
    library.StringToEventCode = Export<StringToEventCodeFn>(module, "StringToEventCode");
    library.GetXMLAttributeRaw = Export<GetXMLAttributeRawFn>(module, "GetXMLAttributeRaw");
    library.GetRequiredAttributeHelper = Export<GetRequiredAttributeHelperFn>(module, "GetRequiredAttributeHelper");
    library.GetPositionInitialValuesHelper =
        Export<GetPositionInitialValuesHelperFn>(module, "GetPositionInitialValuesHelper");
    library.GetCommonDebugInfo = Export<GetCommonDebugInfoFn>(module, "GetCommonDebugInfo");
    library.CreateLayoutComponentBasePimpl =
        Export<CreateLayoutComponentBasePimplFn>(module, "CreateLayoutComponentBasePimpl");
    library.CreateLayoutComponentContainerPimpl =
        Export<CreateLayoutComponentContainerPimplFn>(module, "CreateLayoutComponentContainerPimpl");
    library.CreateEventListenerPimpl = Export<CreateEventListenerPimplFn>(module, "CreateEventListenerPimpl");
    library.CreateExpressionExtenderPimpl =
        Export<CreateExpressionExtenderPimplFn>(module, "CreateExpressionExtenderPimpl");
    library.CreateComponentWidgetBasePimpl =
        Export<CreateComponentWidgetBasePimplFn>(module, "CreateComponentWidgetBasePimpl");
    return library;
}

LayoutLibrary& GetLayoutLibrary()
{
    // Built on the first call only; later calls do not repeat the lookups.
    static LayoutLibrary library = RealLayoutLibrary();
    return library;
}
