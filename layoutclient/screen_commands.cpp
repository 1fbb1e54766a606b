// The screen commands of the handler, and the rest of the layout library's client callbacks.
#include <windows.h>
#include <shellapi.h>

#include <cwctype>
#include <map>

#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/system_util.h"
#include "common/string_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/screen_frame_window.h"
#include "wrapper/wrapper_app.h"

namespace {

// A check is not answered sooner than this, even when the download is done at once, so that the
// screen shown meanwhile does not just flash by.
const DWORD kConnectCheckMinMs = 2000;
// Counted from the end of the minimum wait, not from the start, so a check gives up a little over
// 122 seconds after it began.
const DWORD kConnectCheckTimeoutMs = 120000;

// Shows the attribute's invalid-value box.
void ShowInvalidValue(Layout::IAction* action, const std::wstring& name, const std::wstring& error)
{
    // File and line are those of the action in the layout, so whoever wrote it can find the
    // attribute.
    std::wstring text = L"Invalid value specified for attribute '" + name + L"'\nSpecified in " +
                        ZestCommon::BStrToWString(action->GetFileName()) + L" on line " +
                        std::to_wstring(action->GetLine()) + L"\n\n" + error;
    WrapperApp::GetInstance()->MessageBox(nullptr, text, L"ERROR", MB_ICONERROR);
}

// Evaluates an attribute's value expression; false after the invalid-value box.
bool EvaluateAttribute(Layout::IAction* action, const std::wstring& name, Layout::IExpression* value,
                       std::wstring* text)
{
    BSTR result = nullptr;
    // A missing expression counts as a failure with an empty reason. The text is copied and the
    // BSTR freed before the outcome is looked at, so both ways out leave nothing behind.
    bool ok = value && value->EvaluateString(&result);
    *text = ZestCommon::BStrToWString(result);
    SysFreeString(result);
    if (!ok) {
        ShowInvalidValue(action, name, value ? ZestCommon::BStrToWString(value->GetErrorText()) : std::wstring());
        return false;
    }
    return true;
}

void ShowErrorBox(const std::wstring& text)
{
    WrapperApp::GetInstance()->MessageBox(nullptr, text, L"ERROR", MB_ICONERROR);
}

// Ends the screens: the taskbar placeholder and the frame window go, the play flags are set.
void EndScreens(bool play, bool* handlerPlay)
{
    // Either window may be absent and is then skipped. The handler's flag and the application's
    // get the same value, so both must be set here together.
    WrapperApp* app = WrapperApp::GetInstance();
    if (FakeGameWindow* fake = app->GetFakeGameWindow())
        fake->Destroy();
    if (ScreenFrameWindow* frame = app->GetScreenFrame())
        frame->DestroyFrameWindow();
    *handlerPlay = play;
    app->SetPlayRequested(play);
}

std::wstring Extension(const std::wstring& path)
{
    // A dot only counts in the last part of the path. In "C:\a.b\readme" the last dot is at 4 and
    // the last slash at 6, so the result is empty. Otherwise it is the dot and what follows, in
    // small letters: "C:\NOTES.TXT" gives ".txt".
    size_t dot = path.find_last_of(L'.');
    size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return ZestCommon::ToLower(path.substr(dot));
}

}  // namespace

bool ClientUIHandler::GetRequiredAttribute(Layout::IAction* action, const wchar_t* name, std::wstring* value)
{
    // Looks through the attributes in order, comparing names with their case. The first match
    // decides, even if its value cannot be evaluated. An empty value still counts as given. Either
    // failure shows its own box, so callers just return false.
    int count = action->GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        BSTR attributeName = nullptr;
        ZestCommon::InterfacePtr<Layout::IExpression> expression;
        if (!action->GetAttribute(i, &attributeName, expression.Receive())) {
            // The name may have been filled in although the call failed. SysFreeString accepts
            // null, so it can be called either way.
            SysFreeString(attributeName);
            continue;
        }
        bool match = ZestCommon::BStrToWString(attributeName) == name;
        SysFreeString(attributeName);
        if (match)
            return EvaluateAttribute(action, name, expression.Get(), value);
    }
    ShowErrorBox(std::wstring(L"Missing required attribute '") + name + L"'");
    return false;
}

bool ClientUIHandler::Play(Layout::IAction*)
{
    // Play and Close differ only in the flag they leave behind.
    EndScreens(true, &mPlayRequested);
    return true;
}

