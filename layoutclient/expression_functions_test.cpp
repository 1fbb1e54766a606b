// The layouts' expression functions over a real launcher object: names in any case, argument
// counts and their texts, result types, update states through the real driver and manager.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/expression_functions.h"
#include "layoutclient/game_data.h"
#include "layoutclient/layout_state_test_app.h"

using layouttest::LayoutStateApp;
using ZestCommon::BStrHolder;
using ZestCommon::BStrToWString;
using ZestCommon::InterfacePtr;

namespace {

// A one-dimensional array of VARIANTs, freed with it.
class Arguments {
public:
    // Each slot of a new VARIANT vector starts as VT_EMPTY, so Arguments(2) stands for two empty
    // arguments, which is enough for the tests that only look at the count.
    explicit Arguments(LONG count = 0) : mArray(SafeArrayCreateVector(VT_VARIANT, 0, count)) {}
    // Takes ownership of an array built elsewhere, which lets a test pass element types or lower
    // bounds that the other constructor cannot make.
    explicit Arguments(SAFEARRAY* array) : mArray(array) {}
    ~Arguments()
    {
        // Destroying a VARIANT array also clears its elements, so strings put into it need no
        // separate release.
        if (mArray)
            SafeArrayDestroy(mArray);
    }
    // Copying is off because two owners of one array would destroy it twice.
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // Builds an array with one string argument per text, in order. The object is allocated with
    // new and belongs to the caller; the tests keep it in a unique_ptr.
    static Arguments* Strings(const std::vector<std::wstring>& texts)
    {
        auto* args = new Arguments(static_cast<LONG>(texts.size()));
        for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
            VARIANT v;
            v.vt = VT_BSTR;
            // The explicit length keeps embedded NULs, so a text of L"a\0b" with size 3 arrives as
            // three code units and not one.
            v.bstrVal = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
            SafeArrayPutElement(args->mArray, &i, &v);
            // SafeArrayPutElement stored its own copy of the string, so the local one has to be
            // freed here or it would leak on each pass.
            VariantClear(&v);
        }
        return args;
    }
    SAFEARRAY* Get() const { return mArray; }

private:
    SAFEARRAY* mArray;
};

// Everything one Invoke gave back. The result starts as VT_EMPTY, so a function that writes
// nothing can be told from one that answers, and the destructor frees a returned string. Use a new
// Call for each Invoke, because an earlier result is not cleared first.
struct Call {
    bool ok = false;
    VARIANT result;
    std::wstring error;
    // Kept apart from `error`, because a null error and an empty error text would both read as an
    // empty string there.
    bool errorSet = false;

    Call() { VariantInit(&result); }
    ~Call() { VariantClear(&result); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The placeholder makes a comparison with an expected string fail readably when the result has
    // another type, instead of reading a union member that was not set.
    std::wstring Text() const { return result.vt == VT_BSTR ? BStrToWString(result.bstrVal) : L"<not a string>"; }
};

// Owns one callback object and passes calls to it in the shape an expression evaluator would use:
// BSTR name, argument array, result and error out-parameters.
class Functions {
public:
    Functions()
    {
        mCallback.Attach(new WrapperExpressionExtenderCallback());
        // A new callback has a count of zero, so this AddRef supplies the one reference that
        // mCallback gives up at its end.
        mCallback->AddRef();
    }
    void Invoke(const std::wstring& name, SAFEARRAY* args, Call* call)
    {
        // Must start as null: the callback sets it only on some failures, and the lines below read
        // it in any case.
        BSTR error = nullptr;
        call->ok = mCallback->Invoke(nullptr, BStrHolder(name), args, &call->result, &error);
        call->errorSet = error != nullptr;
        call->error = BStrToWString(error);
        // The error text belongs to the caller, so it is freed once it has been copied.
        // SysFreeString accepts null, which covers calls without a text.
        SysFreeString(error);
    }
    bool Has(const std::wstring& name) { return mCallback->HasFunction(nullptr, BStrHolder(name)); }

private:
    InterfacePtr<WrapperExpressionExtenderCallback> mCallback;
};

// Builds a record that has not been added to a manager yet. The tests here choose only the state
// and the details text.
AutoUpdate::UpdateInfo Update(AutoUpdate::UpdateState state, const wchar_t* details = L"")
{
    AutoUpdate::UpdateInfo info;
    info.mProdName = L"Game";
    info.mState = state;
    info.mVersionInfo.mDetails = details;
    return info;
}

}  // namespace

