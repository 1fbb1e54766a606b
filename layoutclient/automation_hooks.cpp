/*
 * Lets another process inspect and drive the current layout through registered window messages.
 * The constructor maps each message number to a handler, and Dispatch runs that handler once a
 * layout root is set. Widgets are known to the caller by id, which is a position in the list that
 * WidgetList rebuilds for each request, so an id holds only while the layout stays the same. Calls
 * about one widget's geometry, text or type need an earlier HH_SelectComponent, since they work on
 * the shared mSelected. Text does not fit in a message, so it is copied from or to the memory of
 * the process whose id comes in lParam.
 */
#include "layoutclient/automation_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "common/string_util.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/ref_component.h"
#include "layoutclient/screen_frame_window.h"
#include "layoutclient/ui_handler.h"
#include "wrapper/wrapper_app.h"

namespace {

// Pairs a widget type id with its automation kind. Kinds are tested with a bitwise and against a
// mask, so one search can accept several of them.
struct KindEntry {
    const GUID* id;
    unsigned kind;
};

// A widget type missing from this table is reported as kAutomationOther.
const KindEntry kKinds[] = {
    {&Layout::WIDGET_Button, kAutomationButton}, {&Layout::WIDGET_Link, kAutomationLink},
    {&Layout::WIDGET_Edit, kAutomationEdit},     {&Layout::WIDGET_Image, kAutomationImage},
    {&Layout::WIDGET_Text, kAutomationText},     {&Layout::WIDGET_Panel, kAutomationPanel},
    {&WIDGET_Ref, kAutomationRef},               {&WIDGET_GamePreloadVideo, kAutomationPreloadVideo},
};

// The tool sees 8-bit text: one byte per character, its low byte.
std::string Narrow(BSTR text)
{
    std::wstring wide = ZestCommon::BStrToWString(text);
    std::string result;
    result.reserve(wide.size());
    for (wchar_t c : wide)
        result.push_back(static_cast<char>(c & 0xFF));
    return result;
}

// The counterpart of Narrow: each byte becomes the character with the same number. The cast
// through unsigned char stops sign extension, so byte 0xE9 becomes 0x00E9 and not 0xFFE9.
std::wstring Widen(const std::string& text)
{
    std::wstring result;
    result.reserve(text.size());
    for (char c : text)
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

// Compares the widget's type id with the table entries in order and takes the first match. The id
// starts as GUID_NULL, so it has a defined value even if GetTypeId does not fill it in.
unsigned AutomationKindOf(Layout::IComponentWidget* widget)
{
    GUID id = GUID_NULL;
    widget->GetTypeId(&id);
    for (const KindEntry& entry : kKinds)
        if (IsEqualGUID(id, *entry.id))
            return entry.kind;
    return kAutomationOther;
}

// Indexed in parallel with kHandlers in the constructor: the name at position i is answered by the
// handler at position i. Insert, remove or reorder entries in both lists together, or messages
// will reach the wrong handler.
const char* const AutomationHooksManager::kMessageNames[kMessageCount] = {
    "WRAPHOOK_GetFirstButtonId",   "WRAPHOOK_GetNextButtonId",    "WRAPHOOK_GetFirstEditId",
    "WRAPHOOK_GetNextEditId",      "WRAPHOOK_GetFirstTextId",     "WRAPHOOK_GetNextTextId",
    "WRAPHOOK_GetFirstLinkId",     "WRAPHOOK_GetNextLinkId",      "WRAPHOOK_GetFirstImageId",
    "WRAPHOOK_GetNextImageId",     "WRAPHOOK_GetFirstTypedId",    "WRAPHOOK_GetNextTypedId",
    "WRAPHOOK_SelectComponent",    "WRAPHOOK_GetComponentX",      "WRAPHOOK_GetComponentY",
    "WRAPHOOK_GetComponentWidth",  "WRAPHOOK_GetComponentHeight", "WRAPHOOK_GetNamedComponentID",
    "WRAPHOOK_SetValue",           "WRAPHOOK_GetValue",           "WRAPHOOK_GetValueLength",
    "WRAPHOOK_GetName",            "WRAPHOOK_GetNameLength",      "WRAPHOOK_ShowScreen",
    "WRAPHOOK_GetComponentAtPoint", "WRAPHOOK_GetComponentType",  "WRAPHOOK_IsEventQueueEmpty",
};

// With hooks disabled, no message is registered and the handler map stays empty.
AutomationHooksManager::AutomationHooksManager(bool enabled, IDebugConsole* console)
    : mEnabled(enabled), mConsole(console)
{
    // -1 marks a cursor with no search in progress, so a Next call made before First answers -1.
    for (int& cursor : mCursors)
        cursor = -1;
    if (!enabled)
        return;
    static const Handler kHandlers[kMessageCount] = {
        &AutomationHooksManager::HH_GetFirstButtonId,   &AutomationHooksManager::HH_GetNextButtonId,
        &AutomationHooksManager::HH_GetFirstEditId,     &AutomationHooksManager::HH_GetNextEditId,
        &AutomationHooksManager::HH_GetFirstTextId,     &AutomationHooksManager::HH_GetNextTextId,
        &AutomationHooksManager::HH_GetFirstLinkId,     &AutomationHooksManager::HH_GetNextLinkId,
        &AutomationHooksManager::HH_GetFirstImageId,    &AutomationHooksManager::HH_GetNextImageId,
        &AutomationHooksManager::HH_GetFirstTypedId,    &AutomationHooksManager::HH_GetNextTypedId,
        &AutomationHooksManager::HH_SelectComponent,    &AutomationHooksManager::HH_GetComponentX,
        &AutomationHooksManager::HH_GetComponentY,      &AutomationHooksManager::HH_GetComponentWidth,
        &AutomationHooksManager::HH_GetComponentHeight, &AutomationHooksManager::HH_GetNamedComponentID,
        &AutomationHooksManager::HH_SetValue,           &AutomationHooksManager::HH_GetValue,
        &AutomationHooksManager::HH_GetValueLength,     &AutomationHooksManager::HH_GetName,
        &AutomationHooksManager::HH_GetNameLength,      &AutomationHooksManager::HH_ShowScreen,
        &AutomationHooksManager::HH_GetComponentAtPoint, &AutomationHooksManager::HH_GetComponentType,
        &AutomationHooksManager::HH_IsEventQueueEmpty,
    };
    for (int i = 0; i < kMessageCount; ++i) {
        // Windows gives the same number to every process that registers the same string in a
        // session, which is how the caller and this object agree on message numbers.
        mMessages[i] = RegisterWindowMessageA(kMessageNames[i]);
        // Registration returns 0 on failure. Zero is also WM_NULL, so storing it would send that
        // ordinary message to a handler.
        if (mMessages[i])
            mHandlers[mMessages[i]] = kHandlers[i];
    }
}

// Removing the root also drops the selection, so no widget stays selected once there is no layout
// to look it up in.
void AutomationHooksManager::SetLayoutRoot(Layout::ILayoutComponentManager* root)
{
    mRoot.Set(root);
    if (!root)
        mSelected.Release();
}

// An index out of range gives 0, the same answer as for a message whose registration failed.
UINT AutomationHooksManager::GetMessageNumber(int index) const
{
    return index >= 0 && index < kMessageCount ? mMessages[index] : 0;
}

// Returns false when the message is not handled here, and leaves *result untouched. The handler's
// own failure codes still count as handled. Handlers use mRoot without a null test because this
// check comes first, so they must not be called by a path that skips it.
bool AutomationHooksManager::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (!mEnabled || !mRoot)
        return false;
    auto found = mHandlers.find(message);
    if (found == mHandlers.end())
        return false;
    LRESULT answer = (this->*found->second)(wParam, lParam);
    if (result)
        *result = answer;
    return true;
}

void AutomationHooksManager::WriteLine(const char* format, ...)
{
    if (!mConsole)
        return;
    // Longer output is cut to 511 characters; vsnprintf still ends it with a zero.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    mConsole->WriteLine(ZestCommon::ToWide(line).c_str());
}

// Collects the widgets in the order the container visits them, and that order defines the ids.
// Without a root or a container interface the list is empty, so searches find nothing. The vector
// holds plain pointers and releases none of them.
std::vector<Layout::IComponentWidget*> AutomationHooksManager::WidgetList()
{
    std::vector<Layout::IComponentWidget*> widgets;
    ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> container;
    if (!mRoot || FAILED(mRoot->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                               reinterpret_cast<void**>(container.Receive()))) ||
        !container)
        return widgets;
    ZestCommon::InterfacePtr<AddWidgetToVectorVisitor> visitor;
    visitor.Set(new AddWidgetToVectorVisitor(&widgets));
    container->Visit(visitor.Get());
    return widgets;
}

