// The automation tool, a real second process, drives the real launcher's demo screen through the
// hooks: it enumerates the buttons and clicks Play, and the game starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "layoutclient/automation_hooks_test_install.h"
#include "testsupport/test_game.h"
#include "testsupport/windows.h"

namespace {

// Whether this system lets one process read and write another's memory (the hooks' text
// records travel that way).
bool CrossProcessMemoryWorks()
{
    // The probe needs a second process whose memory it can open; the game serves as one and is
    // ended again before the answer is returned.
    testsupport::TestGame game({"windows=0"});
    if (!game.Start())
        return false;
    HANDLE process = game.Process().Handle();
    void* remote = VirtualAllocEx(process, nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const char sent[] = "probe";
    char back[sizeof(sent)] = {};
    SIZE_T done = 0, read = 0;
    // A failed allocation stops the chain before any copy. Both byte counts must equal the full
    // six bytes of "probe" with its zero byte, so a partial transfer counts as not working.
    bool ok = remote && WriteProcessMemory(process, remote, sent, sizeof(sent), &done) && done == sizeof(sent) &&
              ReadProcessMemory(process, remote, back, sizeof(back), &read) && read == sizeof(back) &&
              memcmp(sent, back, sizeof(sent)) == 0;
    // Ending the process also releases the block allocated in it, so there is no separate free.
    game.Process().Terminate();
    return ok;
}

bool HasLine(const std::string& output, const std::string& line)
{
    // The newline put in front lets the first line match like the others, and the line end after
    // it forces a whole-line match: "GetComponentWidth -> 240" is not found in "GetComponentWidth
    // -> 2400". Either line ending is accepted.
    return ("\n" + output).find("\n" + line + "\r\n") != std::string::npos ||
           ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(AutomationTool, EnumeratesTheDemoScreensButtonsAndClicksPlay)
{
    const bool memory = CrossProcessMemoryWorks();
    if (!memory)
        std::printf("cross-process memory does not work here: the text rows are skipped\n");
    installtest::Installation install("LauncherTestAutomation");
    // The hooks are off by default; without this property the launcher registers no messages.
    install.Stage("fakegame.exe", "  <Boolean id=\"EnableAutomationHooks\">true</Boolean>\n");
    const std::string script = install.Dir() / "script.txt";
    const std::string output = install.Dir() / "output.txt";
    // The id answered for PlayButton is kept as $play for later steps. SelectComponent must come
    // before the type, width and name queries, which answer for the current selection.
    ASSERT_TRUE(testsupport::WriteFileBytes(script, "WaitIdle\n"
                                                    "Buttons\n"
                                                    "play=GetNamedComponentID PlayButton\n"
                                                    "SelectComponent $play\n"
                                                    "GetComponentType\n"
                                                    "GetComponentWidth\n"
                                                    "GetNameLength\n"
                                                    "GetName\n"
                                                    "GetComponentAtPoint 160 392\n"
                                                    "Click $play\n"));

    testsupport::ChildProcess launcher;
    ASSERT_TRUE(install.Start(&launcher));
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.Start(testsupport::Quote(TEST_BIN_DIR "\\automation_tool.exe") + " " +
                           std::to_string(launcher.Id()) + " " + testsupport::Quote(script) + " " +
                           testsupport::Quote(output)));
    DWORD code = 1;
    // The answers are read only after the tool has ended, when its output is complete.
    ASSERT_TRUE(tool.Wait(60000, &code));
    std::string answers;
    ASSERT_TRUE(testsupport::ReadFileBytes(output, &answers));
    EXPECT_EQ(code, 0u) << answers;
    EXPECT_TRUE(HasLine(answers, "frame found")) << answers;
    EXPECT_TRUE(HasLine(answers, "WaitIdle -> idle")) << answers;
    EXPECT_TRUE(HasLine(answers, "GetComponentType -> 1")) << answers;
    EXPECT_TRUE(HasLine(answers, "GetComponentWidth -> 240")) << answers;
    // The ten characters of PlayButton plus the closing zero byte.
    EXPECT_TRUE(HasLine(answers, "GetNameLength -> 11")) << answers;
    EXPECT_TRUE(HasLine(answers, "Click $play -> clicked")) << answers;
    size_t id = answers.find("play=GetNamedComponentID PlayButton -> ");
    ASSERT_NE(id, std::string::npos) << answers;
    // 39 is the length of the prefix searched for above, so the id runs from there to the end of
    // that line.
    std::string playId = answers.substr(id + 39, answers.find_first_of("\r\n", id) - id - 39);
    // A failed name lookup and a point with no widget both answer -1, so without this check the
    // comparison below could pass on two failures.
    EXPECT_NE(playId, "-1");
    EXPECT_TRUE(HasLine(answers, "GetComponentAtPoint 160 392 -> " + playId)) << answers;
    if (memory) {
        EXPECT_TRUE(HasLine(answers, "button " + playId + " PlayButton")) << answers;
        EXPECT_NE(answers.find(" QuitButton\n"), std::string::npos) << answers;
        EXPECT_TRUE(HasLine(answers, "GetName -> 11 'PlayButton'")) << answers;
    }

    // Play started the game; closing it ends the launcher.
    const DWORD gameId = install.WaitForGameProcess(30000);
    ASSERT_NE(gameId, 0u);
    HWND game = testsupport::WaitForWindow(gameId, "Demo Game", "", 30000);
    ASSERT_NE(game, nullptr);
    PostMessageA(game, WM_CLOSE, 0, 0);
    ASSERT_TRUE(launcher.Wait(30000, &code));
    EXPECT_EQ(code, 0u);
}
