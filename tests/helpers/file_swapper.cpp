// A hostile second process for the update tests: for a bounded time it keeps moving the files of
// a folder whose names begin with a prefix out of the way and putting its own file in their
// place, and keeps trying to rename the folder itself.
//   file_swapper FOLDER PREFIX REPLACEMENT MILLISECONDS
// It writes "FOLDER\swapper.ready" once it runs and "FOLDER\swapper.swapped" after its first swap,
// and ends after MILLISECONDS.
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    std::string folder = argv[1], prefix = argv[2], replacement = argv[3];
    DWORD duration = strtoul(argv[4], nullptr, 10);
    HANDLE ready = CreateFileA((folder + "\\swapper.ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
    if (ready != INVALID_HANDLE_VALUE)
        CloseHandle(ready);
    int swaps = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < duration;) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*.exe").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string path = folder + "\\" + data.cFileName;
                std::string aside = path + ".aside";
                if (MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) &&
                    CopyFileA(replacement.c_str(), path.c_str(), FALSE) && ++swaps == 1) {
                    HANDLE swapped = CreateFileA((folder + "\\swapper.swapped").c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, 0, nullptr);
                    if (swapped != INVALID_HANDLE_VALUE)
                        CloseHandle(swapped);
                }
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        // The folder itself, put back at once, as an attacker swapping it for another would.
        if (MoveFileA(folder.c_str(), (folder + ".moved").c_str()))
            MoveFileA((folder + ".moved").c_str(), folder.c_str());
        Sleep(1);
    }
    return swaps > 0 ? 0 : 1;
}
