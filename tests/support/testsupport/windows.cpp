/*
 * Finds other processes' windows by polling, and reads and closes message boxes. WaitForWindow
 * passes a Search through EnumWindows to Visit, which filters each top-level window;
 * DismissMessageBox builds on it and on DialogText.
 */
#include "testsupport/windows.h"

namespace testsupport {
namespace {

// Criteria and result of one enumeration. A zero pid or an empty string matches anything; the
// strings are borrowed from the caller.
struct Search {
    DWORD pid;
    const std::string* caption;
    const std::string* className;
    HWND found;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM lp)
{
    Search* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (s->pid && pid != s->pid)
        return TRUE;
    char buf[512];
    if (!s->caption->empty()) {
        GetWindowTextA(hwnd, buf, sizeof buf);
        if (*s->caption != buf)
            return TRUE;
    }
    if (!s->className->empty()) {
        GetClassNameA(hwnd, buf, sizeof buf);
        if (*s->className != buf)
            return TRUE;
    }
    s->found = hwnd;
    // FALSE ends the enumeration, so the first match is kept.
    return FALSE;
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM lp)
{
    char cls[64];
    GetClassNameA(hwnd, cls, sizeof cls);
    // Message text sits in "Static" controls. Those without text, such as an icon's, add nothing,
    // and the others are joined by line breaks.
    if (lstrcmpiA(cls, "Static") == 0) {
        char buf[4096];
        GetWindowTextA(hwnd, buf, sizeof buf);
        std::string* out = reinterpret_cast<std::string*>(lp);
        if (buf[0]) {
            if (!out->empty())
                *out += "\n";
            *out += buf;
        }
    }
    return TRUE;
}

}  // namespace

HWND WaitForWindow(DWORD processId, const std::string& caption, const std::string& className, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        Search s{processId, &caption, &className, nullptr};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
        if (s.found)
            return s.found;
        // Tested after a search, so a timeout of 0 still looks once.
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(20);
    }
}

std::string DialogText(HWND dialog)
{
    std::string text;
    EnumChildWindows(dialog, CollectText, reinterpret_cast<LPARAM>(&text));
    return text;
}

bool DismissMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs, std::string* text)
{
    // "#32770" is the window class of standard Windows dialogs, message boxes included.
    HWND box = WaitForWindow(processId, caption, "#32770", timeoutMs);
    if (!box)
        return false;
    // The text is read before the box is told to close, while its controls still exist.
    if (text)
        *text = DialogText(box);
    // Posting does not wait for the other process, so the box may still be open when this returns
    // true.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return true;
}

}  // namespace testsupport