TEST(ExpressionFunctions, NamesInAnyCaseAndUnknownNames)
{
    LayoutStateApp app;
    Functions functions;
    // Both lookups, HasFunction and Invoke, have to ignore letter case. No update has been
    // presented, so the state read is the one for no current update.
    for (const wchar_t* name : {L"GetUpdateState", L"getupdatestate", L"GETUPDATESTATE", L"gEtUpDaTeStAtE"}) {
        SCOPED_TRACE(ZestCommon::ToNarrow(name));
        EXPECT_TRUE(functions.Has(name));
        Call call;
        functions.Invoke(name, nullptr, &call);
        EXPECT_TRUE(call.ok);
        EXPECT_EQ(call.Text(), L"DoesNotExist");
    }
    // Near misses: a prefix of a real name, a real name with a letter added, an empty name, and
    // one with spaces. A lookup that matched on prefixes or trimmed its input would be caught
    // here.
    for (const wchar_t* name : {L"GetUpdate", L"GetUpdateStates", L"", L"Get Update State", L"Play"}) {
        SCOPED_TRACE(ZestCommon::ToNarrow(name));
        EXPECT_FALSE(functions.Has(name));
        Call call;
        functions.Invoke(name, nullptr, &call);
        EXPECT_FALSE(call.ok);
        // An unknown name fails silently, which sets it apart from a known function called
        // wrongly: that one gives an error text.
        EXPECT_FALSE(call.errorSet);
        EXPECT_EQ(call.result.vt, VT_EMPTY);
    }

    auto* callback = new WrapperExpressionExtenderCallback();
    void* out = nullptr;
    // QueryInterface refuses while the count is still zero, so an object needs its first AddRef
    // before it is queried.
    EXPECT_EQ(callback->QueryInterface(Layout::IID_IExpressionExtenderCallback, &out), E_UNEXPECTED);
    callback->AddRef();
    ASSERT_EQ(callback->QueryInterface(Layout::IID_IExpressionExtenderCallback, &out), S_OK);
    EXPECT_EQ(out, static_cast<Layout::IExpressionExtenderCallback*>(callback));
    // Gives back the reference QueryInterface added. Without this the last Release below would
    // return 1 instead of 0 and the object would stay alive.
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(callback->QueryInterface(Layout::IID_IValidityCondition, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(callback->Release(), 0u);
}

TEST(ExpressionFunctions, ExactArgumentCountsFailWithTheirTextAnyCountsDoNot)
{
    LayoutStateApp app;
    // The content functions fail without any text when there is no screen handler, so a screen is
    // shown first to leave the argument count as the only thing wrong.
    app.ShowStandInScreen();
    Functions functions;
    const std::pair<const wchar_t*, const wchar_t*> exact[] = {
        {L"HasGameAlreadyRun", L"HasGameAlreadyRun()"},
        {L"GetProdName", L"getProdName()"},
        {L"GetOfferingID", L"getOfferingID()"},
        {L"GetInstallTag", L"getInstallTag()"},
        {L"GetInstallTagSuffix", L"getInstallTagSuffix()"},
        {L"GetUpdateState", L"getUpdateState()"},
        {L"GetUpdateDetails", L"getUpdateDetails()"},
        {L"GetUpdateDownloadProgress", L"getUpdateDownloadProgress()"},
        {L"GetUpdateInstallProgress", L"getUpdateInstallProgress()"},
        {L"IsInGameUI", L"isInGameUI()"},
        {L"GetContentVariant", L"getContentVariant()"},
        {L"GetContentInstanceID", L"getContentInstanceID()"},
        {L"GetContentDatabaseVersion", L"getContentDatabaseVersion()"},
        {L"GetOriginalContentDatabaseVersion", L"getOriginalContentDatabaseVersion()"},
        {L"GetGameData", L"getGameData()"},
    };
    // The elements stay VT_EMPTY. The functions without parameters must refuse them for their
    // number alone.
    Arguments one(1), two(2);
    for (const auto& function : exact) {
        SCOPED_TRACE(ZestCommon::ToNarrow(function.first));
        for (SAFEARRAY* args : {one.Get(), two.Get()}) {
            Call call;
            functions.Invoke(function.first, args, &call);
            EXPECT_FALSE(call.ok);
            EXPECT_EQ(call.error, std::wstring(L"Wrong number of arguments passed to ") + function.second);
        }
    }
    // The text names the function as the table has it, however the layout wrote it.
    Call lower;
    functions.Invoke(L"GETPRODNAME", one.Get(), &lower);
    EXPECT_EQ(lower.error, L"Wrong number of arguments passed to getProdName()");
    // The suffix in 0L matters: a plain 0 converts equally well to LONG and to a null SAFEARRAY
    // pointer, and the constructor call would be ambiguous.
    Arguments none(0L);
    // A null array and an array of length zero both count as no arguments. With two arguments the
    // function is refused as well, so exactly one is accepted.
    for (SAFEARRAY* args : {static_cast<SAFEARRAY*>(nullptr), none.Get(), two.Get()}) {
        Call call;
        functions.Invoke(L"GetDrmStringProperty", args, &call);
        EXPECT_FALSE(call.ok);
        EXPECT_EQ(call.error, L"Wrong number of arguments passed to getDrmStringProperty()");
    }

    // These functions do not check their argument count. Null, one and three arguments must all
    // succeed, and the result type must stay the same.
    const std::pair<const wchar_t*, VARTYPE> any[] = {
        {L"GetAvailableUpdatesCount", VT_INT},
        {L"GetAvailableUpdatesMask", VT_INT},
        {L"IsCheckingForUpdates", VT_BOOL},
        {L"IsUpdateModeSynchronous", VT_BOOL},
    };
    Arguments three(3);
    for (const auto& function : any) {
        SCOPED_TRACE(ZestCommon::ToNarrow(function.first));
        for (SAFEARRAY* args : {static_cast<SAFEARRAY*>(nullptr), one.Get(), three.Get()}) {
            Call call;
            functions.Invoke(function.first, args, &call);
            EXPECT_TRUE(call.ok);
            EXPECT_EQ(call.result.vt, function.second);
        }
    }
}

TEST(ExpressionFunctions, GetDrmStringPropertyReadsOneStringArgument)
{
    LayoutStateApp app;
    Functions functions;
    app.SetString(L"HelpURL", L"http://127.0.0.1/help");
    // The length argument is needed, since building the string from the literal alone would stop
    // at the NUL and store just "a".
    app.SetString(L"Split", std::wstring(L"a\0b", 3));

    std::unique_ptr<Arguments> args(Arguments::Strings({L"HelpURL"}));
    Call found;
    functions.Invoke(L"getdrmstringproperty", args->Get(), &found);
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(found.Text(), L"http://127.0.0.1/help");

    args.reset(Arguments::Strings({L"Split"}));
    Call embedded;
    functions.Invoke(L"GetDrmStringProperty", args->Get(), &embedded);
    ASSERT_TRUE(embedded.ok);
    // The length is read from the BSTR itself, because a result cut at the NUL would have length 1
    // here.
    EXPECT_EQ(SysStringLen(embedded.result.bstrVal), 3u);
    EXPECT_EQ(embedded.Text(), std::wstring(L"a\0b", 3));
    EXPECT_TRUE(app.boxes.empty());

    // The required form: a missing key shows its box and gives "".
    args.reset(Arguments::Strings({L"NoSuchKey"}));
    Call missing;
    functions.Invoke(L"GetDrmStringProperty", args->Get(), &missing);
    ASSERT_TRUE(missing.ok);
    EXPECT_EQ(missing.Text(), L"");
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0], L"Unable to find properties string 'NoSuchKey'");

    // A reference to a string is a string.
    Arguments byRef(1);
    // The by-reference VARIANT holds only the address of this variable, so both the variable and
    // its string must outlive the calls that use byRef. It is freed at the end of the test.
    BSTR referenced = SysAllocString(L"HelpURL");
    VARIANT v;
    v.vt = VT_BSTR | VT_BYREF;
    v.pbstrVal = &referenced;
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(byRef.Get(), &index, &v), S_OK);
    Call reference;
    functions.Invoke(L"GetDrmStringProperty", byRef.Get(), &reference);
    EXPECT_TRUE(reference.ok);
    EXPECT_EQ(reference.Text(), L"http://127.0.0.1/help");

    // Anything else is refused as parameter 1.
    const wchar_t kNotAString[] = L"Parameter 1 passed to GetDrmStringProperty must be a string";
    Arguments number(1);
    // `v` is reused without VariantClear: the by-reference value before it owned nothing, and an
    // integer owns nothing either.
    v.vt = VT_I4;
    v.lVal = 7;
    ASSERT_EQ(SafeArrayPutElement(number.Get(), &index, &v), S_OK);
    Call integer;
    functions.Invoke(L"GetDrmStringProperty", number.Get(), &integer);
    EXPECT_FALSE(integer.ok);
    EXPECT_EQ(integer.error, kNotAString);

    // The single element is left as VT_EMPTY, so the count is right and only the type check can
    // refuse the call.
    Arguments empty(1);
    Call nothing;
    functions.Invoke(L"GetDrmStringProperty", empty.Get(), &nothing);
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.error, kNotAString);

    // An array of strings has the string type in its low bits but is no string.
    Arguments arrayArgument(1);
    // The type is 0x2000 + 0x0008 = 0x2008. A check that masked off the flag bits would see 8,
    // which is VT_BSTR, and would take the array pointer for a string.
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_EQ(SafeArrayPutElement(arrayArgument.Get(), &index, &v), S_OK);
    // Storing the element copied the array, so the original is still the test's to destroy.
    SafeArrayDestroy(v.parray);
    Call array;
    functions.Invoke(L"GetDrmStringProperty", arrayArgument.Get(), &array);
    EXPECT_FALSE(array.ok);
    EXPECT_EQ(array.error, kNotAString);

    // Arrays that are not VARIANTs from index 0 cannot be read.
    Arguments strings(SafeArrayCreateVector(VT_BSTR, 0, 1));
    Call wrongKind;
    functions.Invoke(L"GetDrmStringProperty", strings.Get(), &wrongKind);
    EXPECT_FALSE(wrongKind.ok);
    EXPECT_EQ(wrongKind.error, L"Failed to get data from SAFEARRAY");
    // Right element type and count, but the lower bound is 1, so there is no element at index 0.
    Arguments fromOne(SafeArrayCreateVector(VT_VARIANT, 1, 1));
    Call offset;
    functions.Invoke(L"GetDrmStringProperty", fromOne.Get(), &offset);
    EXPECT_FALSE(offset.ok);
    EXPECT_EQ(offset.error, L"Failed to get data from SAFEARRAY");
    // Still the single box from the missing key: none of the refused calls got as far as a lookup
    // that reports to the player.
    EXPECT_EQ(app.boxes.size(), 1u);
    SysFreeString(referenced);
}

