#pragma once
// IUnknown behaviour shared by every COM-style class of the launcher, and the small helpers used
// around interfaces (GUID order, object identity, owning holders, BSTR and SAFEARRAY helpers, the
// critical section and its scoped lock).
//
// A class implements its interfaces and derives from UnknownImpl, lists its interfaces once and
// forwards the three IUnknown methods:
//
//     class Thing : public IThing, public IOther, public ZestCommon::UnknownImpl {
//         ZEST_INTERFACE_MAP_BEGIN(Thing)
//             ZEST_INTERFACE_ENTRY(IID_IThing, IThing)
//             ZEST_INTERFACE_ENTRY(IID_IOther, IOther)
//         ZEST_INTERFACE_MAP_END()
//         ZEST_IMPLEMENT_IUNKNOWN()
//     };
//
// A new object has a count of 0; its creator takes the first reference with AddRef.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstddef>
#include <string>

namespace ZestCommon {

// -1, 0 or 1: GUIDs ordered as four unsigned 32-bit words, first word first.
int CompareGuid(const GUID& a, const GUID& b);
bool GuidEquals(const GUID& a, const GUID& b);

// One interface a class answers: its identifier and where its base lies in the object. The offset
// is stored negated: interface pointer = UnknownImpl subobject address - negatedOffset.
struct InterfaceMapEntry {
    const GUID* iid;
    std::ptrdiff_t negatedOffset;
};

// A class's table of interfaces, sorted once by CompareGuid (stable) when first used; the first
// entry of the sorted table answers for IUnknown. Built as a function-local static, so the one-time
// sort is thread-safe.
class InterfaceMap {
public:
    InterfaceMap(InterfaceMapEntry* entries, std::size_t count);
    const InterfaceMapEntry* Find(const GUID& iid) const;
    const InterfaceMapEntry* Entries() const { return mEntries; }
    std::size_t Count() const { return mCount; }

private:
    InterfaceMapEntry* mEntries;
    std::size_t mCount;
};

class UnknownImpl {
public:
    UnknownImpl() = default;
    UnknownImpl(const UnknownImpl&) = delete;
    UnknownImpl& operator=(const UnknownImpl&) = delete;
    virtual ~UnknownImpl() = default;

    // Interlocked; returns the new count.
    ULONG AddRef();
    // Interlocked; at 0 the object deletes itself and 0 is returned.
    ULONG Release();
    // E_UNEXPECTED while the count is 0 (no reference added); otherwise FindInterface.
    HRESULT QueryInterface(REFIID iid, void** out);
    // S_OK with a reference added, or E_NOINTERFACE. *out is null on every failure.
    HRESULT FindInterface(REFIID iid, void** out);

