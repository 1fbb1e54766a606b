// Drives a running launcher's screen through the automation hooks: finds the launcher's screen
// frame window, sends the messages of a script and prints every answer.
//
//   automation_tool <launcher pid> <script file> [<output file>]
//
// Script lines (blank lines and lines starting with '#' are skipped):
//   [<var>=]<Message> [<argument>...]   a hook message by its name without "WRAPHOOK_". Numbers
//                                     go in wParam/lParam as the message expects; the text of
//                                     GetNamedComponentID, SetValue and ShowScreen travels as a
//                                     record in this process; GetName and GetValue read the text
//                                     back. "$var" is replaced by an earlier answer.
//   Buttons                           every visible button: "button <id> <name>".
//   Click <id>                        selects the widget and clicks the centre of its box, once
//                                     GetComponentAtPoint has confirmed that the widget is there.
//   WaitIdle                          until the layout's event queue is empty.
// Each answer is printed as "<line> -> <answer>"; a failure ends the run with exit code 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

FILE* gOut = nullptr;
HWND gFrame = nullptr;
std::map<std::string, std::string> gVars;

void Print(const std::string& line)
{
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
    if (gOut) {
        fprintf(gOut, "%s\n", line.c_str());
        fflush(gOut);
    }
}

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (owner == search->processId && strcmp(name, "DRMFrameWindow") == 0 && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForFrame(DWORD processId, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount();;) {
        Search search{processId, nullptr};
        EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&search));
        if (search.found || GetTickCount() - start > timeoutMs)
            return search.found;
        Sleep(50);
    }
}

LRESULT Send(const std::string& message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    UINT number = RegisterWindowMessageA(("WRAPHOOK_" + message).c_str());
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(gFrame, number, wParam, lParam, SMTO_NORMAL, 10000, &result))
        return -2;
    return static_cast<LRESULT>(result);
}

// A record of this process: 32-bit length, then the bytes.
LRESULT SendText(const std::string& message, const std::string& text)
{
    std::vector<char> record(4 + text.size());
    DWORD length = static_cast<DWORD>(text.size());
    memcpy(record.data(), &length, 4);
    memcpy(record.data() + 4, text.data(), text.size());
    return Send(message, reinterpret_cast<WPARAM>(record.data()), GetCurrentProcessId());
}

// GetName or GetValue: the length first, then the bytes written into this process.
std::string ReadText(const std::string& message, LRESULT* written)
{
    LRESULT length = Send(message + "Length");
    if (length <= 0 || length > 64 * 1024) {
        *written = 0;
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    *written = Send(message, reinterpret_cast<WPARAM>(buffer.data()), GetCurrentProcessId());
    return std::string(buffer.data());
}

std::string Expand(const std::string& word)
{
    if (word.size() > 1 && word[0] == '$') {
        auto found = gVars.find(word.substr(1));
        return found == gVars.end() ? word : found->second;
    }
    return word;
}

long Number(const std::string& word)
{
    return strtol(Expand(word).c_str(), nullptr, 0);
}

bool Click(LRESULT id)
{
    if (Send("SelectComponent", 0, id) != 1)
        return false;
    LRESULT x = Send("GetComponentX"), y = Send("GetComponentY");
    LRESULT width = Send("GetComponentWidth"), height = Send("GetComponentHeight");
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return false;
    // Positions are relative to the parent: the point test tells whether that is the screen's.
    int cx = static_cast<int>(x + width / 2), cy = static_cast<int>(y + height / 2);
    if (Send("GetComponentAtPoint", 0, MAKELPARAM(cx, cy)) != id)
        return false;
    HWND screen = FindWindowExA(gFrame, nullptr, "ZestWindow", nullptr);
    if (!screen)
        return false;
    const LPARAM at = MAKELPARAM(cx, cy);
    PostMessageA(screen, WM_MOUSEMOVE, 0, at);
    PostMessageA(screen, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(screen, WM_LBUTTONUP, 0, at);
    return true;
}

bool RunLine(const std::string& line)
{
    std::string target, command = line;
    size_t equals = line.find('=');
    size_t blank = line.find(' ');
    if (equals != std::string::npos && (blank == std::string::npos || equals < blank)) {
        target = line.substr(0, equals);
        command = line.substr(equals + 1);
    }
    std::istringstream words(command);
    std::string name;
    words >> name;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    std::vector<std::string> args;
    for (std::istringstream split(rest); split;) {
        std::string word;
        if (split >> word)
            args.push_back(word);
    }

    std::string answer;
    bool ok = true;
    if (name == "Buttons") {
        for (LRESULT id = Send("GetFirstButtonId"); id >= 0; id = Send("GetNextButtonId")) {
            Send("SelectComponent", 0, id);
            LRESULT written = 0;
            Print("button " + std::to_string(id) + " " + ReadText("GetName", &written));
        }
        answer = "done";
    } else if (name == "Click") {
        ok = args.size() == 1 && Click(Number(args[0]));
        answer = ok ? "clicked" : "no widget to click";
    } else if (name == "WaitIdle") {
        DWORD start = GetTickCount();
        while (Send("IsEventQueueEmpty") != 1 && GetTickCount() - start < 10000)
            Sleep(20);
        answer = Send("IsEventQueueEmpty") == 1 ? "idle" : "busy";
    } else if (name == "GetNamedComponentID" || name == "SetValue" || name == "ShowScreen") {
        answer = std::to_string(SendText(name, Expand(rest)));
    } else if (name == "GetName" || name == "GetValue") {
        LRESULT written = 0;
        std::string text = ReadText(name, &written);
        answer = std::to_string(written) + " '" + text + "'";
    } else if (name == "GetComponentAtPoint") {
        if (args.size() != 2)
            return false;
        LPARAM point = MAKELPARAM(static_cast<WORD>(Number(args[0])), static_cast<WORD>(Number(args[1])));
        answer = std::to_string(Send(name, 0, point));
    } else if (name == "SelectComponent") {
        if (args.size() != 1)
            return false;
        answer = std::to_string(Send(name, 0, Number(args[0])));
    } else if (name == "GetFirstTypedId" || name == "GetNextTypedId") {
        if (args.size() != 1)
            return false;
        answer = std::to_string(Send(name, static_cast<WPARAM>(Number(args[0]))));
    } else {
        answer = std::to_string(Send(name));
    }
    if (!target.empty())
        gVars[target] = answer;
    Print(line + " -> " + answer);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: automation_tool <launcher pid> <script file> [<output file>]\n");
        return 2;
    }
    DWORD processId = strtoul(argv[1], nullptr, 10);
    FILE* script = fopen(argv[2], "rb");
    if (!script) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    if (argc > 3)
        gOut = fopen(argv[3], "wb");
    gFrame = WaitForFrame(processId, 30000);
    if (!gFrame) {
        Print("no screen frame window");
        return 1;
    }
    Print("frame found");
    char buffer[4096];
    int result = 0;
    while (fgets(buffer, sizeof(buffer), script)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (!RunLine(line)) {
            Print("failed: " + line);
            result = 1;
            break;
        }
    }
    fclose(script);
    Print("end");
    if (gOut)
        fclose(gOut);
    return result;
}
