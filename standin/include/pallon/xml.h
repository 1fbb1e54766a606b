#pragma once
// XML as the layout library reads it from its client: items of a document, streams of them, and
// string tables. Rules for this header: see ../README.md.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace Layout {

// {B662DDDF-561F-4F9C-87A4-6F3CC03C1795}
static const IID IID_IXMLElement = {0xb662dddf, 0x561f, 0x4f9c, {0x87, 0xa4, 0x6f, 0x3c, 0xc0, 0x3c, 0x17, 0x95}};
// {231D2CEB-F1FE-4201-BD4E-01F8B32EE0FA}
static const IID IID_IXMLElementStream = {0x231d2ceb, 0xf1fe, 0x4201, {0xbd, 0x4e, 0x01, 0xf8, 0xb3, 0x2e, 0xe0, 0xfa}};
// {C5BDBB62-DFAB-4C95-97EB-5E1DF28CB615}
static const IID IID_IPropertyContainer = {0xc5bdbb62, 0xdfab, 0x4c95, {0x97, 0xeb, 0x5e, 0x1d, 0xf2, 0x8c, 0xb6, 0x15}};

enum XMLElementType : int {
    XML_START = 1,
    XML_END = 2,
    XML_TEXT = 3,
    XML_INSTRUCTION = 4,
    XML_COMMENT = 5,
    XML_CDATA = 6,
};

// One item of a document, immutable.
struct IXMLElement : public IUnknown {
    virtual int STDMETHODCALLTYPE GetType() = 0;
    // The open elements when the item began, joined by '/'. Kept by the element: never free it.
    virtual BSTR STDMETHODCALLTYPE GetSection() = 0;
    // The name of a tag, the text, the CDATA content, or an instruction's body. Kept by the
    // element: never free it.
    virtual BSTR STDMETHODCALLTYPE GetValue() = 0;
    virtual int STDMETHODCALLTYPE GetAttributeCount() = 0;
    // The attribute at `index` in document order. Both out strings are the caller's (see README).
    virtual bool STDMETHODCALLTYPE GetAttribute(int index, BSTR* name, BSTR* value) = 0;
    // `name` (case-sensitive) stays the caller's; the out string is the caller's.
    virtual bool STDMETHODCALLTYPE GetAttributeValue(BSTR name, BSTR* value) = 0;
};

// Items one after the other; every element handed out carries a reference for the caller.
struct IXMLElementStream : public IUnknown {
    // False at the end of the items or on an error (HasFailed tells them apart).
    virtual bool STDMETHODCALLTYPE Next(IXMLElement** element) = 0;
    // The item Next gives next, without moving on.
    virtual bool STDMETHODCALLTYPE Peek(IXMLElement** element) = 0;
    // The error of a failed stream, a new string the caller frees; null when the stream has none.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;
    // Kept by the stream: never free it.
    virtual BSTR STDMETHODCALLTYPE GetFileName() = 0;
    virtual int STDMETHODCALLTYPE GetLine() = 0;
    virtual bool STDMETHODCALLTYPE HasFailed() = 0;
};

// A string table: typed values by name, each type looked up in its own table.
struct IPropertyContainer : public IUnknown {
    // `path` stays the caller's.
    virtual bool STDMETHODCALLTYPE LoadFile(BSTR path) = 0;
    // Names stay the caller's. Missing: false, the out value untouched. Found strings are the
    // caller's (see README).
    virtual bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) = 0;
    virtual bool STDMETHODCALLTYPE GetInt(BSTR name, int* value) = 0;
    virtual bool STDMETHODCALLTYPE GetBool(BSTR name, bool* value) = 0;
    virtual bool STDMETHODCALLTYPE GetDouble(BSTR name, double* value) = 0;
    virtual bool STDMETHODCALLTYPE HasFailed() = 0;
    // Kept by the container until its next call: never free it.
    virtual BSTR STDMETHODCALLTYPE GetErrorText() = 0;
};

}  // namespace Layout
