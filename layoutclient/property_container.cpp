/*
 * Wraps the common property reader in the layout library's interface, converting BSTR names and
 * paths on the way in and strings on the way out. Loading fills the bag's four typed tables, and
 * each getter searches just its own.
 */
#include "layoutclient/property_container.h"

#include "common/string_util.h"

namespace {

// On a miss or a null pointer the caller's value is left untouched.
template <class Map, class Value>
bool Find(const Map& table, BSTR name, Value* value)
{
    if (!value)
        return false;
    auto found = table.find(ZestCommon::BStrToWString(name));
    if (found == table.end())
        return false;
    *value = found->second;
    return true;
}

}  // namespace

PropertyContainerImpl::~PropertyContainerImpl()
{
    SysFreeString(mErrorText);
}

bool PropertyContainerImpl::LoadFile(BSTR path)
{
    try {
        // Exceptions must not cross the interface, so they become a plain false.
        return mBag.ParseFile(ZestCommon::ToNarrow(ZestCommon::BStrToWString(path)));
    } catch (...) {
        return false;
    }
}

bool PropertyContainerImpl::LoadOpened(ZestCommon::XMLParser& parser)
{
    try {
        return mBag.ParseOpened(parser);
    } catch (...) {
        return false;
    }
}

bool PropertyContainerImpl::GetString(BSTR name, BSTR* value)
{
    std::wstring text;
    return value && Find(mBag.mStrings, name, &text) && ZestCommon::SetBStr(value, text);
}

bool PropertyContainerImpl::GetInt(BSTR name, int* value)
{
    return Find(mBag.mIntegers, name, value);
}

bool PropertyContainerImpl::GetBool(BSTR name, bool* value)
{
    return Find(mBag.mBooleans, name, value);
}

bool PropertyContainerImpl::GetDouble(BSTR name, double* value)
{
    return Find(mBag.mDoubles, name, value);
}

BSTR PropertyContainerImpl::GetErrorText()
{
    // The container keeps ownership of this string: callers must not free it, and the next call
    // replaces it.
    ZestCommon::SetBStr(&mErrorText, mBag.GetErrorText());
    return mErrorText;
}
