// The automation hooks answering their registered messages on a real layout of the real layout
// library, in a real frame window; text records in this process's own memory.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layoutclient/automation_hooks.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/ref_component.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace {

const char kLayout[] =
    "<Layout>\n"
    "  <Screen name=\"HomeScreen\" background=\"FF102030\">\n"
    "    <Text name=\"Title\" text=\"Hello\" x=\"5\" y=\"5\" width=\"100\" height=\"20\"/>\n"
    "    <Button name=\"PlayButton\" text=\"Play\" x=\"10\" y=\"40\" width=\"100\" height=\"40\"/>\n"
    "    <Button name=\"HiddenButton\" text=\"Hidden\" x=\"10\" y=\"90\" width=\"50\" height=\"20\" "
    "visible=\"false\"/>\n"
    "    <Group name=\"Panel\" x=\"150\" y=\"40\" width=\"150\" height=\"100\">\n"
    "      <Button name=\"Button\" text=\"Inner\" x=\"5\" y=\"5\" width=\"60\" height=\"30\"/>\n"
    "      <Edit name=\"NameEdit\" text=\"abcde\" x=\"5\" y=\"50\" width=\"100\" height=\"20\"/>\n"
    "    </Group>\n"
    "    <Link name=\"Site\" text=\"Site\" x=\"10\" y=\"150\" width=\"60\" height=\"20\"/>\n"
    "    <Rect name=\"Bar\" color=\"FF00FF00\" x=\"0\" y=\"200\" width=\"320\" height=\"10\"/>\n"
    "    <GamePreloadVideoPlayer name=\"Video\" x=\"0\" y=\"220\" width=\"80\" height=\"20\"/>\n"
    "  </Screen>\n"
    "  <Screen name=\"Options\" background=\"FF405060\">\n"
    "    <OnShow><Hide target=\"HomeScreen\"/></OnShow>\n"
    "    <Button name=\"Back\" text=\"Back\" x=\"10\" y=\"10\" width=\"60\" height=\"30\"/>\n"
    "  </Screen>\n"
    "</Layout>\n";

// The real library behind the table and the layout above in a working folder of its own; the
// screen is shown with the hooks switched on.
class HooksScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSavedLibrary = GetLayoutLibrary();
        GetLayoutLibrary() = RealLayoutLibrary();
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        CreateDirectoryA((mDir / "drm").c_str(), nullptr);
        for (const char* name : {"strings.xml", "strings.xml.sig"}) {
            std::string from = std::string(TEST_FIXTURES_DIR "\\screens\\real\\drm\\") + name;
            ASSERT_TRUE(CopyFileA(from.c_str(), (mDir / (std::string("drm\\") + name)).c_str(), FALSE));
        }
        ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "drm\\layout.xml", kLayout));
        SetCurrentDirectoryA(mDir.Path().c_str());
        app.SetPlayRequested(false);
        app.SetBool(L"EnableAutomationHooks", true);
        app.ShowScreen("HomeScreen");
        ASSERT_TRUE(app.boxes.empty()) << ZestCommon::ToNarrow(app.boxes[0]);
        frame = app.GetScreenFrame();
        ASSERT_NE(frame, nullptr);
        handler = static_cast<ClientUIHandler*>(frame->GetHandler());
        ASSERT_NE(handler, nullptr);
        hooks = &handler->GetAutomationHooks();
        ASSERT_TRUE(hooks->IsEnabled());
        handler->GetComponentManager()->ProcessEvents();
    }
    void TearDown() override
    {
        if (frame && frame->GetWindow())
            DestroyWindow(frame->GetWindow());
        if (frame)
            frame->Tick();
        SetCurrentDirectoryA(mSavedFolder.c_str());
        GetLayoutLibrary() = mSavedLibrary;
    }

    // Sent to the frame window, as a tool would.
    LRESULT Send(const char* name, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessageA(frame->GetWindow(), RegisterWindowMessageA(name), wParam, lParam);
    }
    LRESULT SendText(const char* name, const std::string& text)
    {
        mRecord.assign(4, '\0');
        DWORD length = static_cast<DWORD>(text.size());
        memcpy(&mRecord[0], &length, 4);
        mRecord += text;
        return Send(name, reinterpret_cast<WPARAM>(mRecord.data()), GetCurrentProcessId());
    }
    LRESULT IdOf(const std::string& name) { return SendText("WRAPHOOK_GetNamedComponentID", name); }
    std::string Read(const char* message, const char* lengthMessage)
    {
        LRESULT length = Send(lengthMessage);
        std::string buffer(static_cast<size_t>(length) + 8, 'x');
        LRESULT written = Send(message, reinterpret_cast<WPARAM>(&buffer[0]), GetCurrentProcessId());
        EXPECT_EQ(written, length);
        return written > 0 ? buffer.substr(0, static_cast<size_t>(written)) : std::string();
    }

    fakelayout::ScreenTestApp app;
    ScreenFrameWindow* frame = nullptr;
    ClientUIHandler* handler = nullptr;
    AutomationHooksManager* hooks = nullptr;

