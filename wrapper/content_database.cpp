#include "wrapper/content_database.h"

#include <windows.h>

bool ContentDatabase::Load(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        mError = L"Unable to open file " + std::wstring(path.begin(), path.end());
        mFailed = true;
        return false;
    }
    return true;
}
