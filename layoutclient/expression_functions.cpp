/*
 * Answers function calls made in layout expressions with facts about the running application: its
 * properties, update state and progress, content database details and game data. The constructor
 * maps normalised names to handlers, and HasFunction and Invoke normalise the requested name the
 * same way before looking it up. A handler typically checks its argument count, fetches a value
 * and writes it to the result through one of the Set helpers. Returning false means there is no
 * result; an error text goes with it only in some cases. The handlers keep nothing between calls.
 */
#include "layoutclient/expression_functions.h"

#include "autoupdate/update_info.h"
#include "common/string_util.h"
#include "framework/framework_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/game_data.h"
#include "layoutclient/screen_content.h"
#include "wrapper/content_database.h"
#include "wrapper/wrapper_app.h"

namespace {

// Handlers use this pointer unchecked, so the application instance must exist before a layout
// calls any of them.
WrapperApp* App() { return WrapperApp::GetInstance(); }

// Functions of a fixed argument count fail on any other with their name as layouts know it.
bool HasArguments(SAFEARRAY* args, LONG expected, const wchar_t* name, BSTR* error)
{
    if (ZestCommon::GetSafeArrayCount(args, 1) == expected)
        return true;
    // The error pointer is optional: a null one loses the text, but the call still fails.
    if (error)
        ZestCommon::SetBStr(error, std::wstring(L"Wrong number of arguments passed to ") + name + L"()");
    return false;
}

bool SetString(VARIANT* result, const std::wstring& text)
{
    // Passing the length keeps embedded nulls and gives empty text a real, empty BSTR, so a null
    // return can only mean that the allocation failed.
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value)
        return false;
    // The type is set only once there is a string, so a failed allocation leaves the result
    // untouched. From here on, whoever clears the VARIANT frees the string.
    result->vt = VT_BSTR;
    result->bstrVal = value;
    return true;
}

// Layouts compare the value with 1, so not VARIANT_TRUE.
bool SetBool(VARIANT* result, bool value)
{
    result->vt = VT_BOOL;
    // VARIANT_TRUE is -1, which an expression comparing with 1 would find unequal.
    result->boolVal = value ? 1 : 0;
    return true;
}

// Cannot fail, but returns true like SetString, so that a handler can end with it behind an &&
// check.
bool SetInt(VARIANT* result, int value)
{
    result->vt = VT_INT;
    result->intVal = value;
    return true;
}

bool SetDouble(VARIANT* result, double value)
{
    result->vt = VT_R8;
    result->dblVal = value;
    return true;
}

bool HasGameAlreadyRun(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"HasGameAlreadyRun", error))
        return false;
    // A preview game started behind a screen has not been played.
    return SetBool(result, App()->IsGameLaunched() && !App()->IsGamePrelaunched());
}

// The first argument as text: a string, or a reference to one.
bool ReadStringArgument(SAFEARRAY* args, std::wstring* text, BSTR* error)
{
    // Element 0 is asked for directly; an array whose lower bound is not 0 fails the read and ends
    // in the error below.
    LONG index = 0;
    VARIANT argument;
    VariantInit(&argument);
    // The element is copied into a VARIANT, so the array must hold VARIANTs.
    VARTYPE type = VT_EMPTY;
    // The order matters: SafeArrayGetElement writes one whole element to the address it is given,
    // so type and size are checked before it may write into a single VARIANT.
    if (FAILED(SafeArrayGetVartype(args, &type)) || type != VT_VARIANT ||
        SafeArrayGetElemsize(args) != sizeof(VARIANT) || FAILED(SafeArrayGetElement(args, &index, &argument))) {
        if (error)
            ZestCommon::SetBStr(error, L"Failed to get data from SAFEARRAY");
        return false;
    }
    // An array of strings also has the string type in its low bits; only a string or a
    // reference to one is read as a string.
    bool isString = false;
    if (argument.vt == VT_BSTR) {
        *text = ZestCommon::BStrToWString(argument.bstrVal);
        isString = true;
    } else if (argument.vt == (VT_BSTR | VT_BYREF) && argument.pbstrVal) {
        *text = ZestCommon::BStrToWString(*argument.pbstrVal);
        isString = true;
    }
    // SafeArrayGetElement made a copy with its own string, which has to be freed here, after the
    // text was taken from it. For a reference, clearing leaves the string it points to alone.
    VariantClear(&argument);
    if (!isString && error)
        ZestCommon::SetBStr(error, ZestCommon::Format(L"Parameter %d passed to GetDrmStringProperty must be a string", 1));
    return isString;
}

