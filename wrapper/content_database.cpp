#include "wrapper/content_database.h"

#include <windows.h>

#include "common/xml_parser.h"

bool ContentDatabase::Load(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        mError = L"Unable to open file " + std::wstring(path.begin(), path.end());
        mFailed = true;
        return false;
    }
    // Until the contents are read, only the root's version is taken (the metrics and the
    // metadata need it); a file without one loads with an empty version.
    ZestCommon::XMLParser parser;
    ZestCommon::XMLElement item;
    if (parser.OpenFile(path)) {
        while (parser.NextElement(item)) {
            if (item.mType != ZestCommon::XMLElement::TYPE_START)
                continue;
            const std::wstring* version = item.FindAttribute(L"version");
            if (item.mValue == L"ContentDatabase" && version)
                mVersion = *version;
            break;
        }
    }
    return true;
}