// Turns a widget back into its id, or -1 if it is null or not in the current list.
int AutomationHooksManager::IndexOf(Layout::IComponentWidget* widget)
{
    if (!widget)
        return -1;
    std::vector<Layout::IComponentWidget*> widgets = WidgetList();
    // Two interface pointers to one COM object can differ in value, so identity is compared and
    // not the raw pointers.
    for (size_t i = 0; i < widgets.size(); ++i)
        if (ZestCommon::IsSameComObject(widgets[i], widget))
            return static_cast<int>(i);
    return -1;
}

// Restarts the search at id 0. Each cursor keeps its own position, so a caller can step through
// buttons and edits in turn without one search disturbing the other.
LRESULT AutomationHooksManager::First(Cursor cursor, unsigned mask)
{
    mCursors[cursor] = 0;
    return Search(cursor, mask);
}

LRESULT AutomationHooksManager::Next(Cursor cursor, unsigned mask)
{
    // Steps past the last hit, which Search left in the cursor. A negative cursor is not advanced,
    // because -1 plus one would silently restart the search at id 0.
    if (mCursors[cursor] >= 0)
        ++mCursors[cursor];
    return Search(cursor, mask);
}

// Finds the first visible widget at or after the cursor whose kind is in the mask, and leaves the
// cursor on it. For a visible button, text and button, First answers 0 for buttons, Next starts at
// 1 and answers 2, and the following Next starts at 3, past the end, and answers -1.
LRESULT AutomationHooksManager::Search(Cursor cursor, unsigned mask)
{
    int& at = mCursors[cursor];
    if (at < 0)
        return -1;
    std::vector<Layout::IComponentWidget*> widgets = WidgetList();
    if (at >= static_cast<int>(widgets.size()))
        return -1;
    for (int i = at; i < static_cast<int>(widgets.size()); ++i) {
        if (widgets[i]->IsVisible() && (AutomationKindOf(widgets[i]) & mask)) {
            at = i;
            return i;
        }
    }
    // Nothing matched in the rest of the list, so the search is over and Next keeps answering -1
    // until First is called.
    at = -1;
    return -1;
}

