#pragma once
// Entry points of the layout library (Pallon.dll), undecorated through its .def file.
#include "pallon/layout.h"

extern "C" {
int __cdecl CreateLayoutSystem(Layout::ILayoutSystem** system, int version);
bool __cdecl CreateExpression(Layout::IExpression** expression);
bool __cdecl CreateActionFromXMLElement(Layout::IXMLElement* element, int reserved1, int reserved2,
                                        Layout::IAction** action, BSTR* error);
void __cdecl StringToEventCode(BSTR name, int* code);
int __cdecl GetXMLAttributeRaw(Layout::ILayoutComponent* component, Layout::IXMLElement* element, BSTR name,
                               BSTR* text);
}