private:
    LayoutLibrary mSavedLibrary;
    std::string mSavedFolder;
    testsupport::TempDir mDir;
    std::string mRecord;
};

}  // namespace

TEST_F(HooksScreen, EnumeratesVisibleWidgetsByKindWithCursorsOfTheirOwn)
{
    const LRESULT play = IdOf("PlayButton"), inner = IdOf("Panel.Button");
    ASSERT_GE(play, 0);
    ASSERT_GT(inner, play);
    // Fresh cursors answer -1 to Next.
    EXPECT_EQ(Send("WRAPHOOK_GetNextButtonId"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetNextEditId"), -1);
    // The hidden button is skipped; after the last match Next keeps answering -1.
    EXPECT_EQ(Send("WRAPHOOK_GetFirstButtonId"), play);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstEditId"), IdOf("NameEdit"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextButtonId"), inner);
    // A widget's own visibility counts, not its screen's.
    EXPECT_EQ(Send("WRAPHOOK_GetNextButtonId"), IdOf("Back"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextButtonId"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetNextButtonId"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstButtonId"), play);
    EXPECT_EQ(Send("WRAPHOOK_GetNextEditId"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTextId"), IdOf("Title"));
    EXPECT_EQ(Send("WRAPHOOK_GetFirstLinkId"), IdOf("Site"));
    EXPECT_EQ(Send("WRAPHOOK_GetFirstImageId"), -1);
    // The typed pair takes its mask from wParam.
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", 0), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", kAutomationLink | kAutomationEdit), IdOf("NameEdit"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextTypedId", kAutomationLink | kAutomationEdit), IdOf("Site"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextTypedId", kAutomationLink | kAutomationEdit), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", kAutomationRef | kAutomationPreloadVideo), IdOf("Video"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextTypedId", kAutomationRef | kAutomationPreloadVideo), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", kAutomationPanel), IdOf("HomeScreen"));
    EXPECT_EQ(Send("WRAPHOOK_GetNextTypedId", kAutomationPanel), IdOf("Panel"));
}

TEST_F(HooksScreen, SelectsByIdNameOrPointAndReportsTheSelection)
{
    // Nothing selected yet.
    EXPECT_EQ(Send("WRAPHOOK_GetComponentX"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentHeight"), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentType"), 0);
    EXPECT_EQ(Send("WRAPHOOK_GetNameLength"), 0);
    EXPECT_EQ(Send("WRAPHOOK_GetValueLength"), 0);
    EXPECT_EQ(SendText("WRAPHOOK_SetValue", "x"), 0);

    // An invisible widget is found by name and can be selected.
    const LRESULT hidden = IdOf("HiddenButton");
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(Send("WRAPHOOK_SelectComponent", 0, hidden), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentX"), 10);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentY"), 90);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentWidth"), 50);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentHeight"), 20);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentType"), kAutomationButton);
    EXPECT_EQ(Read("WRAPHOOK_GetName", "WRAPHOOK_GetNameLength"), std::string("HiddenButton", 13));
    // An id outside the list keeps the previous selection.
    EXPECT_EQ(Send("WRAPHOOK_SelectComponent", 0, -1), 0);
    EXPECT_EQ(Send("WRAPHOOK_SelectComponent", 0, 10000), 0);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentY"), 90);

    // Position is relative to the parent; the inner button sits in the panel.
    ASSERT_EQ(Send("WRAPHOOK_SelectComponent", 0, IdOf("Panel.Button")), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentX"), 5);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentWidth"), 60);

    // Names with a full stop: the part after the first one is the child's name.
    EXPECT_EQ(IdOf("Panel.Button.Extra"), -1);
    EXPECT_EQ(IdOf("Nothing"), -1);
    EXPECT_EQ(IdOf("Panel.Nothing"), -1);
    EXPECT_EQ(IdOf(""), -1);

    // Points: signed halves of lParam, screen coordinates.
    EXPECT_EQ(Send("WRAPHOOK_GetComponentAtPoint", 0, MAKELPARAM(20, 50)), IdOf("PlayButton"));
    EXPECT_EQ(Send("WRAPHOOK_GetComponentAtPoint", 0, MAKELPARAM(160, 50)), IdOf("Panel.Button"));
    EXPECT_EQ(Send("WRAPHOOK_GetComponentAtPoint", 0, MAKELPARAM(5, 0xFFFF)), -1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentAtPoint", 0, MAKELPARAM(0xFFF6, 50)), -1);
}

