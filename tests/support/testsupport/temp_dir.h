#pragma once
#include <string>

namespace testsupport {

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const
    {
#ifdef _WIN32
        return mPath + "\\" + name;
#else
        return mPath + "/" + name;  // the native sanitizer build
#endif
    }

private:
    std::string mPath;
};

bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string* bytes);
void RemoveTree(const std::string& path);
// Copies the folder with everything in it (`to` is created); false when anything failed.
bool CopyTree(const std::string& from, const std::string& to);

}  // namespace testsupport