bool ClientUIHandler::Close(Layout::IAction*)
{
    EndScreens(false, &mPlayRequested);
    return true;
}

bool ClientUIHandler::ConnectCheck(Layout::IAction* action)
{
    // Only starts the check and returns. PollConnectCheck later reads the result and shows one of
    // the two screens, so both names are needed up front.
    std::wstring failed, success;
    if (!GetRequiredAttribute(action, L"failed_show", &failed) ||
        !GetRequiredAttribute(action, L"success_show", &success))
        return false;

    ZestCommon::BStrHolder key(L"URL_ConnectCheck");
    BSTR url = nullptr;
    bool found = false;
    ZestCommon::InterfacePtr<Layout::IEventListener> listener(action->GetListener());
    if (listener) {
        // The component that owns the listener is asked for the address first, so a string in its
        // scope goes before the general ones. A listener that is no layout component simply leads
        // to the fallback below.
        ZestCommon::InterfacePtr<Layout::ILayoutComponent> owner;
        if (SUCCEEDED(listener->QueryInterface(Layout::IID_ILayoutComponent,
                                               reinterpret_cast<void**>(owner.Receive()))) &&
            owner)
            found = owner->GetString(key, &url);
    }
    if (!found) {
        // Without a component manager there is nowhere left to look, which gets a different
        // message from an address that is not defined.
        Layout::IPropertyContainer* strings = mComponentManager ? mComponentManager->GetProperties() : nullptr;
        if (!strings) {
            SysFreeString(url);
            ShowErrorBox(L"Failed to get properties from ILayoutComponentManager");
            return false;
        }
        found = strings->GetString(key, &url);
    }
    // Copied and freed before the result is tested, so the error path below has nothing to clean
    // up.
    std::wstring address = ZestCommon::BStrToWString(url);
    SysFreeString(url);
    if (!found) {
        ShowErrorBox(L"'URL_ConnectCheck' was not specified in strings.xml!");
        return false;
    }

    // A check still running is forgotten: its result is no longer polled, and the new download,
    // screens and deadline take its place.
    mConnectCheckDownloader.Release();
    ZestCommon::InterfacePtr<WebDownloader> downloader;
    downloader.Set(new WebDownloader());
    ZestCommon::BStrHolder burl(address);
    downloader->Start(burl);
    WrapperApp::GetInstance()->GetDownloaderPool().Add(downloader.Get());
    mConnectCheckDownloader = downloader;
    mConnectCheckFailedScreen = failed;
    mConnectCheckSuccessScreen = success;
    // The earliest time for an answer. A check started at 10000 is first judged after 12000 and
    // gives up after 132000.
    mConnectCheckDeadline = WrapperApp::GetInstance()->GetTime() + kConnectCheckMinMs;
    return true;
}

// Meant to be called again and again, and does nothing while no check is running. It acts once per
// check, after the minimum wait, when the download has ended or the time is up.
void ClientUIHandler::PollConnectCheck()
{
    if (!mConnectCheckDownloader)
        return;
    DynamicContent::Status status = mConnectCheckDownloader->GetStatus();
    DWORD now = WrapperApp::GetInstance()->GetTime();
    // Signed differences keep the comparisons right across the clock's wrap.
    if (static_cast<LONG>(now - mConnectCheckDeadline) <= 0)
        return;
    WrapperApp* app = WrapperApp::GetInstance();
    // After the timeout the status read above still decides. A download that is pending then is
    // not done, so the failed screen comes.
    if (static_cast<LONG>(now - mConnectCheckDeadline) > static_cast<LONG>(kConnectCheckTimeoutMs)) {
        app->Log("Connect check timed out.\n");
    } else if (status == DynamicContent::STATUS_Pending) {
        return;
    }
    // The check ends before the screen changes: showing a screen may start another check.
    ZestCommon::InterfacePtr<WebDownloader> done = mConnectCheckDownloader;
    mConnectCheckDownloader.Release();
    if (status == DynamicContent::STATUS_Done) {
        // ToNarrow makes a copy that lives until the call returns, so a new check started by the
        // screen may overwrite the stored names without harm to this one.
        ShowScreen(ZestCommon::ToNarrow(mConnectCheckSuccessScreen).c_str());
    } else {
        app->Log("Connect check error: %s\n", WebDownloader::StatusText(status).c_str());
        ShowScreen(ZestCommon::ToNarrow(mConnectCheckFailedScreen).c_str());
    }
}