LRESULT AutomationHooksManager::HH_GetFirstButtonId(WPARAM, LPARAM) { return First(kButtonCursor, kAutomationButton); }
LRESULT AutomationHooksManager::HH_GetNextButtonId(WPARAM, LPARAM) { return Next(kButtonCursor, kAutomationButton); }
LRESULT AutomationHooksManager::HH_GetFirstEditId(WPARAM, LPARAM) { return First(kEditCursor, kAutomationEdit); }
LRESULT AutomationHooksManager::HH_GetNextEditId(WPARAM, LPARAM) { return Next(kEditCursor, kAutomationEdit); }
LRESULT AutomationHooksManager::HH_GetFirstTextId(WPARAM, LPARAM) { return First(kTextCursor, kAutomationText); }
LRESULT AutomationHooksManager::HH_GetNextTextId(WPARAM, LPARAM) { return Next(kTextCursor, kAutomationText); }
LRESULT AutomationHooksManager::HH_GetFirstLinkId(WPARAM, LPARAM) { return First(kLinkCursor, kAutomationLink); }
LRESULT AutomationHooksManager::HH_GetNextLinkId(WPARAM, LPARAM) { return Next(kLinkCursor, kAutomationLink); }
LRESULT AutomationHooksManager::HH_GetFirstImageId(WPARAM, LPARAM) { return First(kImageCursor, kAutomationImage); }
LRESULT AutomationHooksManager::HH_GetNextImageId(WPARAM, LPARAM) { return Next(kImageCursor, kAutomationImage); }

