#pragma once
// Whether another product of the maker is installed here, from what the maker's installers
// leave: machine-wide registry entries and the uninstaller in the product's folder.
#include <string>

// False for unknown products, missing keys and values of another type.
bool IsOtherGameInstalled(const std::wstring& productKey);
// The product's uninstaller below the maker's common install folder ('/' separated as the
// table has it), or "" for a product the table does not know.
std::string GetInstalledGameFolders(const std::wstring& productKey);
