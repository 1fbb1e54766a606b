/*
 * Finds interfaces by GUID in a per-class table, counts references, and wraps BSTR and SAFEARRAY
 * calls. A query passes from QueryInterface to FindInterface, which searches the sorted table,
 * turns the stored offset into an interface pointer and adds a reference through it. Sorting and
 * searching both rely on CompareGuid, so the two must keep using the same order.
 */
#include "common/com_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ZestCommon {

namespace {

// Copying through bytes avoids alignment and aliasing trouble. On little-endian Windows the last
// byte of the GUID becomes the top byte of words[3].
void GuidWords(const GUID& g, unsigned long words[4])
{
    unsigned char bytes[16];
    std::memcpy(bytes, &g, sizeof bytes);
    for (int i = 0; i < 4; ++i) {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        words[i] = w;
    }
}

}  // namespace

int CompareGuid(const GUID& a, const GUID& b)
{
    if (&a == &b)
        return 0;
    unsigned long wa[4], wb[4];
    GuidWords(a, wa);
    GuidWords(b, wb);
    for (int i = 0; i < 4; ++i) {
        if (wa[i] < wb[i])
            return -1;
        if (wa[i] > wb[i])
            return 1;
    }
    return 0;
}

bool GuidEquals(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

InterfaceMap::InterfaceMap(InterfaceMapEntry* entries, std::size_t count) : mEntries(entries), mCount(count)
{
    // Sorts the caller's array in place and keeps pointing at it, so the array must outlive the
    // map.
    std::stable_sort(mEntries, mEntries + mCount, [](const InterfaceMapEntry& a, const InterfaceMapEntry& b) {
        return CompareGuid(*a.iid, *b.iid) < 0;
    });
}

const InterfaceMapEntry* InterfaceMap::Find(const GUID& iid) const
{
    if (mCount == 0)
        return nullptr;
    // IUnknown need not be listed. Answering with entry 0 every time gives one pointer per object,
    // which COM identity and IsSameComObject depend on.
    if (GuidEquals(iid, IID_IUnknown))
        return &mEntries[0];
    std::size_t lo = 0, hi = mCount;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        const InterfaceMapEntry& e = mEntries[mid];
        // The same address means the same GUID and saves the comparison; a copy elsewhere is still
        // found below.
        if (e.iid == &iid)
            return &e;
        int c = CompareGuid(iid, *e.iid);
        if (c == 0)
            return &e;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

ULONG UnknownImpl::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&mRefCount));
}

ULONG UnknownImpl::Release()
{
    LONG n = InterlockedDecrement(&mRefCount);
    if (n == 0) {
        delete this;
        return 0;
    }
    // Returns the decremented value and does not touch the member again, since another thread may
    // have deleted the object by now.
    return static_cast<ULONG>(n);
}

HRESULT UnknownImpl::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // At count 0 a successful query followed by the caller's Release would go 0, 1, 0 and delete
    // the object under its creator.
    if (mRefCount == 0) {
        *out = nullptr;
        return E_UNEXPECTED;
    }
    return FindInterface(iid, out);
}

HRESULT UnknownImpl::FindInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    const InterfaceMapEntry* e = GetInterfaceMap().Find(iid);
    if (!e) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Here this is the UnknownImpl subobject. If it lies 24 bytes into the object and the
    // interface at 8, negatedOffset is 16 and subtracting it lands on 8.
    IUnknown* p = reinterpret_cast<IUnknown*>(reinterpret_cast<char*>(this) - e->negatedOffset);
    p->AddRef();
    *out = p;
    return S_OK;
}

bool IsSameComObject(IUnknown* a, IUnknown* b)
{
    if (!a && !b)
        return true;
    if (!a || !b)
        return false;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    HRESULT ha = a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    HRESULT hb = b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    bool same = SUCCEEDED(ha) && SUCCEEDED(hb) && ua && ua == ub;
    // Either query can succeed while the other fails, so each reference is released on its own.
    if (SUCCEEDED(ha) && ua)
        ua->Release();
    if (SUCCEEDED(hb) && ub)
        ub->Release();
    return same;
}

namespace {

BSTR WidenToBStr(const char* text, std::size_t length)
{
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!b)
        return nullptr;
    // Going through unsigned char turns 0xE9 into 0x00E9; a signed char would widen to 0xFFE9.
    for (std::size_t i = 0; i < length; ++i)
        b[i] = static_cast<unsigned char>(text[i]);
    return b;
}

}  // namespace

BStrHolder::BStrHolder(const char* text)
{
    if (text)
        mBstr = WidenToBStr(text, std::strlen(text));
}

// Passing size() keeps embedded nulls, where the const char* constructor stops at the first.
BStrHolder::BStrHolder(const std::string& text) : mBstr(WidenToBStr(text.data(), text.size())) {}

BStrHolder::BStrHolder(const std::wstring& text)
    : mBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
{
}

BStrHolder::~BStrHolder()
{
    SysFreeString(mBstr);
}

BSTR BStrHolder::Detach()
{
    BSTR b = mBstr;
    mBstr = nullptr;
    return b;
}

void BStrHolder::Attach(BSTR b)
{
    // Attaching the BSTR already held must not free it.
    if (b != mBstr)
        SysFreeString(mBstr);
    mBstr = b;
}

std::wstring BStrToWString(BSTR bstr)
{
    if (!bstr)
        return std::wstring();
    return std::wstring(bstr, SysStringLen(bstr));
}

bool SetBStr(BSTR* target, const std::wstring& text)
{
    if (!target)
        return false;
    UINT length = static_cast<UINT>(text.size());
    // *target must be null or a valid BSTR on entry, because a non-null value is reallocated. The
    // string may move.
    if (*target)
        return SysReAllocStringLen(target, text.data(), length) != FALSE;
    *target = SysAllocStringLen(text.data(), length);
    return *target != nullptr;
}

BSTR CopyBStr(BSTR bstr)
{
    if (!bstr)
        return nullptr;
    return SysAllocStringLen(bstr, SysStringLen(bstr));
}

LONG GetSafeArrayCount(SAFEARRAY* array, UINT dimension)
{
    if (!array)
        return 0;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, dimension, &lower)) || FAILED(SafeArrayGetUBound(array, dimension, &upper)))
        return 0;
    if (upper < lower)
        return 0;
    // Both bounds are inclusive: 0 to 4 gives 5.
    return upper - lower + 1;
}

}  // namespace ZestCommon