TEST_F(HooksScreen, ReadsAndWritesValuesThroughTheToolsMemory)
{
    ASSERT_EQ(Send("WRAPHOOK_SelectComponent", 0, IdOf("NameEdit")), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetComponentType"), kAutomationEdit);
    // Five characters: length 6, six bytes written ending in a zero byte.
    EXPECT_EQ(Send("WRAPHOOK_GetValueLength"), 6);
    EXPECT_EQ(Read("WRAPHOOK_GetValue", "WRAPHOOK_GetValueLength"), std::string("abcde", 6));

    // Bytes above 127 are characters 128-255 on the way in and out.
    EXPECT_EQ(SendText("WRAPHOOK_SetValue", "x\xE9y"), 1);
    EXPECT_EQ(Read("WRAPHOOK_GetValue", "WRAPHOOK_GetValueLength"), std::string("x\xE9y", 4));
    EXPECT_EQ(SendText("WRAPHOOK_SetValue", ""), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetValueLength"), 1);
    EXPECT_EQ(SendText("WRAPHOOK_SetValue", "kept"), 1);

    // A record that cannot be read, whole or at all, changes nothing and answers 0.
    std::string tooLong(4, '\0');
    const DWORD length = kMaxAutomationText + 1;
    memcpy(&tooLong[0], &length, 4);
    EXPECT_EQ(Send("WRAPHOOK_SetValue", reinterpret_cast<WPARAM>(tooLong.data()), GetCurrentProcessId()), 0);
    EXPECT_EQ(Send("WRAPHOOK_SetValue", 16, GetCurrentProcessId()), 0);
    EXPECT_EQ(Read("WRAPHOOK_GetValue", "WRAPHOOK_GetValueLength"), std::string("kept", 5));

    // A process that cannot be opened: nothing is written.
    char buffer[16] = {};
    EXPECT_EQ(Send("WRAPHOOK_GetValue", reinterpret_cast<WPARAM>(buffer), 0), 0);
    EXPECT_EQ(Send("WRAPHOOK_GetName", reinterpret_cast<WPARAM>(buffer), 0), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(HooksScreen, ShowsScreensAndReportsTheEventQueue)
{
    EXPECT_EQ(Send("WRAPHOOK_IsEventQueueEmpty"), 1);
    const LRESULT back = IdOf("Back");
    ASSERT_GE(back, 0);
    EXPECT_EQ(SendText("WRAPHOOK_ShowScreen", "Options"), 1);
    // The screen's OnShow waits in the queue until the next frame.
    EXPECT_EQ(Send("WRAPHOOK_IsEventQueueEmpty"), 0);
    handler->GetComponentManager()->ProcessEvents();
    EXPECT_EQ(Send("WRAPHOOK_IsEventQueueEmpty"), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", kAutomationButton), IdOf("PlayButton"));
    // The hidden home screen is skipped, its children (visible themselves) are not.
    EXPECT_EQ(Send("WRAPHOOK_GetFirstTypedId", kAutomationPanel), IdOf("Panel"));
    EXPECT_EQ(Send("WRAPHOOK_SelectComponent", 0, back), 1);
    EXPECT_EQ(Send("WRAPHOOK_GetNameLength"), 5);
    EXPECT_EQ(SendText("WRAPHOOK_ShowScreen", "NoSuchScreen"), 0);
}

// Off unless switched on: nothing registered, nothing handled; and no message is taken before the
// layout has started.
TEST(AutomationHooks, AreSwitchedOffByDefaultAndIdleWithoutALayout)
{
    AutomationHooksManager off(false, nullptr);
    EXPECT_EQ(off.GetMessageNumber(0), 0u);
    LRESULT result = 77;
    EXPECT_FALSE(off.Dispatch(RegisterWindowMessageA("WRAPHOOK_GetFirstButtonId"), 0, 0, &result));

    AutomationHooksManager on(true, nullptr);
    for (int i = 0; i < AutomationHooksManager::kMessageCount; ++i)
        EXPECT_EQ(on.GetMessageNumber(i), RegisterWindowMessageA(AutomationHooksManager::kMessageNames[i]));
    EXPECT_STREQ(AutomationHooksManager::kMessageNames[26], "WRAPHOOK_IsEventQueueEmpty");
    EXPECT_FALSE(on.Dispatch(on.GetMessageNumber(0), 0, 0, &result));
    EXPECT_EQ(result, 77);

    fakelayout::ScreenTestApp app;
    ClientUIHandler handler;
    EXPECT_FALSE(handler.GetAutomationHooks().IsEnabled());
    EXPECT_FALSE(handler.HandleWindowMessage(nullptr, RegisterWindowMessageA("WRAPHOOK_GetFirstButtonId"), 0, 0,
                                             &result));
}

TEST(AutomationHooks, KindBitsComeFromTheTypeIds)
{
    const struct {
        GUID id;
        unsigned kind;
    } cases[] = {
        {Layout::WIDGET_Button, 1},   {Layout::WIDGET_Link, 2},  {Layout::WIDGET_Image, 4},
        {Layout::WIDGET_Edit, 8},     {Layout::WIDGET_Text, 16}, {Layout::WIDGET_Panel, 32},
        {WIDGET_Ref, 64},             {WIDGET_GamePreloadVideo, 128},
        {Layout::IID_IComponentWidget, 256},
    };
    for (const auto& c : cases) {
        ZestCommon::InterfacePtr<fakelayout::FakeWidget> widget;
        widget.Set(new fakelayout::FakeWidget());
        widget->typeId = c.id;
        EXPECT_EQ(AutomationKindOf(widget.Get()), c.kind);
    }
}
