#pragma once
// The layout library's exports, reached through one table so that tests can put another library
// behind it. It starts out holding the real library's entry points.
#include "pallon/layout.h"

struct LayoutLibrary {
    CreateLayoutSystemFn CreateLayoutSystem;
    CreateExpressionFn CreateExpression;
    CreateActionFromXMLElementFn CreateActionFromXMLElement;
    StringToEventCodeFn StringToEventCode;
    GetXMLAttributeRawFn GetXMLAttributeRaw;
    GetRequiredAttributeHelperFn GetRequiredAttributeHelper;
    GetPositionInitialValuesHelperFn GetPositionInitialValuesHelper;
    GetCommonDebugInfoFn GetCommonDebugInfo;
    CreateLayoutComponentBasePimplFn CreateLayoutComponentBasePimpl;
    CreateLayoutComponentContainerPimplFn CreateLayoutComponentContainerPimpl;
    CreateEventListenerPimplFn CreateEventListenerPimpl;
    CreateExpressionExtenderPimplFn CreateExpressionExtenderPimpl;
    CreateComponentWidgetBasePimplFn CreateComponentWidgetBasePimpl;
};

// The real library's entry points; an export the library lacks is null.
LayoutLibrary RealLayoutLibrary();
// The table every caller goes through; main thread only.
LayoutLibrary& GetLayoutLibrary();
