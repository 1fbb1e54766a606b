#pragma once
// Tests only: the real layout library with a recording client, for the launcher's own
// components. Layout text is written to a file of a test folder and parsed with the launcher's
// parser extender (or another one), then the start-up steps run as the screen handler runs them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/string_util.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"
#include "testsupport/temp_dir.h"

namespace componenttest {

using ZestCommon::BStrHolder;
using ZestCommon::BStrToWString;
using ZestCommon::InterfacePtr;

inline std::string N(BSTR text)
{
    return ZestCommon::ToNarrow(BStrToWString(text));
}

// A mono 16-bit tone of `samples` samples at 22050 Hz.
inline std::string Wav(int samples)
{
    std::string data;
    for (int i = 0; i < samples; ++i) {
        int16_t value = static_cast<int16_t>((i / 25) % 2 ? 12000 : -12000);
        data.append(reinterpret_cast<const char*>(&value), 2);
    }
    auto word = [](uint32_t v, int bytes) { return std::string(reinterpret_cast<const char*>(&v), bytes); };
    std::string format = word(1, 2) + word(1, 2) + word(22050, 4) + word(44100, 4) + word(2, 2) + word(16, 2);
    return "RIFF" + word(static_cast<uint32_t>(36 + data.size()), 4) + "WAVEfmt " + word(16, 4) + format + "data" +
           word(static_cast<uint32_t>(data.size()), 4) + data;
}

// Records what the library reports and the commands it runs; fatal errors do not end the process.
class RecordingClient : public Layout::IClient, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(RecordingClient)
    ZEST_INTERFACE_ENTRY(Layout::IID_IClient, Layout::IClient)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // "Name a=1 b=2", the attributes evaluated.
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override
    {
        std::string line = N(action->GetName());
        for (int i = 0; i < action->GetAttributeCount(); ++i) {
            BSTR name = nullptr, value = nullptr;
            InterfacePtr<Layout::IExpression> expression;
            if (action->GetAttribute(i, &name, expression.Receive()) && expression->EvaluateString(&value))
                line += " " + N(name) + "=" + N(value);
            SysFreeString(name);
            SysFreeString(value);
        }
        commands.push_back(line);
        return true;
    }
    bool STDMETHODCALLTYPE IsActionSupported(BSTR name) override { return BStrToWString(name) == L"Note"; }
    int STDMETHODCALLTYPE ShowWarning(const wchar_t*, const wchar_t* text) override
    {
        warnings.push_back(ZestCommon::ToNarrow(std::wstring(text ? text : L"")));
        return IDOK;
    }
    void STDMETHODCALLTYPE ShowFatalError(const wchar_t* caption, const wchar_t* text) override
    {
        fatal.push_back(ZestCommon::ToNarrow(std::wstring(caption ? caption : L"") + L": " + (text ? text : L"")));
    }
    void STDMETHODCALLTYPE Log(BSTR text) override { log.push_back(N(text)); }
    void STDMETHODCALLTYPE Beep() override {}
    bool STDMETHODCALLTYPE Reserved10() override { return false; }
    unsigned STDMETHODCALLTYPE GetRandom() override { return 4; }
    bool STDMETHODCALLTYPE SetCursor(int) override { return true; }
    bool STDMETHODCALLTYPE SetClipboardText(BSTR) override { return false; }
    bool STDMETHODCALLTYPE GetClipboardText(BSTR*) override { return false; }
    void STDMETHODCALLTYPE ResolveXMLPath(BSTR name, BSTR* path) override { ZestCommon::SetBStr(path, BStrToWString(name)); }
    bool STDMETHODCALLTYPE ReservedLast() override { return true; }

    std::vector<std::string> commands, warnings, fatal, log;
};

class LayoutHost {
public:
    LayoutHost()
    {
        mClient.Attach(new RecordingClient());
        mClient->AddRef();
        EXPECT_EQ(GetLayoutLibrary().CreateLayoutSystem(mSystem.Receive(), Layout::LAYOUT_SYSTEM_VERSION), 3);
        mSystem->SetClient(mClient.Get());
        EXPECT_TRUE(mSystem->CreateComponentManager(mManager.Receive()));
        mManager->SetSize(800, 600);
    }
    ~LayoutHost() { Release(); }

    // Everything the library holds goes; the client is back to the host's reference.
    void Release()
    {
        mContainer.Release();
        mManager.Release();
        mSystem.Release();
    }

    // Parses the text as `name` in the test folder; false with the parser's error in `error`.
    bool Parse(const std::string& text, std::string* error = nullptr, Layout::IManifestParserExtender* extender = nullptr,
               const std::string& name = "layout.xml")
    {
        EXPECT_TRUE(testsupport::WriteFileBytes(dir / name, text));
        InterfacePtr<Layout::IManifestParser> parser;
        if (!mManager->CreateManifestParser(parser.Receive()))
            return false;
        InterfacePtr<Layout::IManifestParserExtender> ours;
        if (!extender) {
            ours.Attach(new ClientLayoutParserExtender());
            ours->AddRef();
            extender = ours.Get();
        }
        parser->AddParserExtender(0, extender);
        BStrHolder path(ZestCommon::ToWide(dir / name));
        bool ok = parser->Parse(path);
        if (error)
            *error = N(parser->GetErrorText());
        return ok;
    }

    // Parses and runs the start-up steps; false at the first that fails.
    bool StartUp(const std::string& text, std::string* error = nullptr,
                 Layout::IManifestParserExtender* extender = nullptr)
    {
        if (!Parse(text, error, extender))
            return false;
        if (FAILED(mManager->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                            reinterpret_cast<void**>(mContainer.Receive()))))
            return false;
        BSTR text2 = nullptr;
        bool ok = mContainer->RemoveInvalidContent() && mContainer->CacheComponentNames(&text2) &&
                  mContainer->BuildWidgetHierarchy() && mContainer->SetUpActions() && mContainer->HookUpAnchorTargets();
        if (error && text2)
            *error = N(text2);
        SysFreeString(text2);
        if (!ok)
            return false;
        mManager->InstantiateInitiallyVisibleComponents();
        mManager->ProcessEvents();
        return true;
    }

    // A new reference, or null.
    InterfacePtr<Layout::ILayoutComponent> Find(const wchar_t* name)
    {
        BStrHolder n(name);
        return InterfacePtr<Layout::ILayoutComponent>(mContainer ? mContainer->FindComponent(n) : nullptr);
    }

    // Fires a named event on a component and runs the queue.
    void Fire(const wchar_t* component, const wchar_t* event)
    {
        BStrHolder c(component), e(event);
        mManager->FireEvent(c, Layout::EVENT_Named, e);
        mManager->ProcessEvents();
    }

    // The value text as the library hands it out (a new string, freed here).
    std::wstring ValueText(Layout::ILayoutComponent* component)
    {
        BSTR text = component->GetValueText();
        std::wstring value = BStrToWString(text);
        SysFreeString(text);
        return value;
    }

    testsupport::TempDir dir;
    InterfacePtr<RecordingClient> mClient;
    InterfacePtr<Layout::ILayoutSystem> mSystem;
    InterfacePtr<Layout::ILayoutComponentManager> mManager;
    InterfacePtr<Layout::ILayoutComponentContainer> mContainer;
};

}  // namespace componenttest