bool GetDrmStringProperty(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    // This check also ensures that there is an argument for ReadStringArgument to fetch.
    if (!HasArguments(args, 1, L"getDrmStringProperty", error))
        return false;
    std::wstring key;
    if (!ReadStringArgument(args, &key, error))
        return false;
    return SetString(result, App()->GetStringProperty(key));
}

bool GetProdName(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getProdName", error) && SetString(result, App()->GetProdName());
}

bool GetOfferingID(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getOfferingID", error) && SetString(result, App()->GetOffering());
}

bool GetInstallTag(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getInstallTag", error) && SetString(result, App()->GetInstallTag());
}

bool GetInstallTagSuffix(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getInstallTagSuffix", error) && SetString(result, App()->GetInstallTagSuffix());
}

bool GetUpdateState(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getUpdateState", error))
        return false;
    AutoUpdate::UpdateState state;
    // Having no current update is an answer, not a failure: the expression gets the text
    // "DoesNotExist". The state variable has no initial value and is read only when the call
    // succeeds.
    if (!App()->GetUpdateDriver().GetCurrentUpdateState(&state))
        return SetString(result, L"DoesNotExist");
    return SetString(result, AutoUpdate::UpdateStateName(state));
}

bool GetUpdateDetails(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getUpdateDetails", error) &&
           SetString(result, App()->GetUpdateDriver().GetCurrentUpdateDetails());
}

bool GetUpdateDownloadProgress(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"getUpdateDownloadProgress", error) &&
           SetDouble(result, App()->GetUpdateDriver().GetCurrentDownloadProgress());
}

bool GetUpdateInstallProgress(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getUpdateInstallProgress", error))
        return false;
    ScreenFrameWindow* frame = App()->GetScreenFrame();
    // The handler is null when there is no screen frame, or when the frame's handler is of another
    // type. Both give a progress of 0.0 instead of failing the expression.
    ClientUIHandler* handler = frame ? dynamic_cast<ClientUIHandler*>(frame->GetHandler()) : nullptr;
    return SetDouble(result, handler ? handler->GetUpdateProgress() : 0.0);
}

// This function and the next three ignore their arguments, so calling them with extra ones still
// succeeds.
bool GetAvailableUpdatesCount(void*, BSTR, SAFEARRAY*, VARIANT* result, BSTR*)
{
    ZestCommon::InterfacePtr<AutoUpdate::PendingUpdatesCallback> walk(new AutoUpdate::PendingUpdatesCallback());
    // The smart pointer gives back one reference when it goes out of scope; this is that
    // reference. The walk must finish before the ids are counted, as the callback gathers them
    // along the way.
    walk->AddRef();
    App()->GetUpdateManager().ForEachUpdate(walk.Get());
    return SetInt(result, static_cast<int>(walk->GetUpdateIds().size()));
}

bool GetAvailableUpdatesMask(void*, BSTR, SAFEARRAY*, VARIANT* result, BSTR*)
{
    ZestCommon::InterfacePtr<AutoUpdate::GetAvailableUpdatesMaskCallback> walk(
        new AutoUpdate::GetAvailableUpdatesMaskCallback());
    walk->AddRef();
    // The same kind of walk as for the count, with the mask read from the callback only after it
    // has ended.
    App()->GetUpdateManager().ForEachUpdate(walk.Get());
    return SetInt(result, walk->GetMask());
}

bool IsCheckingForUpdates(void*, BSTR, SAFEARRAY*, VARIANT* result, BSTR*)
{
    return SetBool(result, App()->GetUpdateManager().IsCheckingForUpdates());
}

bool IsUpdateModeSynchronous(void*, BSTR, SAFEARRAY*, VARIANT* result, BSTR*)
{
    return SetBool(result, App()->GetBoolProperty(L"UpdateModeIsSynchronous"));
}

bool IsInGameUI(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    return HasArguments(args, 0, L"isInGameUI", error) && SetBool(result, App()->IsInGameUI());
}

bool GetContentVariant(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getContentVariant", error))
        return false;
    ContentDatabase* database = GetScreenContentDatabase();
    // Without a content database the call fails and sets no error text; this holds for the three
    // functions below as well. A layout that may run without one should not depend on their
    // values.
    return database && SetInt(result, database->GetMetadata().Variant);
}

