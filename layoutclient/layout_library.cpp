#include "layoutclient/layout_library.h"

#include "pallon/layout_system.h"

LayoutLibrary RealLayoutLibrary()
{
    LayoutLibrary library;
    library.CreateLayoutSystem = &::CreateLayoutSystem;
    library.CreateExpression = &::CreateExpression;
    library.CreateActionFromXMLElement = &::CreateActionFromXMLElement;
    library.StringToEventCode = &::StringToEventCode;
    library.GetXMLAttributeRaw = &::GetXMLAttributeRaw;
    return library;
}

LayoutLibrary& GetLayoutLibrary()
{
    static LayoutLibrary library = RealLayoutLibrary();
    return library;
}