// The caller supplies the mask here, and it is not stored. HH_GetNextTypedId takes it again, so it
// can change between steps while the position carries on.
LRESULT AutomationHooksManager::HH_GetFirstTypedId(WPARAM mask, LPARAM)
{
    return First(kTypedCursor, static_cast<unsigned>(mask));
}

LRESULT AutomationHooksManager::HH_GetNextTypedId(WPARAM mask, LPARAM)
{
    return Next(kTypedCursor, static_cast<unsigned>(mask));
}

// The id comes in lParam, and wParam is unused. A bad id answers 0 and leaves the earlier
// selection in place.
LRESULT AutomationHooksManager::HH_SelectComponent(WPARAM, LPARAM lParam)
{
    int id = static_cast<int>(lParam);
    std::vector<Layout::IComponentWidget*> widgets = WidgetList();
    if (id < 0 || id >= static_cast<int>(widgets.size())) {
        WriteLine("AutomationHooksManager::HH_SelectComponent failed. No component width id '%d'.", id);
        return 0;
    }
    // The widget itself is kept, not its id, so later calls do not depend on its position in the
    // list.
    mSelected.Set(widgets[id]);
    return 1;
}

// Logs under the calling handler's name when nothing is selected; callers then only need to return
// their own failure value.
Layout::IComponentWidget* AutomationHooksManager::Selected(const char* handler)
{
    if (!mSelected)
        WriteLine("AutomationHooksManager::%s failed. No component selected.", handler);
    return mSelected.Get();
}

// The part is an index from 0 to 3 for x, y, width and height. Without a selection the answer is
// -1.
LRESULT AutomationHooksManager::SelectedGeometry(const char* handler, int part)
{
    Layout::IComponentWidget* widget = Selected(handler);
    if (!widget)
        return -1;
    // x and y from the position in the parent, width and height from the rectangle.
    int values[4] = {};
    widget->GetPosition(&values[0], &values[1]);
    widget->GetRect(nullptr, nullptr, &values[2], &values[3]);
    return values[part];
}

LRESULT AutomationHooksManager::HH_GetComponentX(WPARAM, LPARAM) { return SelectedGeometry("HH_GetComponentX", 0); }
LRESULT AutomationHooksManager::HH_GetComponentY(WPARAM, LPARAM) { return SelectedGeometry("HH_GetComponentY", 1); }

LRESULT AutomationHooksManager::HH_GetComponentWidth(WPARAM, LPARAM)
{
    return SelectedGeometry("HH_GetComponentWidth", 2);
}

LRESULT AutomationHooksManager::HH_GetComponentHeight(WPARAM, LPARAM)
{
    return SelectedGeometry("HH_GetComponentHeight", 3);
}

// Accepts either a component name or a parent and child joined by a dot, and answers with the
// widget's id or -1.
LRESULT AutomationHooksManager::HH_GetNamedComponentID(WPARAM address, LPARAM processId)
{
    std::string text;
    ReadProcessString(static_cast<DWORD>(address), static_cast<DWORD>(processId), &text);
    std::wstring name = Widen(text), child;
    // Only the first dot splits the text: "login.ok" gives name "login" and child "ok", while
    // "a.b.c" gives name "a" and child "b.c".
    size_t stop = name.find(L'.');
    if (stop != std::wstring::npos) {
        child = name.substr(stop + 1);
        name.erase(stop);
    }
    ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> container;
    if (FAILED(mRoot->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                     reinterpret_cast<void**>(container.Receive()))) ||
        !container)
        return -1;
    ZestCommon::BStrHolder bname(name);
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> target(container->FindComponent(bname));
    if (!target)
        return -1;
    // Tests for the dot and not for child text, so a name ending in a dot still looks up a child,
    // with an empty name.
    if (stop != std::wstring::npos) {
        ZestCommon::BStrHolder bchild(child);
        ZestCommon::InterfacePtr<Layout::ILayoutComponent> found;
        if (!mRoot->FindChildComponent(bchild, target.Get(), found.Receive()) || !found)
            return -1;
        target = found;
    }
    return IndexOf(target->GetWidget());
}