bool GetContentInstanceID(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getContentInstanceID", error))
        return false;
    ContentDatabase* database = GetScreenContentDatabase();
    return database && SetString(result, database->GetMetadata().GetInstanceID());
}

bool GetContentDatabaseVersion(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getContentDatabaseVersion", error))
        return false;
    ContentDatabase* database = GetScreenContentDatabase();
    return database && SetString(result, database->GetVersion());
}

bool GetOriginalContentDatabaseVersion(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    if (!HasArguments(args, 0, L"getOriginalContentDatabaseVersion", error))
        return false;
    ContentDatabase* database = GetScreenContentDatabase();
    return database && SetString(result, database->GetMetadata().GetOriginalDB());
}

bool GetGameData(void*, BSTR, SAFEARRAY* args, VARIANT* result, BSTR* error)
{
    // The message is built as a narrow string and widened here, since a BSTR holds wide
    // characters.
    return HasArguments(args, 0, L"getGameData", error) &&
           SetString(result, ZestCommon::StringToWString(BuildGameDataMessage()));
}

}  // namespace

WrapperExpressionExtenderCallback::WrapperExpressionExtenderCallback()
{
    // To add a function, write a handler with the same signature and give it a row here. The
    // spelling in this table need not match the one in the handler's error text, because lookups
    // ignore case.
    const std::pair<const wchar_t*, Handler> functions[] = {
        {L"HasGameAlreadyRun", HasGameAlreadyRun},
        {L"GetDrmStringProperty", GetDrmStringProperty},
        {L"GetProdName", GetProdName},
        {L"GetOfferingID", GetOfferingID},
        {L"GetInstallTag", GetInstallTag},
        {L"GetInstallTagSuffix", GetInstallTagSuffix},
        {L"GetUpdateState", GetUpdateState},
        {L"GetUpdateDetails", GetUpdateDetails},
        {L"GetUpdateDownloadProgress", GetUpdateDownloadProgress},
        {L"GetUpdateInstallProgress", GetUpdateInstallProgress},
        {L"GetAvailableUpdatesCount", GetAvailableUpdatesCount},
        {L"GetAvailableUpdatesMask", GetAvailableUpdatesMask},
        {L"IsCheckingForUpdates", IsCheckingForUpdates},
        {L"IsUpdateModeSynchronous", IsUpdateModeSynchronous},
        {L"IsInGameUI", IsInGameUI},
        {L"GetContentVariant", GetContentVariant},
        {L"GetContentInstanceID", GetContentInstanceID},
        {L"GetContentDatabaseVersion", GetContentDatabaseVersion},
        {L"GetOriginalContentDatabaseVersion", GetOriginalContentDatabaseVersion},
        {L"GetGameData", GetGameData},
    };
    // Assignment through [] means that two rows differing only in case would share one key, and
    // the later row would win without notice.
    for (const auto& function : functions)
        mFunctions[NormaliseName(function.first)] = function.second;
}

// Keys and lookups must both pass through here: "GetProdName" and "getProdName" meet as
// "GETPRODNAME". A name stored in any other way could not be found.
std::wstring WrapperExpressionExtenderCallback::NormaliseName(const std::wstring& name)
{
    return Zest::ToUpper(name);
}

bool STDMETHODCALLTYPE WrapperExpressionExtenderCallback::HasFunction(void*, BSTR name)
{
    try {
        return mFunctions.count(NormaliseName(ZestCommon::BStrToWString(name))) != 0;
    } catch (...) {
        // A failure while building the key, such as running out of memory, reads as an unknown
        // function, so no exception reaches the library.
        return false;
    }
}

bool STDMETHODCALLTYPE WrapperExpressionExtenderCallback::Invoke(void* context, BSTR name, SAFEARRAY* args,
                                                                 VARIANT* result, BSTR* error)
{
    try {
        auto function = mFunctions.find(NormaliseName(ZestCommon::BStrToWString(name)));
        // The Set helpers write through the result without checking it, so a null one is turned
        // away before any handler runs. An unknown name fails the same way, with no error text.
        if (function == mFunctions.end() || !result)
            return false;
        // Context and name are part of the handler signature, but the handlers in the table leave
        // both unused.
        return function->second(context, name, args, result, error);
    } catch (...) {
        // A result half set is cleared by the caller; no exception crosses into the library.
        return false;
    }
}
