#pragma once
// A string table for the layout library over the common property file reader.
#include "common/com_support.h"
#include "common/property_bag.h"
#include "pallon/xml.h"

class PropertyContainerImpl : public Layout::IPropertyContainer, public ZestCommon::UnknownImpl {
public:
    PropertyContainerImpl() = default;
    ~PropertyContainerImpl() override;

    // No signature check and no choice of a compiled form: callers resolve and check first.
    bool STDMETHODCALLTYPE LoadFile(BSTR path) override;
    bool STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override;
    bool STDMETHODCALLTYPE GetInt(BSTR name, int* value) override;
    bool STDMETHODCALLTYPE GetBool(BSTR name, bool* value) override;
    bool STDMETHODCALLTYPE GetDouble(BSTR name, double* value) override;
    bool STDMETHODCALLTYPE HasFailed() override { return mBag.HasFailed(); }
    BSTR STDMETHODCALLTYPE GetErrorText() override;

    ZEST_INTERFACE_MAP_BEGIN(PropertyContainerImpl)
    ZEST_INTERFACE_ENTRY(Layout::IID_IPropertyContainer, Layout::IPropertyContainer)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    const ZestCommon::PropertyBag& GetBag() const { return mBag; }
    // LoadFile from a parser the caller opened (on the bytes its signature check read).
    bool LoadOpened(ZestCommon::XMLParser& parser);

private:
    ZestCommon::PropertyBag mBag;
    BSTR mErrorText = nullptr;
};
