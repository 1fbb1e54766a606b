#pragma once
#include <windows.h>

#include <string>

namespace testsupport {

// Polls for a top-level window of the given process (0: any) whose caption is `caption`
// (class name `className` when caption is empty); null after timeoutMs.
HWND WaitForWindow(DWORD processId, const std::string& caption, const std::string& className, DWORD timeoutMs);

// Text of every static control in a dialog (a message box's body).
std::string DialogText(HWND dialog);

// Finds a message box with the caption, returns its body text and presses its default button.
bool DismissMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs, std::string* text = nullptr);

}  // namespace testsupport