TEST(ExpressionFunctions, LauncherValuesAndTheirResultTypes)
{
    LayoutStateApp app;
    Functions functions;
    app.SetProdName(L"Amber Isles");
    app.SetOffering(L"offer-7");
    app.SetInstallTag(L"tag1");
    app.SetBool(L"UpdateModeIsSynchronous", true);
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"GetProdName", L"Amber Isles"},
        {L"GetOfferingID", L"offer-7"},
        {L"GetInstallTag", L"tag1"},
        {L"GetInstallTagSuffix", L""},
        {L"GetUpdateDetails", L""},
    };
    // Values that are empty, such as the suffix and the details without an update, must still come
    // back as VT_BSTR and not as VT_EMPTY.
    for (const auto& s : strings) {
        Call call;
        functions.Invoke(s.first, nullptr, &call);
        EXPECT_TRUE(call.ok) << ZestCommon::ToNarrow(s.first);
        EXPECT_EQ(call.result.vt, VT_BSTR);
        EXPECT_EQ(call.Text(), s.second) << ZestCommon::ToNarrow(s.first);
    }
    // Set only after the loop, which expects the suffix to be empty.
    app.SetInstallTagSuffix(L"-b");
    Call suffix;
    functions.Invoke(L"GetInstallTagSuffix", nullptr, &suffix);
    EXPECT_EQ(suffix.Text(), L"-b");

    // VT_BOOL holds 1 and 0, not VARIANT_TRUE.
    Call synchronous;
    functions.Invoke(L"IsUpdateModeSynchronous", nullptr, &synchronous);
    EXPECT_EQ(synchronous.result.vt, VT_BOOL);
    EXPECT_EQ(synchronous.result.boolVal, 1);
    // Changed between two calls on the same callback, which shows that the setting is read on each
    // call and not kept from the first.
    app.SetBool(L"UpdateModeIsSynchronous", false);
    Call asynchronous;
    functions.Invoke(L"IsUpdateModeSynchronous", nullptr, &asynchronous);
    EXPECT_EQ(asynchronous.result.boolVal, 0);
    Call checking;
    functions.Invoke(L"IsCheckingForUpdates", nullptr, &checking);
    EXPECT_EQ(checking.result.vt, VT_BOOL);
    EXPECT_EQ(checking.result.boolVal, 0);
    for (bool withFrame : {false, true}) {
        if (withFrame)
            app.ShowStandInScreen();
        Call inGame;
        functions.Invoke(L"IsInGameUI", nullptr, &inGame);
        EXPECT_TRUE(inGame.ok);
        EXPECT_EQ(inGame.result.vt, VT_BOOL);
        EXPECT_EQ(inGame.result.boolVal, 0);
    }
    Call progress;
    functions.Invoke(L"GetUpdateDownloadProgress", nullptr, &progress);
    EXPECT_EQ(progress.result.vt, VT_R8);
    EXPECT_EQ(progress.result.dblVal, 0.0);
    Call install;
    functions.Invoke(L"GetUpdateInstallProgress", nullptr, &install);
    EXPECT_EQ(install.result.vt, VT_R8);
    EXPECT_EQ(install.result.dblVal, 0.0);
    // None of the lookups above may have reported a missing property to the player.
    EXPECT_TRUE(app.boxes.empty());

    // The game-data text, each byte one code unit (read on either side of a minute's turn).
    const std::wstring before = ZestCommon::ToWide(BuildGameDataMessage());
    Call gameData;
    functions.Invoke(L"GetGameData", nullptr, &gameData);
    const std::wstring after = ZestCommon::ToWide(BuildGameDataMessage());
    ASSERT_TRUE(gameData.ok);
    EXPECT_EQ(gameData.result.vt, VT_BSTR);
    EXPECT_TRUE(gameData.Text() == before || gameData.Text() == after) << ZestCommon::ToNarrow(gameData.Text());
    EXPECT_EQ(gameData.Text().size(), 9u);
}

