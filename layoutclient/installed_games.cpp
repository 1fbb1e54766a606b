/*
 * Decides from the registry and the disk whether another product is installed.
 * IsOtherGameInstalled opens the product's key and takes a folder from it: the product's own
 * folder if that value can be read, otherwise the common install folder joined with the product's
 * row in the table. Either way the uninstaller has to exist at the resulting path, so registry
 * entries that outlive their files do not count. The constant table, built on first use, is the
 * only state kept between calls.
 */
#include "layoutclient/installed_games.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "common/file_util.h"
#include "common/string_util.h"

namespace {

const char kUninstaller[] = "TavUninstall.exe";

// Compares upper-case forms, so "amberislesdeluxe" finds the row "AmberIslesDeluxe". Registry key
// names ignore case too, which keeps both lookups agreeing on the product. Rows differing only in
// case would be one key, and the map would keep the first.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return ZestCommon::ToUpper(a) < ZestCommon::ToUpper(b);
    }
};

// The maker's other products: registry key -> folder below the common install folder.
const std::map<std::wstring, std::string, NoCaseLess>& ProductFolders()
{
    static const std::map<std::wstring, std::string, NoCaseLess> table = {
        {L"AmberIsles", "Amber Isles"},
        {L"AmberIslesDeluxe", "Amber Isles/Deluxe"},
        {L"BrambleBakery", "Bramble Bakery"},
        {L"BrambleBakery2", "Bramble Bakery/Second Helping"},
        {L"CanalCruise", "Canal Cruise"},
        {L"CinderCourt", "Cinder Court"},
        {L"CloudAtlasPuzzles", "Cloud Atlas Puzzles"},
        {L"CopperCanyon", "Copper Canyon"},
        {L"CrystalCaverns", "Crystal Caverns"},
        {L"DuneRunner", "Dune Runner"},
        {L"EmberForge", "Ember Forge"},
        {L"FableFarm", "Fable Farm"},
        {L"FableFarmHarvest", "Fable Farm/Harvest Time"},
        {L"FernHollow", "Fern Hollow"},
        {L"GlassHarbor", "Glass Harbor"},
        {L"GrottoGems", "Grotto Gems"},
        {L"HarborLights", "Harbor Lights"},
        {L"HiveMind", "Hive Mind"},
        {L"IvoryTower", "Ivory Tower"},
        {L"JadeGarden", "Jade Garden"},
        {L"JunctionJam", "Junction Jam"},
        {L"KiteFestival", "Kite Festival"},
        {L"LanternLane", "Lantern Lane"},
        {L"LunarLagoon", "Lunar Lagoon"},
        {L"MapleManor", "Maple Manor"},
        {L"MarbleMaze", "Marble Maze"},
        {L"MeadowMatch", "Meadow Match"},
        {L"MoonlitGardens", "Moonlit Gardens"},
        {L"NectarNook", "Nectar Nook"},
        {L"OrchardOdyssey", "Orchard Odyssey"},
        {L"PebblePath", "Pebble Path"},
        {L"PepperPalace", "Pepper Palace"},
        {L"QuillQuest", "Quill Quest"},
        {L"RiverRafting", "River Rafting"},
        {L"SaffronSands", "Saffron Sands"},
        {L"SilverSprings", "Silver Springs"},
        {L"SparrowSquare", "Sparrow Square"},
        {L"ThistleTown", "Thistle Town"},
        {L"TideTurner", "Tide Turner"},
        {L"TopazTemple", "Topaz Temple"},
        {L"UmberWoods", "Umber Woods"},
        {L"VelvetValley", "Velvet Valley"},
        {L"WillowWharf", "Willow Wharf"},
        {L"ZephyrZone", "Zephyr Zone"},
    };
    return table;
}

// A string value that fits the reader's buffer, terminated.
bool ReadString(HKEY key, const char* name, std::string* value)
{
    // 261 bytes as the installers write them, and room for a terminator they may leave out.
    char buffer[262];
    DWORD type = 0;
    DWORD size = sizeof buffer - 1;
    // A value above 261 bytes makes the query fail with ERROR_MORE_DATA, so it is refused instead
    // of cut short, and *value stays as it was.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // The registry does not guarantee a terminator. "C:\G" stored without one gives size 4 and the
    // zero goes to buffer[4]; 261 unterminated bytes put it in buffer[261], the last element.
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = 0;
    *value = buffer;
    return true;
}

// "X:\..." or "\\server\...": a folder that does not depend on the current one.
bool IsAbsoluteFolder(const std::string& path)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:Game" fails on its third character, as it depends on the drive's current folder. The cast
    // keeps isalpha defined for bytes above 127.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2]))
        return true;
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace

std::string GetInstalledGameFolders(const std::wstring& productKey)
{
    const auto& table = ProductFolders();
    auto found = table.find(productKey);
    if (found == table.end())
        return std::string();
    return ZestCommon::ResolveRelativePath(kUninstaller, found->second);
}

bool IsOtherGameInstalled(const std::wstring& productKey)
{
    const std::string path = "SOFTWARE\\Tarvel\\" + ZestCommon::ToNarrow(productKey);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool installed = false;
    std::string folder;
    // A readable own folder settles the answer, even an empty one; InstallPath is consulted only
    // when this read fails.
    if (ReadString(key, "FullInstallPath", &folder)) {
        // An empty or relative value would be looked up in the launcher's own folder.
        installed = IsAbsoluteFolder(folder) &&
                    ZestCommon::FileExists(ZestCommon::ResolveRelativePath(kUninstaller, folder));
    } else if (ReadString(key, "InstallPath", &folder)) {
        std::string relative = GetInstalledGameFolders(productKey);
        // The row for FableFarmHarvest becomes "Fable Farm\Harvest Time\TavUninstall.exe", in the
        // registry path's style.
        std::replace(relative.begin(), relative.end(), '/', '\\');
        // An empty relative path means the table has no row, and the answer is then false without
        // a look at the disk.
        installed = !relative.empty() && ZestCommon::FileExists(ZestCommon::ResolveRelativePath(relative, folder));
    }
    RegCloseKey(key);
    return installed;
}
