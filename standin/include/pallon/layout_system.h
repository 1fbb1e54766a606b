/*
 * Exposes C-linkage functions that create layout objects or do shared work for a component.
 * Objects, strings and numbers come back through pointer parameters, and where a function returns
 * a value, it is a plain int or bool. Because extern "C" names carry no parameter types, a
 * declaration here that disagrees with the library still links, so signatures and __cdecl must
 * match it exactly.
 */
#pragma once
// Entry points of the layout library (Pallon.dll), undecorated through its .def file.
#include "pallon/component_data.h"
#include "pallon/layout.h"

extern "C" {
int __cdecl CreateLayoutSystem(Layout::ILayoutSystem** system, int version);
bool __cdecl CreateExpression(Layout::IExpression** expression);
bool __cdecl CreateActionFromXMLElement(Layout::IXMLElement* element, int reserved1, int reserved2,
                                        Layout::IAction** action, BSTR* error);
// Returns nothing, so a caller can judge the outcome only by the code written.
void __cdecl StringToEventCode(BSTR name, int* code);
int __cdecl GetXMLAttributeRaw(Layout::ILayoutComponent* component, Layout::IXMLElement* element, BSTR name,
                               BSTR* text);
bool __cdecl GetRequiredAttributeHelper(Layout::ILayoutComponent* component, Layout::LayoutComponentData* record,
                                        Layout::IXMLElement* element, BSTR name, Layout::IExpression* target,
                                        DWORD* presence, DWORD bit);
void __cdecl GetPositionInitialValuesHelper(Layout::ILayoutComponent* component, int width, int height, int* x,
                                            int* y);
void __cdecl GetCommonDebugInfo(Layout::IComponentWidget* widget, BSTR* text, int option);
// Takes an existing outer object and hands back a second one of the same interface; the other
// Pimpl functions share this shape but take no record.
bool __cdecl CreateLayoutComponentBasePimpl(Layout::ILayoutComponent* outer, Layout::LayoutComponentData* record,
                                            Layout::ILayoutComponent** base);
bool __cdecl CreateLayoutComponentContainerPimpl(Layout::ILayoutComponentContainer* outer,
                                                 Layout::ILayoutComponentContainer** base);
bool __cdecl CreateEventListenerPimpl(Layout::IEventListener* outer, Layout::IEventListener** base);
bool __cdecl CreateExpressionExtenderPimpl(Layout::IExpressionExtender* outer, Layout::IExpressionExtender** base);
bool __cdecl CreateComponentWidgetBasePimpl(Layout::IComponentWidget* outer, Layout::IComponentWidget** base);
}