TEST(ExpressionFunctions, HasGameAlreadyRunOnlyForAGameStartedForPlay)
{
    LayoutStateApp app;
    Functions functions;
    // The result is launched and not prelaunched. For example {true, true} gives 0, because a game
    // that was only prelaunched does not count as run, and {false, true} gives 0 as well.
    const struct {
        bool launched, prelaunched;
        int value;
    } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}, {false, true, 0}};
    for (const auto& c : cases) {
        app.SetGameFlags(c.launched, c.prelaunched);
        Call call;
        functions.Invoke(L"hasgamealreadyrun", nullptr, &call);
        ASSERT_TRUE(call.ok);
        EXPECT_EQ(call.result.vt, VT_BOOL);
        EXPECT_EQ(call.result.boolVal, c.value) << c.launched << c.prelaunched;
    }
}

TEST(ExpressionFunctions, ContentFunctionsNeedAScreenHandler)
{
    testsupport::TempDir dir;
    LayoutStateApp app;
    Functions functions;
    // The content is loaded before the failing rounds, so those failures come from the missing
    // handler and not from missing content.
    app.LoadContent(dir, "3.25", 4321, {});
    const wchar_t* names[] = {L"GetContentVariant", L"GetContentInstanceID", L"GetContentDatabaseVersion",
                              L"GetOriginalContentDatabaseVersion"};
    // The first round has no frame at all, the second a frame without a handler. Both must fail
    // without an error text.
    for (bool frameOnly : {false, true}) {
        if (frameOnly)
            app.ShowFrameWithoutHandler();
        for (const wchar_t* name : names) {
            Call call;
            functions.Invoke(name, nullptr, &call);
            EXPECT_FALSE(call.ok) << ZestCommon::ToNarrow(name);
            EXPECT_FALSE(call.errorSet);
        }
    }
    app.ShowStandInScreen();
    Call variant, instance, version, original;
    functions.Invoke(L"GetContentVariant", nullptr, &variant);
    functions.Invoke(L"GetContentInstanceID", nullptr, &instance);
    functions.Invoke(L"GetContentDatabaseVersion", nullptr, &version);
    functions.Invoke(L"GetOriginalContentDatabaseVersion", nullptr, &original);
    ASSERT_TRUE(variant.ok && instance.ok && version.ok && original.ok);
    EXPECT_EQ(variant.result.vt, VT_INT);
    // The variant 4321 and the version 3.25 are the values given to LoadContent above.
    EXPECT_EQ(variant.result.intVal, 4321);
    EXPECT_EQ(instance.Text(), L"00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(version.Text(), L"3.25");
    EXPECT_EQ(original.Text(), L"1.5");
}

TEST(ExpressionFunctions, UpdateStateOfTheDriversCurrentUpdate)
{
    LayoutStateApp app;
    app.ShowStandInScreen();
    Functions functions;
    AutoUpdate::UpdateManager& manager = app.GetUpdateManager();
    AutoUpdate::UpdateDriver& driver = app.GetUpdateDriver();
    // Calls a function without arguments and returns its text by value, since the BSTR is freed
    // when the local Call ends.
    auto text = [&](const wchar_t* name) {
        Call call;
        functions.Invoke(name, nullptr, &call);
        EXPECT_TRUE(call.ok);
        return call.Text();
    };
    auto number = [&](const wchar_t* name) {
        Call call;
        functions.Invoke(name, nullptr, &call);
        EXPECT_TRUE(call.ok);
        EXPECT_EQ(call.result.vt, VT_INT);
        return call.result.intVal;
    };
    EXPECT_EQ(text(L"GetUpdateState"), L"DoesNotExist");
    EXPECT_EQ(number(L"GetAvailableUpdatesCount"), 0);
    EXPECT_EQ(number(L"GetAvailableUpdatesMask"), 0);

    // The driver presents an offer to the player: it becomes the current update.
    const int offered = manager.AddUpdate(Update(AutoUpdate::Available, L"Faster loading"));
    driver.PresentUpdate(offered);
    ASSERT_EQ(app.handler.calls, std::vector<std::string>{"available " + std::to_string(offered)});
    // The record was added as Available; presenting it moved the state on to AvailableAskedUser.
    EXPECT_EQ(text(L"GetUpdateState"), L"AvailableAskedUser");
    EXPECT_EQ(text(L"GetUpdateDetails"), L"Faster loading");

    const std::pair<int, const wchar_t*> names[] = {
        {0, L"Available"},          {1, L"AvailableAskedUser"},
        {2, L"Downloading"},        {3, L"DownloadCompleted"},
        {4, L"DownloadCompletedAskedUser"}, {5, L"Installing"},
        {6, L"InstallCompleted"},   {7, L"InstallFailed"},
        {8, L"UnknownError"},       {-1, L"UnknownError"},
    };
    // Points at the manager's own record, so writing mState changes what the functions read
    // without going through the driver.
    AutoUpdate::UpdateInfo* record = manager.FindUpdate(offered);
    // The states run from 0 to 7. The values 8 and -1 lie just outside on either side and must
    // give a name too, not read past a table.
    for (const auto& name : names) {
        record->mState = static_cast<AutoUpdate::UpdateState>(name.first);
        EXPECT_EQ(text(L"GetUpdateState"), name.second) << name.first;
    }
    record->mState = AutoUpdate::DownloadCompleted;
    Call progress;
    functions.Invoke(L"GetUpdateDownloadProgress", nullptr, &progress);
    EXPECT_EQ(progress.result.vt, VT_R8);
    // A finished download reports full progress from its state, as the test never reports any
    // downloaded amount.
    EXPECT_EQ(progress.result.dblVal, 1.0);

    // The walks over every record: pending ones are counted, every state sets its mask bit.
    record->mState = AutoUpdate::AvailableAskedUser;
    manager.AddUpdate(Update(AutoUpdate::DownloadCompletedAskedUser));
    manager.AddUpdate(Update(AutoUpdate::InstallFailed));
    manager.AddUpdate(Update(AutoUpdate::Downloading));
    EXPECT_EQ(number(L"GetAvailableUpdatesCount"), 2);
    // Four records in four states give four bits: 0x20 + 0x04 + 0x02 + 0x01 = 0x27. The bits do
    // not follow the enum numbers: shifting by states 1, 2, 4 and 7 would give 0x96.
    EXPECT_EQ(number(L"GetAvailableUpdatesMask"), 0x27);

    // Closing the dialog forgets the current update, which still exists.
    driver.OnUpdateDialogClosed();
    ASSERT_NE(manager.FindUpdate(offered), nullptr);
    EXPECT_EQ(text(L"GetUpdateState"), L"DoesNotExist");
    EXPECT_EQ(text(L"GetUpdateDetails"), L"");

    // A current update whose record has gone does not exist either.
    record->mState = AutoUpdate::Available;
    driver.PresentUpdate(offered);
    EXPECT_EQ(text(L"GetUpdateState"), L"AvailableAskedUser");
    // The dialog is not closed first, so the driver was never told to forget this update. The
    // functions must cope with an id that no longer leads to a record.
    ASSERT_TRUE(manager.RemoveUpdate(offered));
    EXPECT_EQ(text(L"GetUpdateState"), L"DoesNotExist");
    EXPECT_EQ(text(L"GetUpdateDetails"), L"");
}

// The progress the screen handler was last given; a handler of another kind has none.
TEST(ExpressionFunctions, InstallProgressComesFromTheScreenHandler)
{
    LayoutStateApp app;
    Functions functions;
    auto progress = [&]() {
        Call call;
        functions.Invoke(L"GetUpdateInstallProgress", nullptr, &call);
        EXPECT_TRUE(call.ok);
        EXPECT_EQ(call.result.vt, VT_R8);
        return call.result.dblVal;
    };
    EXPECT_EQ(progress(), 0.0);
    app.ShowStandInScreen();
    EXPECT_EQ(progress(), 0.0);

    auto* handler = new ClientUIHandler();
    // The handler starts with a count of zero. This reference keeps it alive until the screen has
    // taken its own.
    handler->AddRef();
    app.ShowHandler(handler);
    // From here the screen's reference keeps the handler alive, and the calls below through the
    // plain pointer depend on that. It must not be used after CloseScreen.
    handler->Release();
    EXPECT_EQ(progress(), 0.0);
    // 0.25 and 1.0 are exact in both float and double, so the widened result can be compared for
    // equality.
    handler->SetUpdateProgress(3, 0.25f);
    EXPECT_EQ(progress(), 0.25);
    handler->SetUpdateProgress(3, 1.0f);
    EXPECT_EQ(progress(), 1.0);
    app.CloseScreen();
    EXPECT_EQ(progress(), 0.0);
}
