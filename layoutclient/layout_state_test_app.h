#pragma once
// Tests only: a launcher object whose state the layout conditions and functions read: a screen
// frame window with a stand-in screen handler, a content database loaded from real files, the
// game's launch flags; and elements made from real XML text.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/com_support.h"
#include "common/xml_parser.h"
#include "autoupdate/update_test_host.h"
#include "layoutclient/ui_handler.h"
#include "layoutclient/xml_element_stream.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "wrapper/game_test_app.h"

namespace layouttest {

// The update tests' recording screen handler: counts references, never deletes itself.
using StandInUIHandler = updatetest::RecordingUI;

// A frame window record (no window) whose handler is given; it holds one reference to it.
class HandlerFrame : public ScreenFrameWindow {
public:
    explicit HandlerFrame(IUIHandler* handler)
    {
        mHandler = handler;
        if (mHandler)
            mHandler->AddRef();
    }
};

// A content_meta.xml with one ShowData entry per content: count, first and last show times.
struct Show {
    const char* contentId;
    int count;
    uint32_t first;
    uint32_t last;
};

inline std::string MetadataText(int variant, const std::vector<Show>& shows)
{
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Metadata>\n";
    text += "\t<Variant>" + std::to_string(variant) + "</Variant>\n";
    text += "\t<InstanceID>00112233445566778899AABBCCDDEEFF</InstanceID>\n";
    text += "\t<OriginalDB>1.5</OriginalDB>\n\t<FirstRunDate>6553F100</FirstRunDate>\n";
    for (const Show& show : shows)
        text += std::string("\t<ShowData><ContentID>") + show.contentId + "</ContentID><ShowCount>" +
                std::to_string(show.count) + "</ShowCount><First>" + std::to_string(show.first) +
                "</First><Last>" + std::to_string(show.last) + "</Last></ShowData>\n";
    return text + "</Metadata>\n";
}

class LayoutStateApp : public GameTestApp {
public:
    ~LayoutStateApp() override { mScreenFrame.reset(); }

    // A frame window record with the stand-in handler: "a screen is shown".
    void ShowStandInScreen() { mScreenFrame.reset(new HandlerFrame(&handler)); }
    // A frame window record holding a reference to the handler.
    void ShowHandler(IUIHandler* handler) { mScreenFrame.reset(new HandlerFrame(handler)); }
    // A frame window record without a handler.
    void ShowFrameWithoutHandler() { mScreenFrame.reset(new HandlerFrame(nullptr)); }
    void CloseScreen() { mScreenFrame.reset(); }

    // Loads the signed content database of that version (a fixture) and the metadata file
    // written into the folder.
    void LoadContent(const testsupport::TempDir& dir, const std::string& version, int variant,
                     const std::vector<Show>& shows)
    {
        const std::string database = TEST_FIXTURES_DIR "\\content\\version_" + version + "\\contentdb.xml";
        const std::string metadata = dir / "content_meta.xml";
        ASSERT_TRUE(testsupport::WriteFileBytes(metadata, MetadataText(variant, shows)));
        mContentDatabase.reset(new ContentDatabase());
        ASSERT_TRUE(mContentDatabase->Load(database)) << ZestCommon::ToNarrow(mContentDatabase->GetError());
        ASSERT_TRUE(mContentDatabase->GetMetadata().Load(metadata));
        ASSERT_FALSE(mContentDatabase->GetMetadata().HasParseError());
    }
    void SetVariant(uint16_t variant) { mContentDatabase->GetMetadata().Variant = variant; }

    void SetGameFlags(bool launched, bool prelaunched)
    {
        mGameLaunched = launched;
        mGamePrelaunched = prelaunched;
    }
    void SetDouble(const std::wstring& key, double value) { mProperties.mDoubles[key] = value; }
    void SetProdName(const std::wstring& name) { mProdName = name; }
    void SetOffering(const std::wstring& offering) { mOffering = offering; }
    void SetInstallTag(const std::wstring& tag) { mInstallTag = tag; }

    StandInUIHandler handler;
};

// The first start tag of the text, as the launcher's element stream hands it to the library.
inline ZestCommon::InterfacePtr<Layout::IXMLElement> ElementOf(const std::wstring& text)
{
    auto* parser = new ZestCommon::XMLParser();
    parser->SetStringSource(text);
    ZestCommon::InterfacePtr<Layout::IXMLElementStream> stream;
    stream.Attach(new XMLParserElementStreamImpl(parser));
    stream->AddRef();
    ZestCommon::InterfacePtr<Layout::IXMLElement> element;
    while (stream->Next(element.Receive()))
        if (element->GetType() == Layout::XML_START)
            return element;
    return ZestCommon::InterfacePtr<Layout::IXMLElement>();
}

inline uint32_t Now() { return static_cast<uint32_t>(time(nullptr)); }

}  // namespace layouttest
