// The merged configuration: loading the two property files, the built-in defaults and the
// typed getters.
#include <cstdio>

#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "common/signature.h"
#include "common/system_util.h"
#include "wrapper/wrapper_app.h"

namespace {

// The update and content servers are named by the configuration. Without one, the checks go
// to a reserved name that never resolves, so an unconfigured launcher stays off the network.
const wchar_t kDefaultUpdateSitePrefix[] = L"http://updates.unconfigured.invalid/";
const wchar_t kDefaultContentSitePrefix[] = L"http://content.unconfigured.invalid/";

// An existing key is left alone by emplace, so a value read from a file beats the default passed
// here.
template <typename Map, typename Value>
void InsertMissing(Map& map, const std::wstring& key, const Value& value)
{
    map.emplace(key, value);
}

}  // namespace

bool WrapperApp::VerifyPartnerPropertiesFile()
{
    return VerifySignedFile(mExeFolder + "properties\\partner.xml.sig2", mExeFolder + "properties\\partner.xml");
}

bool WrapperApp::VerifyMainPropertiesFile()
{
    // The file checked is the file loaded: Init makes the resolver's choice once for both.
    std::string path = mExeFolder + mMainPropertiesFile;
    return VerifySignedFile(path + ".sig", path);
}

// Parses into a local bag and merges only after the whole file has parsed, so a bad file leaves
// mProperties as it was. The signature is checked separately, by the two Verify methods. Each
// failure shows a message box and returns false.
bool WrapperApp::LoadPropertiesFile(const std::string& name)
{
    std::string path = mExeFolder + name;
    // The trial open tells a file that can't be opened from one that can't be parsed, so each gets
    // its own message.
    FILE* probe = fopen(path.c_str(), "rb");
    if (!probe) {
        MessageBox(nullptr, L"Unable to open '" + ZestCommon::ToWide(name) + L"'", L"FATAL ERROR", MB_ICONSTOP);
        return false;
    }
    fclose(probe);
    ZestCommon::PropertyBag bag;
    if (!bag.ParseFile(path)) {
        MessageBox(nullptr, L"'" + ZestCommon::ToWide(name) + L"' parsing error: " + bag.GetErrorText(),
                   L"FATAL ERROR", MB_ICONSTOP);
        return false;
    }
    // The first definition of a key wins.
    mProperties.mStrings.insert(bag.mStrings.begin(), bag.mStrings.end());
    // Each type has its own map, so first-wins holds per type: the same key may stand once as a
    // string and once as an integer.
    mProperties.mStringArrays.insert(bag.mStringArrays.begin(), bag.mStringArrays.end());
    mProperties.mBooleans.insert(bag.mBooleans.begin(), bag.mBooleans.end());
    mProperties.mIntegers.insert(bag.mIntegers.begin(), bag.mIntegers.end());
    mProperties.mDoubles.insert(bag.mDoubles.begin(), bag.mDoubles.end());
    return true;
}

// Must run after the property files are loaded. InsertMissing doesn't replace a key, so defaults
// put in first would shut out the values from the files. In the right order a file's Width of 800
// stays 800, and 640 applies only if no file gives one.
void WrapperApp::SetDefaultProperties()
{
    auto& s = mProperties.mStrings;
    InsertMissing(s, L"UpdateSitePrefix", std::wstring(kDefaultUpdateSitePrefix));
    InsertMissing(s, L"SystemVersion", std::wstring(L"1.0"));
    InsertMissing(s, L"SystemLanguage", std::wstring(L"en-us"));
    InsertMissing(s, L"ProdVersion", std::wstring(L"1.0"));
    InsertMissing(s, L"ProdLanguage", std::wstring(L"en-us"));
    InsertMissing(s, L"ContentUpdateSitePrefix", std::wstring(kDefaultContentSitePrefix));
    InsertMissing(s, L"PARENTAL_CONTROL_FAIL",
                  std::wstring(L"This program does not have access to run on this computer.  Please ask the "
                               L"administrator to set the parental controls before playing."));
    InsertMissing(s, L"PARENTAL_CONTROL_FAIL_TITLE", std::wstring(L"LOCKED"));
    // These keys are entered even with nothing to say, because GetStringProperty shows an error
    // box for a key that is absent altogether.
    InsertMissing(s, L"InstallTag", std::wstring());
    InsertMissing(s, L"GameDataFile", std::wstring());
    InsertMissing(s, L"PurchasedWindowCaption", std::wstring());
    InsertMissing(s, L"MetricsURL", std::wstring());
    auto& i = mProperties.mIntegers;
    InsertMissing(i, L"UpdateSuccessTimeOffset", 1209600);
    InsertMissing(i, L"UpdateFailedTimeOffset", 3600);
    InsertMissing(i, L"ContentUpdateSuccessTimeOffset", 1209600);
    InsertMissing(i, L"ContentUpdateFailedTimeOffset", 3600);
    InsertMissing(i, L"MonitorDelay", -1);
    InsertMissing(i, L"Height", 480);
    InsertMissing(i, L"Width", 640);
    InsertMissing(i, L"MetricsPostSizeThreshold", 8);
    InsertMissing(i, L"MetricsPostTimeThreshold", 30);
    auto& b = mProperties.mBooleans;
    InsertMissing(b, L"GameSupportsWideScreen", false);
    InsertMissing(b, L"HasHomeScreen", true);
    InsertMissing(b, L"VistaCompliant", false);
    InsertMissing(b, L"AlwaysShowOutro", true);
    InsertMissing(b, L"UpdateModeIsSynchronous", false);
}

