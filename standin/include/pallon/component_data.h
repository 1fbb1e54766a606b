#pragma once
// The record every client component begins with. The client makes and destroys it; the
// library's component base (CreateLayoutComponentBasePimpl) reads and writes its fields through
// the pointer it is given and never calls its destructor. Field order is part of the contract.
#include <windows.h>
#include <oleauto.h>

#include "pallon/layout.h"

namespace Layout {

struct LayoutComponentData {
    // Defined by the client: the groups and words 0, the 23 expressions made empty by
    // CreateExpression, the texts null.
    LayoutComponentData();
    // Defined by the client: frees the error and definition texts and releases the 23
    // expressions (the seven further ones first, then the third, second and first group). The
    // name belongs to the component base, which frees it when it goes.
    virtual ~LayoutComponentData();

    // Position and size: group word bits 1 << i for each of x, y, width, height, halign, valign
    // the base read; the values hold the attributes' texts.
    DWORD positionGroup;
    IExpression* positionValues[6];
    // Appearance: visible, color.
    DWORD appearanceGroup;
    IExpression* appearanceValues[6];
    DWORD thirdGroup;
    IExpression* thirdValues[4];
    DWORD further;
    // The component's name; the component base frees it.
    BSTR name;
    IExpression* furtherValues[7];
    // The reason of the last failure (the base's GetErrorText).
    BSTR errorText;
    // Where the tag was written: the file and the line.
    BSTR definitionText;
    DWORD definitionNumber;
};

// Bits of positionGroup and appearanceGroup (index into the value arrays = bit number).
enum ComponentDataBits : DWORD {
    DATA_X = 1u << 0,
    DATA_Y = 1u << 1,
    DATA_Width = 1u << 2,
    DATA_Height = 1u << 3,
    DATA_HAlign = 1u << 4,
    DATA_VAlign = 1u << 5,
    DATA_Visible = 1u << 0,
    DATA_Color = 1u << 1,
};

}  // namespace Layout
