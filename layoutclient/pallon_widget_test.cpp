// The layout host widget: what the layout hears of the framework's input, frames and drawing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/pallon_widget.h"
#include "layoutclient/screen_frame_window.h"

using namespace fakelayout;

// Sweeps from -5 to 300 so that both limits, 1 and 224, are crossed from outside, and collects the
// keys that give a nonzero result.
TEST(PallonWidget, KeyTranslationPassesTheListedKeys)
{
    std::vector<int> passing;
    for (int key = -5; key <= 300; ++key) {
        int translated = TranslateKeyCode(key);
        if (translated != 0) {
            EXPECT_EQ(translated, key);
            passing.push_back(key);
        }
    }
    std::vector<int> expected;
    // These ranges repeat the table in TranslateKeyCode on purpose: a key added or removed there
    // fails this test until the list here is changed too.
    const int ranges[][2] = {{1, 4},   {8, 9},    {12, 13},   {16, 21},   {23, 25},   {27, 57},
                             {65, 93}, {96, 135}, {144, 145}, {179, 179}, {224, 224}};
    for (const auto& r : ranges)
        for (int key = r[0]; key <= r[1]; ++key)
            expected.push_back(key);
    EXPECT_EQ(passing, expected);
    EXPECT_EQ(TranslateKeyCode(112), 112);  // F1
    EXPECT_EQ(TranslateKeyCode(65), 65);    // A
    EXPECT_EQ(TranslateKeyCode(53), 53);    // 5
    EXPECT_EQ(TranslateKeyCode(0), 0);
    EXPECT_EQ(TranslateKeyCode(225), 0);
    // 186 lies in the gap between 179 and 224, so it is inside the outer limits but in none of the
    // ranges.
    EXPECT_EQ(TranslateKeyCode(186), 0);  // ';'
}

// Calls the widget's handlers directly, without a window, and compares the manager's log in call
// order. Of the 18 input, focus and resize calls, 16 leave an entry; the two with unknown buttons
// leave none.
TEST(PallonWidget, PassesInputWithTheLayoutsButtonCodes)
{
    FakeLibraryScope scope;
    ScreenTestApp app;
    FakeManager* manager = new FakeManager();
    // The widget does not count its manager, so the test holds this reference until the inner
    // block has destroyed the widget.
    manager->AddRef();
    {
        // The null device is fine as long as Draw is not called, since Draw uses the device
        // without a check.
        PallonWidget widget(nullptr, manager, nullptr);
        widget.OnMouseDown(5, 6, 0, 1);
        widget.OnMouseDown(5, 6, 1, 1);
        widget.OnMouseDown(5, 6, 2, 1);
        widget.OnMouseDown(5, 6, 0, 2);
        // Button 3 has no layout code, so nothing is logged; the same goes for button 7 in the
        // release below.
        widget.OnMouseDown(5, 6, 3, 1);
        widget.OnMouseUp(7, 8, 1, 2);
        widget.OnMouseUp(7, 8, 7, 1);
        widget.OnMouseMove(1, 2);
        widget.OnMouseDrag(3, 4);
        widget.OnMouseEnter();
        widget.OnMouseLeave();
        widget.OnKeyDown(65);
        // Expected as "KeyDown 0": the translation rejects 186, but the call is still passed on.
        widget.OnKeyDown(186);
        widget.OnKeyUp(27);
        // Hex E9 is 233, the number expected in the log; characters are not translated.
        widget.OnKeyChar(L'\x00e9');
        widget.OnGotFocus();
        EXPECT_TRUE(widget.mFocused);
        widget.OnLostFocus();
        widget.Resize(0, 0, 320, 240);
        const std::vector<std::string> expected = {
            "MouseDown 5 6 1 1", "MouseDown 5 6 4 1", "MouseDown 5 6 2 1", "MouseDown 5 6 1 2", "MouseUp 7 8 4",
            "MouseMove 1 2",     "MouseMove 3 4",     "MouseEnter",        "MouseLeave",        "KeyDown 65",
            "KeyDown 0",         "KeyUp 27",          "KeyChar 233",       "FocusGained",       "FocusLost",
            "SetSize 320 240",
        };
        EXPECT_EQ(manager->input, expected);
        widget.Update();
        // One frame step processes events twice, before and after the single manager update.
        EXPECT_EQ(manager->processEvents, 2);
        EXPECT_EQ(manager->updates, 1);
    }
    manager->Release();
}

// Real mouse messages through the screen's child window reach the layout on the next frame,
// and every frame is drawn through a sprite batch.
TEST(PallonWidget, WindowMessagesReachTheLayoutAndFramesAreDrawn)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    auto* handler = static_cast<ClientUIHandler*>(app.GetScreenFrame()->GetHandler());
    ASSERT_NE(handler, nullptr);
    HWND child = handler->mHWnd;
    FakeManager* manager = Fake().manager;
    // Drops whatever was logged while the screen was opening, so that only the messages posted
    // below count.
    manager->input.clear();
    PostMessageA(child, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
    PostMessageA(child, WM_RBUTTONUP, 0, MAKELPARAM(30, 40));
    PostMessageA(child, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(31, 41));
    PostMessageA(child, WM_MBUTTONUP, 0, MAKELPARAM(31, 41));
    PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(32, 42));
    PostMessageA(child, WM_LBUTTONUP, 0, MAKELPARAM(32, 42));
    // Windows sends this message in place of the second button-down of a double click; it has to
    // arrive as a press with click count 2.
    PostMessageA(child, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(32, 42));
    PostMessageA(child, WM_LBUTTONUP, 0, MAKELPARAM(32, 42));
    // Runs 20 frames of about 15 ms each, some 300 ms in all. The queue is emptied before each
    // Update, so the posted input is already with the window when the frame is stepped.
    for (int i = 0; i < 20; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(15);
        handler->Update();
    }
    std::vector<std::string> buttons;
    // Keeps only presses and releases. Moves, enters and leaves can also come from the real
    // cursor's position, which the test does not control.
    for (const std::string& line : manager->input)
        if (line.compare(0, 5, "Mouse") == 0 && line.compare(0, 9, "MouseMove") != 0 &&
            line.compare(0, 10, "MouseEnter") != 0 && line.compare(0, 10, "MouseLeave") != 0)
            buttons.push_back(line);
    const std::vector<std::string> expected = {
        "MouseDown 30 40 4 1", "MouseUp 30 40 4", "MouseDown 31 41 2 1", "MouseUp 31 41 2",
        "MouseDown 32 42 1 1", "MouseUp 32 42 1", "MouseDown 32 42 1 2", "MouseUp 32 42 1",
    };
    EXPECT_EQ(buttons, expected);
    EXPECT_GT(manager->updates, 0);
    EXPECT_GT(manager->draws, 0);
    app.GetScreenFrame()->Close();
    app.GetScreenFrame()->Tick();
}
