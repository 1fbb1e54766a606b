/*
 * Packs a 46-bit header and up to 1024 bytes of the game's own data into one text. The helpers
 * read the registry and a folder's write time and turn what is missing into 0, so a message comes
 * out even when nothing was recorded. The order and widths of the writes are the format: a reader
 * has to take the fields back in the same sequence.
 */
#include "layoutclient/game_data.h"

#include <ctime>

#include "common/file_util.h"
#include "common/message.h"
#include "wrapper/registry_values.h"
#include "wrapper/wrapper_app.h"

namespace {

const uint32_t kFormatVersion = 1;
const DWORD kGameDataLimit = 1024;

// 0 none, 1 failure, 2 warning, 3 passed.
uint32_t GraphicsTestOutcome()
{
    std::string failure, warning;
    if (!ReadRegistryString("Test3D\\FailureReason", &failure))
        return 0;
    if (!failure.empty())
        return 1;
    // An empty failure text without a warning value counts as 0, not as passed.
    if (!ReadRegistryString("Test3D\\Warning", &warning))
        return 0;
    return warning.empty() ? 3 : 2;
}

uint32_t LowBitOf(const char* valuePath)
{
    DWORD value = 0;
    return ReadRegistryDword(valuePath, &value) ? (value & 1) : 0;
}

uint32_t MinutesSinceInstallation()
{
    const std::string properties = ZestCommon::ResolveRelativePath("properties", WrapperApp::GetInstance()->GetExeFolder());
    const int64_t installed = ZestCommon::GetFileWriteTime(properties);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // A clock set back since the installation gives 0 rather than a wrapped count.
    if (installed == 0 || now == 0 || now < installed)
        return 0;
    // Rounds up to started minutes: 61 seconds give (61 + 59) / 60 = 2.
    return static_cast<uint32_t>((now - installed + 59) / 60);
}

}  // namespace

std::string BuildGameDataMessage()
{
    const uint32_t minutes = MinutesSinceInstallation();
    const uint32_t customCursors = LowBitOf("CustomCursors");
    const uint32_t screenMode = LowBitOf("ScreenMode");
    const uint32_t outcome = GraphicsTestOutcome();

    ZestCommon::Message message;
    message.WriteBits(kFormatVersion, 10);
    message.WriteBits(outcome, 2);
    message.WriteBits(customCursors, 1);
    message.WriteBits(screenMode, 1);
    message.WriteBits(minutes, 32);

    unsigned char data[kGameDataLimit];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (ReadRegistryValue(data, &size, "GameData", &type))
        message.WriteBytes(data, static_cast<int>(size));
    return message.ToString();
}