    LONG RefCount() const { return mRefCount; }

protected:
    virtual const InterfaceMap& GetInterfaceMap() const = 0;

private:
    volatile LONG mRefCount = 0;
};

template <class Class, class Interface>
std::ptrdiff_t InterfaceNegatedOffset()
{
    // Any suitably aligned non-null address serves: only the distance between the two bases is used.
    Class* object = reinterpret_cast<Class*>(alignof(Class) * 64);
    return reinterpret_cast<char*>(static_cast<UnknownImpl*>(object)) -
           reinterpret_cast<char*>(static_cast<Interface*>(object));
}

#define ZEST_INTERFACE_MAP_BEGIN(Class)                                   \
protected:                                                                \
    const ::ZestCommon::InterfaceMap& GetInterfaceMap() const override    \
    {                                                                     \
        using ZestMapClass = Class;                                       \
        static ::ZestCommon::InterfaceMapEntry entries[] = {
#define ZEST_INTERFACE_ENTRY(iid, Interface) \
    {&(iid), ::ZestCommon::InterfaceNegatedOffset<ZestMapClass, Interface>()},
#define ZEST_INTERFACE_MAP_END()                                                              \
    }                                                                                         \
    ;                                                                                         \
    static ::ZestCommon::InterfaceMap map(entries, sizeof entries / sizeof entries[0]);       \
    return map;                                                                               \
    }                                                                                         \
                                                                                              \
public:

#define ZEST_IMPLEMENT_IUNKNOWN()                                                          \
public:                                                                                    \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override              \
    {                                                                                      \
        return ::ZestCommon::UnknownImpl::QueryInterface(iid, out);                        \
    }                                                                                      \
    ULONG STDMETHODCALLTYPE AddRef() override { return ::ZestCommon::UnknownImpl::AddRef(); } \
    ULONG STDMETHODCALLTYPE Release() override { return ::ZestCommon::UnknownImpl::Release(); }

// Null and null: true; one null: false; otherwise whether both give the same IUnknown (false when
// either query fails).
bool IsSameComObject(IUnknown* a, IUnknown* b);

// Holds one interface pointer and releases it.
template <class T>
class InterfacePtr {
public:
    InterfacePtr() = default;
    // Takes over a reference the caller already holds.
    explicit InterfacePtr(T* p) : mPtr(p) {}
    InterfacePtr(const InterfacePtr& other) : mPtr(other.mPtr)
    {
        if (mPtr)
            mPtr->AddRef();
    }
    InterfacePtr(InterfacePtr&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    InterfacePtr& operator=(InterfacePtr other) noexcept
    {
        T* old = mPtr;
        mPtr = other.mPtr;
        other.mPtr = old;
        return *this;
    }
    ~InterfacePtr() { Release(); }

    // The holder is null before the pointer's own Release runs.
    void Release()
    {
        T* p = mPtr;
        mPtr = nullptr;
        if (p)
            p->Release();
    }
    // Takes over a reference the caller holds (the previous one is released).
    void Attach(T* p)
    {
        Release();
        mPtr = p;
    }
    // Adds a reference of its own.
    void Set(T* p)
    {
        if (p)
            p->AddRef();
        Attach(p);
    }
    T* Detach()
    {
        T* p = mPtr;
        mPtr = nullptr;
        return p;
    }
    // For out parameters: releases what is held first.
    T** Receive()
    {
        Release();
        return &mPtr;
    }
    T* Get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }

private:
    T* mPtr = nullptr;
};

// Holds one BSTR and frees it.
class BStrHolder {
public:
    BStrHolder() = default;
    // Each byte widened to one code unit.
    explicit BStrHolder(const char* text);
    explicit BStrHolder(const std::string& text);
    explicit BStrHolder(const std::wstring& text);
    ~BStrHolder();
    BStrHolder(const BStrHolder&) = delete;
    BStrHolder& operator=(const BStrHolder&) = delete;

    BSTR Get() const { return mBstr; }
    operator BSTR() const { return mBstr; }
    BSTR Detach();
    // Frees what is held and takes over `b`.
    void Attach(BSTR b);

private:
    BSTR mBstr = nullptr;
};

// The BSTR's full length, embedded nulls kept; null gives the empty string.
std::wstring BStrToWString(BSTR bstr);
// Reallocates *target when it holds a BSTR, else allocates. False for a null target or no memory.
bool SetBStr(BSTR* target, const std::wstring& text);
// A new BSTR of the same length and content; null gives null.
BSTR CopyBStr(BSTR bstr);
// Elements along `dimension` (1-based): 0 for a null array, a failed bound query or bounds that
// hold nothing.
LONG GetSafeArrayCount(SAFEARRAY* array, UINT dimension);

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&mSection); }
    ~CriticalSection() { DeleteCriticalSection(&mSection); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&mSection); }
    void Leave() { LeaveCriticalSection(&mSection); }
    CRITICAL_SECTION* Native() { return &mSection; }

private:
    CRITICAL_SECTION mSection;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : mSection(section) { mSection.Enter(); }
    ~CriticalSectionLock() { mSection.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& mSection;
};

}  // namespace ZestCommon