bool ClientUIHandler::PushBreadcrumb(Layout::IAction* action)
{
    std::wstring screen;
    if (!GetRequiredAttribute(action, L"screen", &screen))
        return false;
    // The names form a stack and may repeat. The screen is not looked up here, so an unknown name
    // only shows when it is popped.
    mBreadcrumbs.push_back(screen);
    return true;
}

// Returns to the screens in reverse order: after A and B were pushed, the first call shows B and
// the second A. An empty stack fails without a box.
bool ClientUIHandler::PopBreadcrumb(Layout::IAction*)
{
    if (mBreadcrumbs.empty())
        return false;
    std::wstring screen = mBreadcrumbs.back();
    // Removed before the screen is shown, because its events may push breadcrumbs of their own.
    // The name is gone even if ShowScreen fails.
    mBreadcrumbs.pop_back();
    return ShowScreen(ZestCommon::ToNarrow(screen).c_str());
}

namespace {

// The full path as the file system will take it: trailing dots and blanks of the last part
// dropped, as the system drops them. Empty for device, stream and unreadable forms.
std::wstring CanonicalShellPath(const std::wstring& target)
{
    // The system functions stop at a null character, so a text with one inside would be judged by
    // more than what is opened.
    if (target.empty() || target.find(L'\0') != std::wstring::npos)
        return std::wstring();
    // With no buffer the call returns the size needed, counting the terminator. The second call
    // returns the length without it, so a result of size or more means that the path no longer
    // fits, for instance because the current directory changed in between.
    DWORD size = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (size == 0 || size > 32768)
        return std::wstring();
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(target.c_str(), size, &full[0], nullptr);
    if (got == 0 || got >= size)
        return std::wstring();
    full.resize(got);
    for (;;) {
        size_t end = full.size();
        // "C:\a\run.exe. ." becomes "C:\a\run.exe", so the extension judged later is .exe and not
        // the bare dot at the end. When nothing but dots and blanks follows the last backslash,
        // the path stays as it is.
        while (end > 0 && (full[end - 1] == L'.' || full[end - 1] == L' '))
            --end;
        // "C:\dir\." and "C:\dir\.." were resolved by the system; only names end like this.
        if (end == full.size() || end == 0 || full[end - 1] == L'\\')
            break;
        full.resize(end);
    }
    // Device names ("\\?\", "\\.\") and alternate streams (a ':' past the drive) are no documents.
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0 ||
        full.find(L':', 2) != std::wstring::npos)
        return std::wstring();
    // The search for a colon starts at index 2, just past the one of the drive. "C:\a.txt:x" has a
    // second one at index 8 and so comes back empty.
    return full;
}

}  // namespace

// Accepts web and mail addresses, existing folders, and existing files with an extension from the
// list. What may be opened is written to opened, which may be null and is left alone on refusal.
// Callers should open that text and not their own.
bool ClientUIHandler::IsSafeShellTarget(const std::wstring& target, std::wstring* opened)
{
    // Lowered just for comparing the prefix. An address is handed on as it was written, since its
    // path may depend on case.
    std::wstring lower = ZestCommon::ToLower(target);
    if (lower.compare(0, 7, L"http://") == 0 || lower.compare(0, 8, L"https://") == 0 ||
        lower.compare(0, 7, L"mailto:") == 0) {
        if (opened)
            *opened = target;
        return true;
    }
    const std::wstring full = CanonicalShellPath(target);
    if (full.empty())
        return false;
    // A path that does not exist, or whose attributes cannot be read, is refused before its
    // extension matters.
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // Folders pass whatever their name, so the extension is looked at for files only.
    bool allowed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!allowed) {
        // Documents the shell opens in a viewer; every other type may be something it runs.
        static const wchar_t* const kDocuments[] = {
            L".txt", L".rtf", L".pdf", L".htm", L".html", L".doc", L".docx", L".odt", L".xps",
            L".jpg", L".jpeg", L".png", L".gif", L".bmp", L".mp3", L".wav", L".ogg", L".wma",
            L".avi", L".mpg", L".mpeg", L".mp4", L".wmv",
        };
        // Taken from the canonical path, not from the text passed in, so dots or blanks at the end
        // cannot hide the real type. The entries above are in small letters with their dot, the
        // form Extension returns. A file without an extension matches none.
        const std::wstring extension = Extension(ZestCommon::ToLower(full));
        for (const wchar_t* document : kDocuments)
            allowed |= extension == document;
    }
    if (allowed && opened)
        *opened = full;
    return allowed;
}

