#pragma once
// Test tools drive the visible screen from another process through registered window messages:
// they enumerate the widgets by kind, select one, read and set its value, find widgets by name or
// point and switch screens. Text travels through the tool's own memory.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "pallon/layout.h"

struct IDebugConsole;

// Kind bits of a widget, from its type id (the first match of the table wins).
enum AutomationKind : unsigned {
    kAutomationButton = 1,
    kAutomationLink = 2,
    kAutomationImage = 4,
    kAutomationEdit = 8,
    kAutomationText = 16,
    kAutomationPanel = 32,
    kAutomationRef = 64,
    kAutomationPreloadVideo = 128,
    kAutomationOther = 256,
};

// {0C578434-F6D3-4157-A1D8-EE85E9DC2BE5}
static const GUID WIDGET_GamePreloadVideo = {
    0x0c578434, 0xf6d3, 0x4157, {0xa1, 0xd8, 0xee, 0x85, 0xe9, 0xdc, 0x2b, 0xe5}};

unsigned AutomationKindOf(Layout::IComponentWidget* widget);

// The longest text record the launcher reads from a tool.
const DWORD kMaxAutomationText = 64 * 1024;

class AutomationHooksManager {
public:
    enum { kMessageCount = 27 };
    static const char* const kMessageNames[kMessageCount];

    // Disabled: nothing is registered and no message is ever handled. The console (not counted)
    // receives the failure lines; it may be null.
    AutomationHooksManager(bool enabled, IDebugConsole* console);
    AutomationHooksManager(const AutomationHooksManager&) = delete;
    AutomationHooksManager& operator=(const AutomationHooksManager&) = delete;

    // Null until the layout has started; cleared (with the selection) when the screen ends.
    void SetLayoutRoot(Layout::ILayoutComponentManager* root);
    bool IsEnabled() const { return mEnabled; }
    // The registered number of the message at that index of kMessageNames (0 when disabled).
    UINT GetMessageNumber(int index) const;

    // False for a message that is not ours, or any message while there is no layout.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    LRESULT HH_GetFirstButtonId(WPARAM, LPARAM);
    LRESULT HH_GetNextButtonId(WPARAM, LPARAM);
    LRESULT HH_GetFirstEditId(WPARAM, LPARAM);
    LRESULT HH_GetNextEditId(WPARAM, LPARAM);
    LRESULT HH_GetFirstTextId(WPARAM, LPARAM);
    LRESULT HH_GetNextTextId(WPARAM, LPARAM);
    LRESULT HH_GetFirstLinkId(WPARAM, LPARAM);
    LRESULT HH_GetNextLinkId(WPARAM, LPARAM);
    LRESULT HH_GetFirstImageId(WPARAM, LPARAM);
    LRESULT HH_GetNextImageId(WPARAM, LPARAM);
    LRESULT HH_GetFirstTypedId(WPARAM, LPARAM);
    LRESULT HH_GetNextTypedId(WPARAM, LPARAM);
    LRESULT HH_SelectComponent(WPARAM, LPARAM);
    LRESULT HH_GetComponentX(WPARAM, LPARAM);
    LRESULT HH_GetComponentY(WPARAM, LPARAM);
    LRESULT HH_GetComponentWidth(WPARAM, LPARAM);
    LRESULT HH_GetComponentHeight(WPARAM, LPARAM);
    LRESULT HH_GetNamedComponentID(WPARAM, LPARAM);
    LRESULT HH_SetValue(WPARAM, LPARAM);
    LRESULT HH_GetValue(WPARAM, LPARAM);
    LRESULT HH_GetValueLength(WPARAM, LPARAM);
    LRESULT HH_GetName(WPARAM, LPARAM);
    LRESULT HH_GetNameLength(WPARAM, LPARAM);
    LRESULT HH_ShowScreen(WPARAM, LPARAM);
    LRESULT HH_GetComponentAtPoint(WPARAM, LPARAM);
    LRESULT HH_GetComponentType(WPARAM, LPARAM);
    LRESULT HH_IsEventQueueEmpty(WPARAM, LPARAM);

    // A text record (32-bit length, then the bytes) at an address of another process; false with
    // the empty text when it cannot be read whole or is longer than the cap.
    bool ReadProcessString(DWORD address, DWORD processId, std::string* text);
    // The text and one zero byte; the bytes the system wrote (0 when the process cannot be opened).
    DWORD WriteProcessString(const char* handler, DWORD address, DWORD processId, const std::string& text);

private:
    typedef LRESULT (AutomationHooksManager::*Handler)(WPARAM, LPARAM);
    enum Cursor { kButtonCursor, kEditCursor, kTextCursor, kLinkCursor, kImageCursor, kTypedCursor, kCursorCount };

    std::vector<Layout::IComponentWidget*> WidgetList();
    int IndexOf(Layout::IComponentWidget* widget);
    LRESULT First(Cursor cursor, unsigned mask);
    LRESULT Next(Cursor cursor, unsigned mask);
    LRESULT Search(Cursor cursor, unsigned mask);
    // The selection, or null after a failure line naming the handler.
    Layout::IComponentWidget* Selected(const char* handler);
    // x, y, width or height (0-3) of the selection; -1 after a failure line without one.
    LRESULT SelectedGeometry(const char* handler, int part);
    // The selected widget's component name or value text; false without a selection or component.
    bool SelectedText(const char* handler, bool value, std::string* text);
    void WriteLine(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

    bool mEnabled;
    IDebugConsole* mConsole;
    ZestCommon::InterfacePtr<Layout::ILayoutComponentManager> mRoot;
    ZestCommon::InterfacePtr<Layout::IComponentWidget> mSelected;
    int mCursors[kCursorCount];
    std::map<UINT, Handler> mHandlers;
    UINT mMessages[kMessageCount] = {};
};
