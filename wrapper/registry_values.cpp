/*
 * Turns a value path into a key and a value name, then reads or writes that value for the current
 * user. The raw read and write get their key from CurrentKeyPath, which asks the WrapperApp
 * instance for its RegistryKey, so an application object must exist before the first access.
 * Nothing is cached: each call opens and closes the key itself. The DWORD and string functions sit
 * on top of the raw pair and check type and size when reading.
 */
#include "wrapper/registry_values.h"

#include <vector>

#include "common/string_util.h"
#include "wrapper/wrapper_app.h"

const char kRegNextUpdateCheck[] = "NextUpdateCheck";
const char kRegNextContentCheck[] = "NextContentCheck";
const char kRegLastGameHWND[] = "LastGameHWND";
const char kRegLastGameExecuted[] = "LastGameExecuted";
const char kRegLastGamePID[] = "LastGamePID";

namespace {

const DWORD kStringBufferSize = 4096;

std::string CurrentKeyPath(const std::string& valuePath, std::string* valueName)
{
    return RegistryKeyPath(WrapperApp::GetInstance()->GetRegistryKey(), valuePath, valueName);
}

}  // namespace

// For "Tarvel Games\Demo\" and "Test3D\Warning" the key loses its last backslash, the separator is
// found at index 6, the name becomes "Warning" and the result is "SOFTWARE\Tarvel
// Games\Demo\Test3D". The name is set even when the result is empty.
std::string RegistryKeyPath(const std::wstring& registryKey, const std::string& valuePath, std::string* valueName)
{
    std::string key = ZestCommon::ToNarrow(registryKey);
    // A key made of backslashes alone ends up empty here and counts as no key.
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    size_t separator = valuePath.rfind('\\');
    *valueName = separator == std::string::npos ? valuePath : valuePath.substr(separator + 1);
    if (key.empty())
        return std::string();
    std::string path = "SOFTWARE\\" + key;
    if (separator != std::string::npos)
        path += "\\" + valuePath.substr(0, separator);
    return path;
}

bool WriteRegistryValue(const std::string& valuePath, DWORD type, const void* data, DWORD size)
{
    std::string name;
    std::string keyPath = CurrentKeyPath(valuePath, &name);
    if (keyPath.empty())
        return false;
    HKEY key = nullptr;
    // An existing key is opened with write access only. Creation is tried after any failure to
    // open, and also makes the missing keys along the path.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
        // An array and not a literal, because the API takes the class name as a non-const pointer.
        char keyClass[] = "Key";
        if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, keyClass, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
    }
    LONG result = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// On entry *size must hold the capacity of data. The type is reported, not checked, which is left
// to the caller.
bool ReadRegistryValue(void* data, DWORD* size, const std::string& valuePath, DWORD* type)
{
    std::string name;
    std::string keyPath = CurrentKeyPath(valuePath, &name);
    if (keyPath.empty())
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, type, static_cast<BYTE*>(data), size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool ReadRegistryDword(const std::string& valuePath, DWORD* value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = REG_NONE;
    // The query alone would accept a 2-byte value or a 4-byte binary one, hence both checks.
    // *value is untouched unless all of them pass.
    if (!ReadRegistryValue(&data, &size, valuePath, &type) || type != REG_DWORD || size != sizeof(data))
        return false;
    *value = data;
    return true;
}

bool ReadRegistryString(const std::string& valuePath, std::string* value)
{
    std::vector<char> buffer(kStringBufferSize, '\0');
    // One byte is held back for the zero added below, since a stored string may lack its own.
    DWORD size = kStringBufferSize - 1;
    DWORD type = REG_NONE;
    if (!ReadRegistryValue(buffer.data(), &size, valuePath, &type) || type != REG_SZ)
        return false;
    // size is at most 4095 here, so the index stays inside the 4096 bytes. The text then ends at
    // the first zero, stored or added.
    buffer[size] = '\0';
    *value = buffer.data();
    return true;
}

bool WriteRegistryDword(const std::string& valuePath, DWORD value)
{
    return WriteRegistryValue(valuePath, REG_DWORD, &value, sizeof(value));
}

bool WriteRegistryString(const std::string& valuePath, const std::string& value)
{
    return WriteRegistryValue(valuePath, REG_SZ, value.data(), static_cast<DWORD>(value.size()));
}