void ClientUIHandler::OpenWithShell(const std::wstring& target)
{
    // Makes no check of its own. Execute passes the target that IsSafeShellTarget gave back, and
    // any other caller has to do the same.
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool ClientUIHandler::Execute(Layout::IAction* action)
{
    std::wstring command;
    if (!GetRequiredAttribute(action, L"command", &command))
        return false;
    // A layout may name what it opens from downloaded content: only addresses and documents go
    // to the shell, never anything it would run; the path judged is the path opened.
    std::wstring target;
    // A refusal is logged but still returns true, so the action counts as handled. False means
    // that the command attribute was missing or could not be evaluated.
    if (IsSafeShellTarget(command, &target))
        OpenWithShell(target);
    else
        WrapperApp::GetInstance()->Log("Execute refused: %s\n", ZestCommon::ToNarrow(command).c_str());
    return true;
}

bool ClientUIHandler::SetInstallTagSuffix(Layout::IAction* action)
{
    std::wstring suffix;
    if (!GetRequiredAttribute(action, L"suffix", &suffix))
        return false;
    WrapperApp::GetInstance()->SetInstallTagSuffix(suffix);
    return true;
}

// Starts the game behind a preview of the given size. Width is read and checked in full before
// height, so a layout with both wrong shows one box at a time.
bool ClientUIHandler::PrelaunchGame(Layout::IAction* action)
{
    std::wstring widthText, heightText;
    int width = 0, height = 0;
    if (!GetRequiredAttribute(action, L"width", &widthText))
        return false;
    // The preview's shared memory is sized from these: a size no screen has is refused.
    const int kLargest = 4096;
    // Both ends are allowed: 1 and 4096 pass, 0 and 4097 do not. Text that is no number gets the
    // same box.
    if (!ZestCommon::ParseInt(widthText, width) || width < 1 || width > kLargest) {
        ShowErrorBox(L"Invalid value specified for attribute 'width'");
        return false;
    }
    if (!GetRequiredAttribute(action, L"height", &heightText))
        return false;
    if (!ZestCommon::ParseInt(heightText, height) || height < 1 || height > kLargest) {
        ShowErrorBox(L"Invalid value specified for attribute 'height'");
        return false;
    }
    WrapperApp* app = WrapperApp::GetInstance();
    // A game that is already being watched is left alone, and the action fails without a box.
    if (app->GetGameMonitor())
        return false;
    app->LaunchGame(true, width, height);
    return true;
}

bool ClientUIHandler::UpdateConfirm(Layout::IAction* action)
{
    std::wstring text;
    bool confirm = false;
    if (!GetRequiredAttribute(action, L"confirm", &text))
        return false;
    // Text that cannot be read as a yes or no never reaches the update driver, which goes on
    // waiting for an answer.
    if (!ZestCommon::ParseBool(text, confirm)) {
        ShowErrorBox(L"Invalid value specified for attribute 'confirm'");
        return false;
    }
    WrapperApp::GetInstance()->GetUpdateDriver().OnUserResponse(confirm);
    return true;
}

// Fires one of two events at the action's listener, depending on where the value lies. Missing
// attributes show a box, but numbers that cannot be read just make the action fail.
bool ClientUIHandler::CheckRange(Layout::IAction* action)
{
    std::wstring inRange, elseEvent, minText, maxText, valueText;
    if (!GetRequiredAttribute(action, L"inrange_event", &inRange) ||
        !GetRequiredAttribute(action, L"else_event", &elseEvent) || !GetRequiredAttribute(action, L"min", &minText) ||
        !GetRequiredAttribute(action, L"max", &maxText) || !GetRequiredAttribute(action, L"value", &valueText))
        return false;
    ZestCommon::InterfacePtr<Layout::IEventListener> listener(action->GetListener());
    if (!listener)
        return false;
    double value = 0, min = 0, max = 0;
    if (!ZestCommon::ParseDouble(valueText, value) || !ZestCommon::ParseDouble(minText, min) ||
        !ZestCommon::ParseDouble(maxText, max))
        return false;
    // Both limits belong to the range: with 5 and 10, a value of 10 fires inrange_event and 10.5
    // fires else_event. If min is above max, nothing is in range.
    const std::wstring& chosen = (min <= value && value <= max) ? inRange : elseEvent;
    ZestCommon::BStrHolder name(chosen);
    int code = Layout::EVENT_None;
    // The library's function turns the name of a built-in event into its code. Where the library
    // does not offer it, the event goes out as a named one. The name is passed along in both
    // cases.
    if (StringToEventCodeFn toCode = GetLayoutLibrary().StringToEventCode)
        toCode(name, &code);
    else
        code = Layout::EVENT_Named;
    return listener->FireEvent(code, name);
}

bool ClientUIHandler::WebGet(Layout::IAction* action)
{
    std::wstring url;
    if (!GetRequiredAttribute(action, L"URL", &url))
        return false;
    // Unlike ConnectCheck, the handler keeps no pointer to the download. It is handed to the pool
    // and no screen depends on how it ends.
    ZestCommon::InterfacePtr<WebDownloader> downloader;
    downloader.Set(new WebDownloader());
    ZestCommon::BStrHolder burl(url);
    downloader->Start(burl);
    WrapperApp::GetInstance()->GetDownloaderPool().Add(downloader.Get());
    return true;
}

bool ClientUIHandler::RecordClientMetric(Layout::IAction* action)
{
    std::wstring actionText, valueText;
    // Checked before asking whether metrics are on, so a mistake in the layout shows up on every
    // machine. With metrics off the action still succeeds.
    if (!GetRequiredAttribute(action, L"action", &actionText) || !GetRequiredAttribute(action, L"value", &valueText))
        return false;
    ClientMetrics& metrics = WrapperApp::GetInstance()->GetClientMetrics();
    if (!metrics.IsEnabled())
        return true;
    std::map<std::wstring, std::wstring> attributes;
    int count = action->GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        BSTR rawName = nullptr;
        ZestCommon::InterfacePtr<Layout::IExpression> expression;
        bool got = action->GetAttribute(i, &rawName, expression.Receive());
        std::wstring name = ZestCommon::BStrToWString(rawName);
        SysFreeString(rawName);
        // The value is passed to RecordEvent separately and time is left out, so a layout cannot
        // set it through an attribute of that name. The action itself stays among the attributes.
        if (!got || name == L"time" || name == L"value")
            continue;
        std::wstring text;
        // One attribute that cannot be evaluated stops the action before anything is recorded, so
        // no event goes in with parts missing.
        if (!EvaluateAttribute(action, name, expression.Get(), &text))
            return false;
        // insert does not overwrite, so the first of two attributes with the same name stays.
        attributes.insert({name, text});
    }
    metrics.RecordEvent(attributes, valueText);
    // Compared with its case. Other events are recorded here without being posted.
    if (actionText == L"registration")
        metrics.Post();
    return true;
}