// Copies the values into members, so later changes to mProperties don't reach them. InstallTag has
// a default, but Offering, ProdName and RegistryKey have none: if the files leave one out, a
// message box appears and the member ends up empty.
void WrapperApp::ReadCoreProperties()
{
    mOffering = GetStringProperty(L"Offering");
    mProdName = GetStringProperty(L"ProdName");
    mInstallTag = GetStringProperty(L"InstallTag");
    mRegistryKey = GetStringProperty(L"RegistryKey");
}

// Despite the box's title, a missing key doesn't end the program: the caller gets an empty string
// and carries on. Only the string map is searched, so a key stored as an integer counts as
// missing.
std::wstring WrapperApp::GetStringProperty(const std::wstring& key)
{
    auto found = mProperties.mStrings.find(key);
    if (found != mProperties.mStrings.end())
        return found->second;
    MessageBox(nullptr, L"Unable to find properties string '" + key + L"'", L"FATAL ERROR", MB_ICONSTOP);
    return std::wstring();
}

std::wstring WrapperApp::GetOptionalStringProperty(const std::wstring& key, const std::wstring& defaultValue)
{
    auto found = mProperties.mStrings.find(key);
    return found != mProperties.mStrings.end() ? found->second : defaultValue;
}

bool WrapperApp::GetBoolProperty(const std::wstring& key)
{
    auto found = mProperties.mBooleans.find(key);
    if (found != mProperties.mBooleans.end())
        return found->second;
    MessageBox(nullptr, L"Unable to find properties boolean '" + key + L"'", L"FATAL ERROR", MB_ICONSTOP);
    return false;
}

// A missing key and a stored false give the same answer, with no message box.
bool WrapperApp::GetOptionalBoolProperty(const std::wstring& key)
{
    auto found = mProperties.mBooleans.find(key);
    return found != mProperties.mBooleans.end() && found->second;
}

int32_t WrapperApp::GetIntProperty(const std::wstring& key)
{
    auto found = mProperties.mIntegers.find(key);
    if (found != mProperties.mIntegers.end())
        return found->second;
    MessageBox(nullptr, L"Unable to find properties integer '" + key + L"'", L"FATAL ERROR", MB_ICONSTOP);
    return 0;
}

int32_t WrapperApp::GetOptionalIntProperty(const std::wstring& key)
{
    auto found = mProperties.mIntegers.find(key);
    return found != mProperties.mIntegers.end() ? found->second : 0;
}

double WrapperApp::GetOptionalDoubleProperty(const std::wstring& key, double defaultValue)
{
    auto found = mProperties.mDoubles.find(key);
    return found != mProperties.mDoubles.end() ? found->second : defaultValue;
}

// SetDefaultProperties supplies false for this key, so no box appears once the defaults are in.
bool WrapperApp::IsVistaCompliant()
{
    return GetBoolProperty(L"VistaCompliant");
}

// Both tests must hold for the application data folder. The property is asked for only on Vista or
// later, so elsewhere the lookup and its possible message box are skipped.
std::string WrapperApp::GetGameFolder()
{
    if (ZestCommon::IsVistaOrLater() && IsVistaCompliant())
        return ZestCommon::GetAppDataDir();
    return mExeFolder;
}
