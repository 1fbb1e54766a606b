// What the pure files call beyond themselves, for the native build: the two file queries of the
// compiled-XML choice, and the decoders of the libraries it does not build (no pictures).
#include <sys/stat.h>

#include "common/file_util.h"
#include "common/string_util.h"
#include "framework/image_manager.h"

namespace ImageLib {

Image* LoadJPEG(const std::string&) { return nullptr; }
Image* LoadJPEG2000(const std::string&) { return nullptr; }

}  // namespace ImageLib

namespace ZestCommon {

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileExists(const std::wstring& path) { return FileExists(WStringToUTF8(path)); }

int64_t GetFileWriteTime(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? int64_t(info.st_mtime) : 0;
}

int64_t GetFileWriteTime(const std::wstring& path) { return GetFileWriteTime(WStringToUTF8(path)); }

}  // namespace ZestCommon