bool ClientUIHandler::UpdateDialogClosed(Layout::IAction*)
{
    WrapperApp::GetInstance()->GetUpdateDriver().OnUpdateDialogClosed();
    return true;
}

bool ClientUIHandler::CancelUpdateDownload(Layout::IAction*)
{
    WrapperApp::GetInstance()->GetUpdateDriver().CancelCurrentDownload();
    return true;
}

bool ClientUIHandler::CancelAllUpdateChecks(Layout::IAction*)
{
    WrapperApp::GetInstance()->GetUpdateManager().CancelAllUpdateChecks();
    return true;
}

bool ClientUIHandler::DebugOut(Layout::IAction* action)
{
    std::wstring message;
    if (!GetRequiredAttribute(action, L"message", &message))
        return false;
    WriteLine(message.c_str());
    return true;
}

// Client callbacks.

namespace {

std::wstring UpperName(BSTR name)
{
    // The command table is searched with the name in capitals, so its keys must be in capitals as
    // well. A layout may write "Play" or "play" and reach the same command.
    std::wstring text = ZestCommon::BStrToWString(name);
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

}  // namespace

bool STDMETHODCALLTYPE ClientUIHandler::ExecuteAction(Layout::IAction* action)
{
    if (!action)
        return false;
    // False means a null action, an unknown name or a command that failed; the caller cannot tell
    // them apart from the result alone.
    auto found = mCommands.find(UpperName(action->GetName()));
    if (found == mCommands.end())
        return false;
    return (this->*(found->second))(action);
}

bool STDMETHODCALLTYPE ClientUIHandler::IsActionSupported(BSTR name)
{
    // Folds the name just as ExecuteAction does, so the two agree on which commands exist.
    return mCommands.count(UpperName(name)) != 0;
}

int STDMETHODCALLTYPE ClientUIHandler::ShowWarning(const wchar_t* caption, const wchar_t* text)
{
    return WrapperApp::GetInstance()->MessageBox(nullptr, text ? text : L"", caption ? caption : L"", MB_ICONWARNING);
}

void STDMETHODCALLTYPE ClientUIHandler::ShowFatalError(const wchar_t* caption, const wchar_t* text)
{
    WrapperApp* app = WrapperApp::GetInstance();
    // The box comes first and the saving after the player has closed it. None of the later steps
    // runs until then.
    app->MessageBox(nullptr, text ? text : L"", caption ? caption : L"", MB_ICONERROR);
    // No orderly shut-down from inside the library, but what the player would lose is kept.
    app->GetClientMetrics().SaveEventLog();
    // The error may come before a database exists. The path is the one beside the content folder,
    // worked out anew from the content directory.
    if (ContentDatabase* database = app->GetContentDatabase())
        database->GetMetadata().Save(
            ZestCommon::ResolveRelativePath("..\\content_meta.xml", ZestCommon::GetContentDir()));
    app->GetUpdateManager().SaveStates();
    // A game started behind the preview hears that the preview is over, and is not left behind.
    if (app->IsGamePrelaunched()) {
        // The video events are closed before the game is told to end. A game that was started
        // normally, not behind a preview, is left running.
        app->CloseShmVideoEvents();
        if (GameProcessMonitor* monitor = app->GetGameMonitor())
            monitor->CloseGame();
    }
    app->EndProcess(-1);
}

void STDMETHODCALLTYPE ClientUIHandler::Log(BSTR text)
{
    WriteLine(ZestCommon::BStrToWString(text).c_str());
}

void STDMETHODCALLTYPE ClientUIHandler::Beep()
{
    // The value -1 asks Windows for the plain beep instead of one of the sounds of the system
    // scheme.
    MessageBeep(static_cast<UINT>(-1));
}

unsigned STDMETHODCALLTYPE ClientUIHandler::GetRandom()
{
    // Each call draws the next number from the generator kept in the content metadata and so moves
    // it on. Without a database every call gives 0.
    ContentDatabase* database = WrapperApp::GetInstance()->GetContentDatabase();
    if (!database)
        return 0;
    return static_cast<unsigned>(database->GetMetadata().Generator.Next());
}

bool STDMETHODCALLTYPE ClientUIHandler::SetCursor(int type)
{
    // Maps the library's cursor numbers to the application's kinds: 0 and 1 stay the same, while 2
    // becomes 3 and 3 becomes 2.
    static const int kKinds[] = {0, 1, 3, 2};
    if (type >= 0 && type <= 3) {
        // Drops an override left by the wait cursor, which would otherwise go on covering the kind
        // set next.
        SetOverrideCursor(nullptr);
        SetCursorKind(kKinds[type]);
        return true;
    }
    if (type == Layout::CURSOR_Wait) {
        // The wait cursor has no kind of its own, so it is laid over the normal one as an
        // override. Any other type returns false and changes nothing.
        SetOverrideCursor(LoadCursor(nullptr, IDC_WAIT));
        SetCursorKind(0);
        return true;
    }
    return false;
}

bool STDMETHODCALLTYPE ClientUIHandler::SetClipboardText(BSTR text)
{
    CopyToClipboard(ZestCommon::BStrToWString(text));
    return true;
}

bool STDMETHODCALLTYPE ClientUIHandler::GetClipboardText(BSTR* text)
{
    // The new BSTR belongs to the caller, who frees it. ResolveXMLPath below hands its path over
    // in the same way.
    ZestCommon::SetBStr(text, Zest::ZestAppBase::GetClipboardText());
    return true;
}

void STDMETHODCALLTYPE ClientUIHandler::ResolveXMLPath(BSTR name, BSTR* path)
{
    ZestCommon::SetBStr(path, ZestCommon::ResolveXMLPath(ZestCommon::BStrToWString(name)));
}
