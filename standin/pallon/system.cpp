/*
 * Holds the services a layout needs, makes managers and condition containers that are given this
 * system, and tells the library's own objects from a client's. SystemImpl keeps the client, device
 * and loaders it is handed; ManagerOf and OwnComponent recover an implementation class from an
 * interface pointer by asking for a private interface id. Current gives the newest system, so
 * systems are expected to be destroyed in reverse order of creation.
 */
#include <new>

#include "common/string_util.h"
#include "standin/pallon/pallon_impl.h"

namespace Pallon {

namespace {
SystemImpl* gCurrent = nullptr;
}

std::wstring ToW(BSTR b)
{
    return ZestCommon::BStrToWString(b);
}

BSTR NewBStr(const std::wstring& text)
{
    // The length is passed explicitly, so zero characters inside the text survive. Failure throws,
    // so callers need no null check.
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b)
        throw std::bad_alloc();
    return b;
}

std::wstring WhereText(const std::wstring& file, int line, const std::wstring& text)
{
    return L"File '" + file + L"' line " + std::to_wstring(line) + L": " + text;
}

// An object that does not answer IID_PallonManager gives null. The static_cast relies on
// ManagerImpl being the only class that answers it.
ManagerImpl* ManagerOf(Layout::ILayoutComponentManager* manager)
{
    if (!manager)
        return nullptr;
    Layout::ILayoutComponentManager* own = nullptr;
    if (FAILED(manager->QueryInterface(IID_PallonManager, reinterpret_cast<void**>(&own))) || !own)
        return nullptr;
    own->Release();  // the caller's reference keeps it alive
    return static_cast<ManagerImpl*>(own);
}

ManagerImpl* ManagerOfScope(Layout::ILayoutComponent* scope)
{
    return scope ? ManagerOf(scope->GetManager()) : nullptr;
}

ComponentImpl* OwnComponent(Layout::ILayoutComponent* component)
{
    if (!component)
        return nullptr;
    Layout::ILayoutComponent* own = nullptr;
    if (FAILED(component->QueryInterface(IID_PallonComponent, reinterpret_cast<void**>(&own))) || !own)
        return nullptr;
    own->Release();
    return static_cast<ComponentImpl*>(own);
}

SystemImpl::SystemImpl() : mPreviousCurrent(gCurrent)
{
    gCurrent = this;
}

SystemImpl::~SystemImpl()
{
    // With systems A then B, destroying B makes A current again. Destroying one that is not
    // current leaves gCurrent alone.
    if (gCurrent == this)
        gCurrent = mPreviousCurrent;
}

SystemImpl* SystemImpl::Current()
{
    return gCurrent;
}

void SystemImpl::SetImageLoader(Layout::Graphics::IImageLoader* loader)
{
    mImageLoader.Set(loader);
}

void SystemImpl::SetFontLoader(Layout::Graphics::IFontLoader* loader)
{
    mFontLoader = loader;
}

void SystemImpl::SetDevice(Layout::Graphics::IDevice* device)
{
    mDevice.Set(device);
}

void SystemImpl::SetClient(Layout::IClient* client)
{
    mClient.Set(client);
}

void SystemImpl::AddExpressionExtenderCallback(int reserved, Layout::IExpressionExtenderCallback* callback)
{
    if (reserved != 0 || !callback)
        return;
    try {
        InterfacePtr<Layout::IExpressionExtenderCallback> held;
        held.Set(callback);
        mFunctions.push_back(std::move(held));
    } catch (...) {
    }
}

void SystemImpl::AddValidityConditionExtender(int reserved, Layout::IValidityConditionExtender* extender)
{
    if (reserved != 0 || !extender)
        return;
    try {
        InterfacePtr<Layout::IValidityConditionExtender> held;
        held.Set(extender);
        mConditionExtenders.push_back(std::move(held));
    } catch (...) {
    }
}

bool SystemImpl::CreateComponentManager(Layout::ILayoutComponentManager** manager)
{
    if (!manager)
        return false;
    *manager = nullptr;
    try {
        ManagerImpl* made = new ManagerImpl(this);
        // This reference belongs to the caller, who has to release it.
        made->AddRef();
        *manager = made;
        return true;
    } catch (...) {
        return false;
    }
}

bool SystemImpl::CreateValidityConditionContainer(Layout::IValidityConditionContainer** container)
{
    if (!container)
        return false;
    *container = nullptr;
    try {
        ConditionContainerImpl* made = new ConditionContainerImpl(this);
        made->AddRef();
        *container = made;
        return true;
    } catch (...) {
        return false;
    }
}

// Without a client the text is dropped, and a failure to log is swallowed so that it cannot stop
// the work being logged.
void SystemImpl::Log(const std::wstring& text)
{
    if (!mClient)
        return;
    try {
        ZestCommon::BStrHolder line(text);
        mClient->Log(line);
    } catch (...) {
    }
}

}  // namespace Pallon
