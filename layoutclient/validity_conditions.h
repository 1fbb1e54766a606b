#pragma once
// The launcher's own ValidIf condition tags: a configuration property's value, minutes played in
// this run, how often and how long ago a content was shown, the installation's content variant
// and whether another product of the maker is installed. The layout library (and the content
// listings) hand the tags they do not know to ClientValidityConditionExtender, which parses them
// into condition objects that read the launcher's state at every Evaluate.
#include <cstdint>
#include <string>

#include "common/com_support.h"
#include "pallon/layout.h"

// One value ("5", exactly 5) or two separated by '-' (inclusive): an empty first value is the
// lowest 32-bit integer, an empty second the highest. More than one '-' or high < low fails.
bool ParseIntegerRange(const std::wstring& text, int32_t* low, int32_t* high);
// The same form with decimal numbers; an empty first value is 0, an empty second 1. The order of
// the bounds is left to the caller, which has its own message for it.
bool ParseFractionRange(const std::wstring& text, double* low, double* high);

class ClientValidityConditionExtender : public Layout::IValidityConditionExtender, public ZestCommon::UnknownImpl {
public:
    bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) override;
    bool STDMETHODCALLTYPE HandleValidityConditionTag(Layout::IXMLElement* element,
                                                      Layout::IValidityCondition** condition, BSTR* error) override;

    ZEST_INTERFACE_MAP_BEGIN(ClientValidityConditionExtender)
    ZEST_INTERFACE_ENTRY(Layout::IID_IValidityConditionExtender, Layout::IValidityConditionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Every condition's result is its test exclusive-or its inverse flag. Conditions about what a
// screen shows are false while no screen handler (or no content database) exists, whatever the
// flag.
class ValidityCondition : public Layout::IValidityCondition, public ZestCommon::UnknownImpl {
public:
    explicit ValidityCondition(bool inverse) : mInverse(inverse) {}

    bool STDMETHODCALLTYPE Evaluate() override;

    bool IsInverse() const { return mInverse; }

    ZEST_INTERFACE_MAP_BEGIN(ValidityCondition)
    ZEST_INTERFACE_ENTRY(Layout::IID_IValidityCondition, Layout::IValidityCondition)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

protected:
    virtual bool NeedsScreenContent() const { return false; }
    virtual bool Test() = 0;

private:
    bool mInverse;
};

class ValidIf_PropertyIs : public ValidityCondition {
public:
    enum Type { kString = 0, kBool = 1, kDouble = 2, kInt = 3 };

    ValidIf_PropertyIs(const std::wstring& name, Type type, const std::wstring& stringValue, double doubleValue,
                       int32_t intValue, bool boolValue, bool inverse)
        : ValidityCondition(inverse), mName(name), mType(type), mStringValue(stringValue),
          mDoubleValue(doubleValue), mIntValue(intValue), mBoolValue(boolValue)
    {
    }

protected:
    bool Test() override;

private:
    std::wstring mName;
    Type mType;
    std::wstring mStringValue;
    double mDoubleValue;
    int32_t mIntValue;
    bool mBoolValue;
};

class ValidIf_CurrentSessionMinutes : public ValidityCondition {
public:
    ValidIf_CurrentSessionMinutes(int32_t low, int32_t high, bool inverse)
        : ValidityCondition(inverse), mLow(low), mHigh(high)
    {
    }

protected:
    bool Test() override;

private:
    int32_t mLow;
    int32_t mHigh;
};

class ValidIf_ContentShownRange : public ValidityCondition {
public:
    ValidIf_ContentShownRange(const std::wstring& contentId, int32_t low, int32_t high, bool inverse)
        : ValidityCondition(inverse), mContentId(contentId), mLow(low), mHigh(high)
    {
    }

protected:
    bool NeedsScreenContent() const override { return true; }
    bool Test() override;

private:
    std::wstring mContentId;
    int32_t mLow;
    int32_t mHigh;
};

class ValidIf_ContentVariant : public ValidityCondition {
public:
    // `segments` is 1..65536, so that every segment holds at least one variant.
    ValidIf_ContentVariant(int32_t segments, uint16_t low, uint16_t high, bool inverse)
        : ValidityCondition(inverse), mSegments(segments), mLow(low), mHigh(high)
    {
    }

    uint16_t GetLow() const { return mLow; }
    uint16_t GetHigh() const { return mHigh; }

protected:
    bool NeedsScreenContent() const override { return true; }
    bool Test() override;

private:
    int32_t mSegments;
    uint16_t mLow;   // inclusive
    uint16_t mHigh;  // exclusive
};

class ValidIf_GameInstalled : public ValidityCondition {
public:
    ValidIf_GameInstalled(const std::wstring& product, bool inverse) : ValidityCondition(inverse), mProduct(product) {}

protected:
    bool Test() override;

private:
    std::wstring mProduct;
};

// Holds while the content was shown within the period before now; never shown does not hold.
class ValidIf_TimeSinceShown : public ValidityCondition {
public:
    ValidIf_TimeSinceShown(const std::wstring& contentId, uint32_t periodSeconds, bool inverse)
        : ValidityCondition(inverse), mContentId(contentId), mPeriod(periodSeconds)
    {
    }

protected:
    bool NeedsScreenContent() const override { return true; }
    bool Test() override;
    // The show time the period counts from (0xFFFFFFFF for a content never shown).
    virtual uint32_t ShownTime(const std::wstring& contentId) = 0;

private:
    std::wstring mContentId;
    uint32_t mPeriod;
};

class ValidIf_TimeSinceFirstShown : public ValidIf_TimeSinceShown {
public:
    using ValidIf_TimeSinceShown::ValidIf_TimeSinceShown;

protected:
    uint32_t ShownTime(const std::wstring& contentId) override;
};

class ValidIf_TimeSinceLastShown : public ValidIf_TimeSinceShown {
public:
    using ValidIf_TimeSinceShown::ValidIf_TimeSinceShown;

protected:
    uint32_t ShownTime(const std::wstring& contentId) override;
};