// Answers 1 once the text has been handed to the widget, and 0 if nothing is selected or the text
// cannot be read.
LRESULT AutomationHooksManager::HH_SetValue(WPARAM address, LPARAM processId)
{
    Layout::IComponentWidget* widget = Selected("HH_SetValue");
    if (!widget)
        return 0;
    std::string text;
    // A record that cannot be read leaves the value as it is.
    if (!ReadProcessString(static_cast<DWORD>(address), static_cast<DWORD>(processId), &text))
        return 0;
    ZestCommon::BStrHolder value(Widen(text));
    widget->SetValue(value);
    return 1;
}

// Fetches the selected component's value or, when the flag is false, its name. It returns false if
// there is no selection or the widget has no component.
bool AutomationHooksManager::SelectedText(const char* handler, bool value, std::string* text)
{
    Layout::IComponentWidget* widget = Selected(handler);
    Layout::ILayoutComponent* component = widget ? widget->GetComponent() : nullptr;
    if (!component)
        return false;
    if (value) {
        // The value string belongs to this function and is freed after Narrow has copied it. The
        // name below is not freed here.
        BSTR owned = component->GetValueText();
        *text = Narrow(owned);
        SysFreeString(owned);
    } else {
        *text = Narrow(component->GetName());
    }
    return true;
}

LRESULT AutomationHooksManager::HH_GetValue(WPARAM address, LPARAM processId)
{
    std::string text;
    if (!SelectedText("HH_GetValue", true, &text))
        return 0;
    return WriteProcessString("HH_GetValue", static_cast<DWORD>(address), static_cast<DWORD>(processId), text);
}

// Counts the terminating zero, so the answer is the number of bytes HH_GetValue will write. An
// empty value gives 1, which keeps it distinct from 0 for no selection. The caller should ask for
// this first, as HH_GetValue is not told the size of the buffer.
LRESULT AutomationHooksManager::HH_GetValueLength(WPARAM, LPARAM)
{
    std::string text;
    if (!SelectedText("HH_GetValueLength", true, &text))
        return 0;
    return static_cast<LRESULT>(text.size() + 1);
}

LRESULT AutomationHooksManager::HH_GetName(WPARAM address, LPARAM processId)
{
    std::string text;
    if (!SelectedText("HH_GetName", false, &text))
        return 0;
    return WriteProcessString("HH_GetName", static_cast<DWORD>(address), static_cast<DWORD>(processId), text);
}

// Follows the same rule as HH_GetValueLength: a name of five characters answers 6.
LRESULT AutomationHooksManager::HH_GetNameLength(WPARAM, LPARAM)
{
    std::string text;
    if (!SelectedText("HH_GetNameLength", false, &text))
        return 0;
    return static_cast<LRESULT>(text.size() + 1);
}

LRESULT AutomationHooksManager::HH_ShowScreen(WPARAM address, LPARAM processId)
{
    std::string name;
    ReadProcessString(static_cast<DWORD>(address), static_cast<DWORD>(processId), &name);
    WrapperApp* app = WrapperApp::GetInstance();
    // The application, its frame and the frame's handler are each tested, so a request that
    // arrives while one of them is absent answers 0.
    ScreenFrameWindow* frame = app ? app->GetScreenFrame() : nullptr;
    IUIHandler* handler = frame ? frame->GetHandler() : nullptr;
    if (!handler)
        return 0;
    if (!handler->ShowScreen(name.c_str())) {
        WriteLine("AutomationHooksManager::HH_ShowScreen failed to show screen '%s'", name.c_str());
        return 0;
    }
    return 1;
}

