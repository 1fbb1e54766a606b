#pragma once
// The launcher's per-user values under HKEY_CURRENT_USER\SOFTWARE\<RegistryKey>, and the values
// the game writes there for the launcher to read.
//
// A value path is "Name" or "Subkey\Name": the part after the last backslash names the value,
// the part before it (when there is one) a subkey of the product's key.
//
// | value              | type       | width                                   |
// |--------------------|------------|-----------------------------------------|
// | NextUpdateCheck    | REG_DWORD  | 4 bytes, seconds of the system clock    |
// | NextContentCheck   | REG_DWORD  | 4 bytes, seconds of the system clock    |
// | LastGameHWND       | REG_BINARY | 4 bytes, the game window handle's value |
// | LastGameExecuted   | REG_SZ     | game executable's file name, no zero    |
// | LastGamePID        | REG_DWORD  | 4 bytes, the game's process id          |
// | CustomCursors      | REG_DWORD  | 4 bytes (written by the game)           |
// | ScreenMode         | REG_DWORD  | 4 bytes (written by the game)           |
// | Test3D\FailureReason, Test3D\Warning | REG_SZ | at most 4095 bytes (game)  |
// | GameData           | any        | at most 1024 bytes (written by the game)|
#include <windows.h>

#include <string>

extern const char kRegNextUpdateCheck[];
extern const char kRegNextContentCheck[];
extern const char kRegLastGameHWND[];
extern const char kRegLastGameExecuted[];
extern const char kRegLastGamePID[];

// The key path below HKEY_CURRENT_USER for a value path and RegistryKey: "SOFTWARE\<key>" with
// any trailing backslash of the key dropped, then "\<subkey>" when the path has one. The value
// name goes to *valueName. Empty when the RegistryKey is empty.
std::string RegistryKeyPath(const std::wstring& registryKey, const std::string& valuePath, std::string* valueName);

// Both use the application object's RegistryKey; false without one.
// Creates the key when it is missing.
bool WriteRegistryValue(const std::string& valuePath, DWORD type, const void* data, DWORD size);
// On success *size holds the bytes read and *type the value's type. A value larger than *size
// fails the read. Never creates the key.
bool ReadRegistryValue(void* data, DWORD* size, const std::string& valuePath, DWORD* type);

// True only for a REG_DWORD of exactly 4 bytes (a shorter value is not half-read).
bool ReadRegistryDword(const std::string& valuePath, DWORD* value);
// True only for a REG_SZ of at most 4095 bytes; stored with or without a terminating zero, the
// text reads the same.
bool ReadRegistryString(const std::string& valuePath, std::string* value);
bool WriteRegistryDword(const std::string& valuePath, DWORD value);
// Written without a terminating zero.
bool WriteRegistryString(const std::string& valuePath, const std::string& value);
