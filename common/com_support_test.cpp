/*
 * Checks reference counting, interface lookup, object identity and the BSTR and SAFEARRAY helpers
 * against the real system calls. Thing implements three interfaces and reports its destruction
 * through a counter owned by the test, which can still be read once the object is gone. Objects
 * start at count 0, so a test takes the creator's reference with AddRef before querying, except
 * where the failure at 0 is what it checks.
 */
#include <gtest/gtest.h>

#include "common/com_support.h"

using namespace ZestCommon;

namespace {

// Three test interfaces whose identifiers are listed out of GUID order below.
struct IAlpha : public IUnknown {
    virtual int STDMETHODCALLTYPE Alpha() = 0;
};
struct IBeta : public IUnknown {
    virtual int STDMETHODCALLTYPE Beta() = 0;
};
struct IGamma : public IUnknown {
    virtual int STDMETHODCALLTYPE Gamma() = 0;
};
// Compared as unsigned words the order is IBeta, IGamma, IAlpha. As signed values 0x80000000 would
// come first and IGamma would answer for IUnknown.
const IID IID_IAlpha = {0xc0000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const IID IID_IBeta = {0x10000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const IID IID_IGamma = {0x80000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
// Differs from IID_IGamma in the last byte alone, so a search that ignored the fourth word would
// wrongly match.
const IID IID_IMissing = {0x80000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};

// UnknownImpl is the last base, so the interfaces lie at other addresses and the lookup has to
// apply real offsets.
class Thing : public IAlpha, public IBeta, public IGamma, public UnknownImpl {
public:
    explicit Thing(int* deletions) : mDeletions(deletions) {}
    ~Thing() override { ++*mDeletions; }

    ZEST_INTERFACE_MAP_BEGIN(Thing)
    ZEST_INTERFACE_ENTRY(IID_IAlpha, IAlpha)
    ZEST_INTERFACE_ENTRY(IID_IBeta, IBeta)
    ZEST_INTERFACE_ENTRY(IID_IGamma, IGamma)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    int STDMETHODCALLTYPE Alpha() override { return 1; }
    int STDMETHODCALLTYPE Beta() override { return 2; }
    int STDMETHODCALLTYPE Gamma() override { return 3; }

private:
    int* mDeletions;
};

}  // namespace

TEST(UnknownImpl, QueryAtCountZeroIsUnexpectedAndAddsNothing)
{
    int deletions = 0;
    Thing* t = new Thing(&deletions);
    // A non-null start value shows that the failed query clears out.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->QueryInterface(IID_IAlpha, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t->RefCount(), 0);
    EXPECT_EQ(t->AddRef(), 1u);
    EXPECT_EQ(t->Release(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST(UnknownImpl, TableSearchAnswersEveryInterfaceAndIUnknownIsFirstSorted)
{
    int deletions = 0;
    Thing* t = new Thing(&deletions);
    static_cast<IAlpha*>(t)->AddRef();

    IAlpha* a = nullptr;
    IBeta* b = nullptr;
    IGamma* g = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IAlpha, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(t->QueryInterface(IID_IBeta, reinterpret_cast<void**>(&b)), S_OK);
    // A copy of the identifier at another address: found by comparing words.
    IID gammaCopy = IID_IGamma;
    ASSERT_EQ(t->QueryInterface(gammaCopy, reinterpret_cast<void**>(&g)), S_OK);
    EXPECT_EQ(a->Alpha(), 1);
    EXPECT_EQ(b->Beta(), 2);
    EXPECT_EQ(g->Gamma(), 3);
    EXPECT_EQ(a, static_cast<IAlpha*>(t));
    EXPECT_EQ(b, static_cast<IBeta*>(t));
    EXPECT_EQ(g, static_cast<IGamma*>(t));
    // The creator's reference plus one each for a, b and g.
    EXPECT_EQ(t->RefCount(), 4);

    // IBeta has the smallest identifier, so it answers for IUnknown.
    IUnknown* u = nullptr;
    ASSERT_EQ(t->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
    EXPECT_EQ(u, static_cast<IUnknown*>(static_cast<IBeta*>(t)));

    void* missing = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->QueryInterface(IID_IMissing, &missing), E_NOINTERFACE);
    EXPECT_EQ(missing, nullptr);

    // a and g are different addresses in one object, yet their IUnknown pointers match.
    EXPECT_TRUE(IsSameComObject(a, g));
    int otherDeletions = 0;
    Thing* other = new Thing(&otherDeletions);
    EXPECT_FALSE(IsSameComObject(a, static_cast<IAlpha*>(other)));  // count 0: the query fails
    static_cast<IAlpha*>(other)->AddRef();
    EXPECT_FALSE(IsSameComObject(a, static_cast<IAlpha*>(other)));
    EXPECT_TRUE(IsSameComObject(nullptr, nullptr));
    EXPECT_FALSE(IsSameComObject(a, nullptr));
    other->Release();
    EXPECT_EQ(otherDeletions, 1);

    u->Release();
    g->Release();
    b->Release();
    // With u, g and b released the count is 2: the creator's reference and the one behind a.
    EXPECT_EQ(deletions, 0);
    {
        InterfacePtr<IAlpha> holder(a);  // takes a's reference
        a->Release();                    // the creator's
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ComSupport, GuidOrderByUnsignedWords)
{
    // The first word decides, although the later fields of low are larger. A signed comparison
    // would put 0x80000000 first.
    const GUID low = {0x00000001, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    const GUID high = {0x80000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(CompareGuid(low, high), -1);
    EXPECT_EQ(CompareGuid(high, low), 1);
    // The copy has its own address, so CompareGuid has to compare the words instead of returning
    // early.
    GUID copy = high;
    EXPECT_EQ(CompareGuid(high, copy), 0);
    EXPECT_TRUE(GuidEquals(high, copy));
    EXPECT_FALSE(GuidEquals(high, low));
}

TEST(ComSupport, BStrHelpers)
{
    // 0xe9 is negative as a signed char, so this shows that widening does not extend the sign. The
    // escape ends before z, which is not a hex digit.
    BStrHolder narrow("a\xe9z");
    ASSERT_EQ(SysStringLen(narrow), 3u);
    EXPECT_EQ(narrow.Get()[1], 0xe9);

    BStrHolder withNull(std::wstring(L"a\0b", 3));
    EXPECT_EQ(BStrToWString(withNull), std::wstring(L"a\0b", 3));
    EXPECT_EQ(BStrToWString(nullptr), L"");

    BSTR target = nullptr;
    EXPECT_FALSE(SetBStr(nullptr, L"x"));
    // The target is null here, so this call allocates and the next one reallocates.
    ASSERT_TRUE(SetBStr(&target, L"first"));
    ASSERT_TRUE(SetBStr(&target, L"second one"));
    EXPECT_EQ(BStrToWString(target), L"second one");
    BSTR copy = CopyBStr(target);
    EXPECT_NE(copy, target);
    EXPECT_EQ(BStrToWString(copy), L"second one");
    EXPECT_EQ(CopyBStr(nullptr), nullptr);
    SysFreeString(copy);
    SysFreeString(target);
}

TEST(ComSupport, SafeArrayCount)
{
    EXPECT_EQ(GetSafeArrayCount(nullptr, 1), 0);
    // The element count comes first, then the lower bound: 5 elements from 0 give bounds 0 to 4.
    SAFEARRAYBOUND bound = {5, 0};
    SAFEARRAY* five = SafeArrayCreate(VT_I4, 1, &bound);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(GetSafeArrayCount(five, 1), 5);
    EXPECT_EQ(GetSafeArrayCount(five, 2), 0);  // no such dimension
    SafeArrayDestroy(five);
    bound.cElements = 0;  // bounds 0..-1
    SAFEARRAY* empty = SafeArrayCreate(VT_I4, 1, &bound);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetSafeArrayCount(empty, 1), 0);
    SafeArrayDestroy(empty);
}