LRESULT AutomationHooksManager::HH_GetComponentAtPoint(WPARAM, LPARAM lParam)
{
    // The point is packed with x in the low word and y in the high word. Going through short keeps
    // the sign: 0xFFFB000A gives x 10 and y -5.
    int x = static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
    int y = static_cast<short>(HIWORD(static_cast<DWORD>(lParam)));
    return IndexOf(mRoot->GetWidgetAtPoint(x, y, 1));
}

// Without a selection the answer is 0.
LRESULT AutomationHooksManager::HH_GetComponentType(WPARAM, LPARAM)
{
    Layout::IComponentWidget* widget = Selected("HH_GetComponentType");
    return widget ? static_cast<LRESULT>(AutomationKindOf(widget)) : 0;
}

LRESULT AutomationHooksManager::HH_IsEventQueueEmpty(WPARAM, LPARAM)
{
    return mRoot->IsEventQueueEmpty() ? 1 : 0;
}

// Reads a record made of a four-byte length followed by that many bytes, with no terminator
// needed. "OK" is stored as the length 2 and then two characters. A length of zero is a successful
// read of an empty string.
bool AutomationHooksManager::ReadProcessString(DWORD address, DWORD processId, std::string* text)
{
    // Cleared first, so a failed read leaves an empty string and never old contents.
    text->clear();
    HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, processId);
    if (!process) {
        WriteLine("AutomationHooksManager::ReadProcessStringHelper(0x%08X, %u):\n\t* Unable to open pid for "
                  "PROCESS_VM_READ rights. LastError=%u",
                  (unsigned)address, (unsigned)processId, (unsigned)GetLastError());
        return false;
    }
    DWORD length = 0;
    SIZE_T read = 0;
    const void* at = reinterpret_cast<const void*>(static_cast<UINT_PTR>(address));
    if (!ReadProcessMemory(process, at, &length, sizeof(length), &read) || read != sizeof(length))
        length = 0;
    bool complete = read == sizeof(length);
    if (complete && length > 0) {
        // A length beyond the cap is read as a failure, before anything is allocated.
        std::string bytes;
        bool held = length <= kMaxAutomationText;
        if (held) {
            // A failed allocation is turned into a failed read here; if the exception escaped, the
            // process handle would not be closed.
            try {
                bytes.resize(length);
            } catch (const std::bad_alloc&) {
                held = false;
            }
        }
        read = 0;
        complete = held &&
                   ReadProcessMemory(process, reinterpret_cast<const char*>(at) + sizeof(length), &bytes[0], length,
                                     &read) &&
                   read == length;
        // The caller's string changes only after the full length has arrived, so partial text is
        // never handed out.
        if (complete)
            text->swap(bytes);
    }
    // Saved before CloseHandle, which can overwrite the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(process);
    if (!complete)
        WriteLine("AutomationHooksManager::ReadProcessStringHelper(0x%08X, %u):\n\t* ReadProcessMemory failed. "
                  "LastError=%u.",
                  (unsigned)address, (unsigned)processId, (unsigned)error);
    return complete;
}

// Writes the characters and a terminating zero, without the length prefix that ReadProcessString
// expects, and returns the count of bytes written. "OK" writes and returns 3. The target buffer
// must have room for all of it.
DWORD AutomationHooksManager::WriteProcessString(const char* handler, DWORD address, DWORD processId,
                                                 const std::string& text)
{
    // WriteProcessMemory needs both rights on the handle.
    HANDLE process = OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, processId);
    if (!process) {
        WriteLine("AutomationHooksManager::%s failed to open pid '%u' with PROCESS_VM_WRITE\n\t* LastError=%u",
                  handler, (unsigned)processId, (unsigned)GetLastError());
        return 0;
    }
    SIZE_T written = 0;
    void* at = reinterpret_cast<void*>(static_cast<UINT_PTR>(address));
    if (!WriteProcessMemory(process, at, text.c_str(), text.size() + 1, &written))
        WriteLine("AutomationHooksManager::%s failed\n\t* WriteProcessMemory returned FALSE. LastError=%u", handler,
                  (unsigned)GetLastError());
    CloseHandle(process);
    return static_cast<DWORD>(written);
}
