// The "Ref" component and its widget on the real layout library and a real signed content
// database: the listing's layout as the tag's body with the content's strings and folders in
// scope, the tag's own body without a listing, the failures, the tag-body protocol, the panel's
// sizing and the show recording.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/system_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_component_test_host.h"
#include "layoutclient/layout_state_test_app.h"
#include "layoutclient/ref_component.h"
#include "layoutclient/xml_element_stream.h"
#include "framework/sound_manager.h"
#include "wrapper/content_test_files.h"

using namespace componenttest;

namespace {

// A launcher whose content database is read from the test's signed files.
class ContentApp : public layouttest::LayoutStateApp {
public:
    // Starts from a fresh database on each call. The content file is loaded first and the metadata
    // only when that succeeded, so metadataPath must be set before the call.
    bool LoadDatabase(const std::string& path)
    {
        mContentDatabase.reset(new ContentDatabase());
        return mContentDatabase->Load(path) && mContentDatabase->GetMetadata().Load(metadataPath);
    }
    std::string metadataPath;
};

// Records what a Ref puts into and takes out of its scope; holds the tables it is given.
class RecordingScope : public Layout::IResourceScope, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(RecordingScope)
    ZEST_INTERFACE_ENTRY(Layout::IID_IResourceScope, Layout::IResourceScope)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    bool STDMETHODCALLTYPE AddStringTable(Layout::IPropertyContainer* table) override
    {
        // The InterfacePtr takes the raw pointer without counting it, so the AddRef below supplies
        // the count that its destructor gives back. Without it the table would be released once
        // too often.
        tables.emplace_back(table);
        table->AddRef();
        return true;
    }
    void STDMETHODCALLTYPE RemoveStringTable(Layout::IPropertyContainer* table) override
    {
        // Matches by identity and drops one entry per call, so a table added twice has to be
        // removed twice before the list is empty. An unknown table changes nothing.
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            if (it->Get() == table) {
                tables.erase(it);
                return;
            }
        }
    }
    // The folder is copied, so the caller may free its BSTR straight after the call.
    void STDMETHODCALLTYPE AddSearchFolder(BSTR folder) override { folders.push_back(BStrToWString(folder)); }
    void STDMETHODCALLTYPE RemoveSearchFolder(BSTR folder) override
    {
        // Folders are compared by their text, not by pointer, because the BSTR given back need not
        // be the one that was added. Only the first match goes.
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            if (*it == BStrToWString(folder)) {
                folders.erase(it);
                return;
            }
        }
    }
    std::vector<InterfacePtr<Layout::IPropertyContainer>> tables;
    std::vector<std::wstring> folders;
};

// Each test gets its own signed database with two packages: Spam.Main has a listing with a layout
// and a string table, Spam.Bare has a manifest without one. The first makes a Ref read the panel,
// the second leaves it with its own body.
class RefScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current directory is process-wide, so the old one is kept for TearDown to put back.
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        SetCurrentDirectoryA(mWork.Path().c_str());
        using contenttest::WriteSigned;
        const std::string db = mWork / "db";
        ASSERT_TRUE(WriteSigned(db + "\\contentdb.xml", R"(<ContentDatabase version="1">
  <Content contentID="Spam"><Package packageID="Main"/><Package packageID="Bare"/></Content>
</ContentDatabase>)"));
        ASSERT_TRUE(WriteSigned(db + "\\Spam\\Main\\control.xml", R"(<ContentControlManifest>
  <ContentListing><LayoutManifestPath>panel.xml</LayoutManifestPath><StringTablePath>strings.xml</StringTablePath></ContentListing>
</ContentControlManifest>)"));
        // The panel's children start at x 10, not 0, so that a test can tell the Ref's own
        // position from the shift it makes to fit them.
        ASSERT_TRUE(WriteSigned(db + "\\Spam\\Main\\panel.xml", R"(<Layout>
  <Text name="PanelText" text="$Greeting" x="10" y="5" width="30" height="10"/>
  <Rect name="Logo" color="FF00FF00" x="30" y="0" width="20" height="8"/>
</Layout>)"));
        ASSERT_TRUE(WriteSigned(db + "\\Spam\\Main\\strings.xml",
                                R"(<Properties><String id="Greeting">Hello from Spam</String></Properties>)"));
        ASSERT_TRUE(WriteSigned(db + "\\Spam\\Bare\\control.xml", "<ContentControlManifest/>"));
        mApp.metadataPath = MetadataPath();
        // The metadata lies one level above the content folder. Its directory has to exist before
        // the file is written, and the file before LoadDatabase reads it.
        ZestCommon::MakeDirectories(ZestCommon::GetDirectoryPart(mApp.metadataPath));
        // Written without a signature, unlike the content files around it.
        ASSERT_TRUE(testsupport::WriteFileBytes(mApp.metadataPath, layouttest::MetadataText(1, {})));
        ASSERT_TRUE(mApp.LoadDatabase(db + "\\contentdb.xml")) << ZestCommon::ToNarrow(mApp.GetContentDatabase()->GetError());
        mHandler = new ClientUIHandler();
        // The fixture holds its own count on the handler, so CloseScreen in a test or in TearDown
        // does not take away the object mHandler points to.
        mHandler->AddRef();
        mApp.ShowHandler(mHandler);
    }
    void TearDown() override
    {
        // The components and widgets go while the handler is still shown, since they may call on
        // it as they close. The fixture's own count on the handler is given back after that.
        mHost.Release();
        mApp.CloseScreen();
        mHandler->Release();
        // Leaves the work folder before mWork is destroyed: Windows does not remove a directory
        // that is some process's current one.
        SetCurrentDirectoryA(mSavedFolder.c_str());
    }
    // Where a recorded show is saved.
    static std::string MetadataPath()
    {
        return ZestCommon::ResolveRelativePath("..\\content_meta.xml", ZestCommon::GetContentDir());
    }
    RefComponentWidget* Widget(const wchar_t* name)
    {
        // The cast is unchecked, so the name must be that of a Ref. The result is null when the
        // component is not found or has no widget.
        auto found = mHost.Find(name);
        return found ? static_cast<RefComponentWidget*>(found->GetWidget()) : nullptr;
    }
    std::vector<int> Rect(const wchar_t* name)
    {
        int x = 0, y = 0, w = 0, h = 0;
        // Gives x, y, width and height on the screen. The component must exist and have a widget,
        // as neither is checked.
        mHost.Find(name)->GetWidget()->GetRect(&x, &y, &w, &h);
        return {x, y, w, h};
    }
    std::string DatabaseError(const std::wstring& reference)
    {
        // Asks the database for the same reference again and returns its own error text. The tests
        // can so compare a parse error with what the database says instead of repeating its
        // wording.
        std::wstring path;
        EXPECT_FALSE(mApp.GetContentDatabase()->GetLayoutManifestPath(path, reference));
        return ZestCommon::ToNarrow(mApp.GetContentDatabase()->GetError());
    }

    testsupport::TempDir mWork;
    std::string mSavedFolder;
    ContentApp mApp;
    ClientUIHandler* mHandler = nullptr;
    LayoutHost mHost;
};

// After uses the same $Greeting as the panel but stands behind the Ref, so it shows whether the
// content's strings leak out. Fallback must vanish when the listing is used.
const char kPromo[] = R"(<Layout>
<Screen name="S" visible="true">
  <Ref name="Promo" contentID="Spam.Main" x="100" y="50"><Text name="Fallback" text="no"/></Ref>
  <Text name="After" text="$Greeting" x="700" y="500" width="10" height="10"/>
</Screen>
</Layout>)";

}  // namespace

TEST_F(RefScreen, AValidListingIsTheBodyWithTheContentsStringsInScopeOnlyInside)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kPromo, &error)) << error;
    EXPECT_FALSE(mHost.Find(L"Fallback"));
    auto text = mHost.Find(L"PanelText");
    ASSERT_TRUE(text);
    EXPECT_EQ(mHost.ValueText(text.Get()), L"Hello from Spam");
    // The content's strings stay with the Ref's children.
    EXPECT_EQ(mHost.ValueText(mHost.Find(L"After").Get()), L"");
    auto promo = mHost.Find(L"Promo");
    // The contexts pushed for the body are gone once the parse is over.
    EXPECT_TRUE(static_cast<RefComponent*>(promo.Get())->Contexts().empty());

    // Sized to its children (10..50 by 0..15) and shifted so that the box starts at its origin.
    RefComponentWidget* widget = Widget(L"Promo");
    ASSERT_NE(widget, nullptr);
    // The Ref stands at 100,50 and its leftmost child at 10, so the box starts at 110. The offset
    // of -10 takes the same 10 back from the children: PanelText lands at 110 - 10 + 10 = 110 and
    // Logo at 110 - 10 + 30 = 130, just where 100 plus their own x puts them.
    EXPECT_EQ(Rect(L"Promo"), std::vector<int>({110, 50, 40, 15}));
    EXPECT_EQ(Rect(L"PanelText"), std::vector<int>({110, 55, 30, 10}));
    EXPECT_EQ(Rect(L"Logo"), std::vector<int>({130, 50, 20, 8}));
    EXPECT_EQ(widget->GetContentOffsetX(), -10);
    EXPECT_EQ(widget->GetContentOffsetY(), 0);
    GUID type = {};
    widget->GetTypeId(&type);
    EXPECT_TRUE(IsEqualGUID(type, WIDGET_Ref));
    BSTR debug = nullptr;
    widget->GetDebugInfo(&debug, 0);
    EXPECT_EQ(BStrToWString(debug), L"<REF:Promo\n\tcontentID='Spam.Main'\n\trect=110,50,40,15\n\tvisible=1\n>");
    SysFreeString(debug);
    // Clicks go through the panel to what it shows.
    EXPECT_EQ(mHost.mManager->GetWidgetAtPoint(140, 52, 0), mHost.Find(L"Logo")->GetWidget());
    EXPECT_EQ(mHost.mManager->GetWidgetAtPoint(145, 62, 0), mHost.Find(L"S")->GetWidget());
}

TEST_F(RefScreen, AShowIsCountedOncePerRunAndSaved)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp(kPromo, &error)) << error;
    ContentMetadata& metadata = mApp.GetContentDatabase()->GetMetadata();
    // Starting the layout with a visible screen is already the first show.
    EXPECT_EQ(metadata.GetShowCount(L"Spam.Main"), 1);
    std::string saved;
    ASSERT_TRUE(testsupport::ReadFileBytes(MetadataPath(), &saved));
    // The identifier is saved in capitals, though the layout and the lookups here write it as
    // Spam.Main.
    EXPECT_NE(saved.find("<ContentID>SPAM.MAIN</ContentID><ShowCount>1</ShowCount>"), std::string::npos) << saved;

    RefComponentWidget* widget = Widget(L"Promo");
    const uint32_t last = metadata.GetLastShown(L"Spam.Main");
    // Hiding and showing again within one run leaves the count alone. The time of the last show
    // may move on, and it may also stay equal when both fall into the same tick of the clock.
    widget->SetVisible(false);
    widget->SetVisible(true);
    EXPECT_EQ(metadata.GetShowCount(L"Spam.Main"), 1);
    EXPECT_GE(metadata.GetLastShown(L"Spam.Main"), last);
    // No screen handler, no show.
    mApp.CloseScreen();
    widget->SetVisible(false);
    widget->SetVisible(true);
    EXPECT_EQ(metadata.GetShowCount(L"Spam.Main"), 1);
    // The handler is put back so that TearDown closes the same state as after the other tests.
    mApp.ShowHandler(mHandler);
}

TEST_F(RefScreen, WithoutAValidListingTheTagsOwnBodyIsRead)
{
    std::string error;
    // Own names a package without a listing and Unknown a package the database does not have.
    // Neither is an error here: both read the body written in the tag.
    ASSERT_TRUE(mHost.StartUp(R"(<Layout>
<Screen name="S" visible="true">
  <Ref name="Own" contentID="Spam.Bare"><Text name="Fallback" text="mine" x="4" y="3" width="10" height="6"/></Ref>
  <Ref name="Unknown" contentID="Spam.Nope"><Text name="Other" text="x"/></Ref>
  <Ref name="Empty" contentID="Spam.Bare"/>
  <Text name="Sibling" text="s"/>
</Screen>
</Layout>)",
                              &error))
        << error;
    EXPECT_TRUE(mHost.Find(L"Fallback"));
    EXPECT_TRUE(mHost.Find(L"Other"));
    // An empty Ref closes at once: what follows is its sibling.
    auto sibling = mHost.Find(L"Sibling");
    ASSERT_TRUE(sibling);
    EXPECT_EQ(BStrToWString(sibling->GetParent()->GetName()), L"S");
    // With no children and no size given, the box collapses to nothing at the parent's origin.
    EXPECT_EQ(Rect(L"Empty"), std::vector<int>({0, 0, 0, 0}));
    // The Ref has no position of its own, so its box is exactly that of Fallback.
    EXPECT_EQ(Rect(L"Own"), std::vector<int>({4, 3, 10, 6}));
}

TEST_F(RefScreen, BadReferencesAndContentFilesFailTheParse)
{
    const std::string layout = mHost.dir / "layout.xml";
    const std::string panel = mWork / "db\\Spam\\Main\\panel.xml";
    std::string error;
    // A reference that is no contentID.packageID: the database's text.
    EXPECT_FALSE(mHost.Parse("<Layout>\n<Ref name=\"R\" contentID=\"Spam\"/>\n</Layout>", &error));
    EXPECT_EQ(error, "File '" + layout + "' line 2: " + DatabaseError(L"Spam"));
    // A changed listing file is refused by its signature.
    ASSERT_TRUE(testsupport::WriteFileBytes(panel, "<Layout><Text name=\"Evil\" text=\"x\"/></Layout>"));
    EXPECT_FALSE(mHost.Parse("<Layout>\n<Ref name=\"R\" contentID=\"Spam.Main\"/>\n</Layout>", &error));
    EXPECT_EQ(error, "File '" + layout + "' line 2: " + DatabaseError(L"Spam.Main"));
    // A missing one is named.
    DeleteFileA(panel.c_str());
    DeleteFileA((panel + ".sig").c_str());
    EXPECT_FALSE(mHost.Parse("<Layout>\n<Ref name=\"R\" contentID=\"Spam.Main\"/>\n</Layout>", &error));
    // The path stands in the middle of the message, so its fixed start and its end are looked for
    // separately.
    EXPECT_NE(error.find("line 2: File does not exist: '"), std::string::npos) << error;
    EXPECT_NE(error.find("panel.xml'"), std::string::npos) << error;
    // No contentID: the base's text under the Ref's.
    EXPECT_FALSE(mHost.Parse("<Layout>\n<Ref name=\"R\"/>\n</Layout>", &error));
    EXPECT_EQ(error, "File '" + layout + "' line 2: Error parsing 'Ref' component\r\nMissing required attribute 'contentID'");
    // Without a screen handler there is no body.
    mApp.CloseScreen();
    EXPECT_FALSE(mHost.Parse("<Layout>\n<Ref name=\"R\" contentID=\"Spam.Bare\"/>\n</Layout>", &error));
    EXPECT_EQ(error, "File '" + layout +
                         "' line 2: Internal error: ClientUIHandler is NULL in RefComponent::SetTagBodyStream");
    mApp.ShowHandler(mHandler);
}

TEST_F(RefScreen, ContextsComeInOrderAndTheScopeIsGivenBack)
{
    // Drives the Ref by hand in the order of the parser: scope, attributes, body stream, pushed
    // context, end of the body. An object starts with no count and the InterfacePtr adds none,
    // hence the AddRef after each construction.
    InterfacePtr<RefComponent> ref(new RefComponent(L"f", 1));
    ref->AddRef();
    InterfacePtr<RecordingScope> scope(new RecordingScope());
    scope->AddRef();
    static_cast<Layout::IManifestParserController*>(ref.Get())->SetResourceScope(scope.Get());
    auto element = layouttest::ElementOf(L"<Ref contentID=\"Spam.Main\"/>");
    ASSERT_TRUE(ref->ParseAttributes(element.Get()));

    auto* xml = new ZestCommon::XMLParser();
    // What remains to be read once the Ref's start tag is consumed: a child and the closing tag.
    xml->SetStringSource(std::wstring(L"<Text name=\"a\"/></Ref>"));
    InterfacePtr<XMLParserElementStreamImpl> own(new XMLParserElementStreamImpl(xml));
    own->AddRef();
    BSTR error = nullptr;
    ASSERT_TRUE(ref->SetTagBodyStream(own.Get(), &error)) << N(error);
    // The scope is filled when the body stream is set, before a context is pushed, so the strings
    // and folders are there for the first child.
    EXPECT_EQ(scope->tables.size(), 1u);
    EXPECT_EQ(scope->folders.size(), 2u);
    InterfacePtr<RefComponentParserContext> enclosing(
        new RefComponentParserContext(nullptr, own.Get(), Layout::PARSER_CONTEXT_Enclosing, 1));
    enclosing->AddRef();
    InterfacePtr<Layout::IManifestParserContextIterator> it(ref->PushParserContext(enclosing.Get()));
    ASSERT_TRUE(it);

    Layout::IManifestParserContext* first = it->GetCurrent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKind(), Layout::PARSER_CONTEXT_Enclosing);
    EXPECT_EQ(first->GetElementStream(), own.Get());
    // At the first context a step back reports success but does not move. The pointer compared is
    // the same one.
    EXPECT_TRUE(it->MovePrevious());
    EXPECT_EQ(it->GetCurrent(), first);
    ASSERT_TRUE(it->MoveNext());
    Layout::IManifestParserContext* file = it->GetCurrent();
    EXPECT_EQ(file->GetKind(), Layout::PARSER_CONTEXT_Body);
    EXPECT_EQ(file->GetDepth(), 0);
    // The file's body starts at depth 0 and the count does not go below it, so the step up that
    // follows gives 1.
    EXPECT_EQ(file->DecrementDepth(), 0);
    EXPECT_EQ(file->IncrementDepth(), 1);
    EXPECT_FALSE(it->MoveNext());
    EXPECT_EQ(it->GetCurrent(), nullptr);

    ref->EndTagBody();
    EXPECT_TRUE(scope->tables.empty());
    EXPECT_TRUE(scope->folders.empty());
    // The iterator outlives the body: it is at the end, and a second end finds nothing to take back.
    EXPECT_EQ(it->GetCurrent(), nullptr);
    ref->EndTagBody();
    // The count left is the one held by this test, so the Ref has kept none on the scope.
    EXPECT_EQ(scope->RefCount(), 1);
    SysFreeString(error);
}

TEST_F(RefScreen, ThePanelSizesItselfToWhatItHolds)
{
    // One Ref inside a group for each row: what it holds, what the group adds, and the box and
    // offset that must come out.
    struct {
        const char* body;
        // Spliced in right after the group's name, so it has to begin with a blank. A width in it
        // also gives the Ref a width of 50%.
        const char* group;
        std::vector<int> rect;  // x, y, width, height of the Ref in the group
        int offsetX;
        // In the second row the children span 10..50, so the box is 40 wide and they move to 0 and
        // 20. In the third, Wide has a percentage and adds only its x of 4: the box runs from 4 to
        // A's end at 30, which is 26. Half of 99 is cut to 49.
        std::vector<int> children;  // x of each child inside the Ref
    } cases[] = {
        {"", "", {0, 0, 0, 0}, 0, {}},
        {R"(<Rect name="A" x="10" y="0" width="20" height="5"/><Rect name="B" x="30" y="0" width="20" height="5"/>)", "",
         {10, 0, 40, 5}, -10, {0, 20}},
        {R"(<Rect name="A" x="10" y="0" width="20" height="5"/><Rect name="Wide" x="4" y="0" width="100%" height="5"/>)",
         "", {4, 0, 26, 5}, -4, {6, 0}},
        {"", R"( width="150" height="40")", {0, 0, 75, 0}, 0, {}},
        {"", R"( width="99" height="40")", {0, 0, 49, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + std::string(c.group));
        // Every row gets a fresh host, so no widget of an earlier one counts.
        LayoutHost host;
        const bool percent = std::string(c.group).find("width") != std::string::npos;
        std::string layout = std::string("<Layout><Screen name=\"S\" visible=\"true\"><Group name=\"G\"") + c.group +
                             "><Ref name=\"R\" contentID=\"Spam.Bare\"" + (percent ? " width=\"50%\"" : "") + ">" +
                             c.body + "</Ref></Group></Screen></Layout>";
        std::string error;
        ASSERT_TRUE(host.StartUp(layout, &error)) << error;
        auto ref = host.Find(L"R");
        Layout::IComponentWidget* widget = ref->GetWidget();
        int x = 0, y = 0, w = 0, h = 0;
        widget->GetRect(&x, &y, &w, &h);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), c.rect);
        EXPECT_EQ(widget->GetContentOffsetX(), c.offsetX);
        std::vector<int> children;
        for (int i = 0; i < widget->GetChildCount(); ++i) {
            int cx = 0, cy = 0;
            // The position is relative to the Ref, unlike the Ref's own rectangle read above.
            widget->GetChild(i)->GetPosition(&cx, &cy);
            children.push_back(cx);
        }
        EXPECT_EQ(children, c.children);
    }
}

TEST_F(RefScreen, ARefAtTheTopHasAWidgetNoParentHolds)
{
    std::string error;
    ASSERT_TRUE(mHost.StartUp("<Layout><Ref name=\"Top\" contentID=\"Spam.Bare\"/></Layout>", &error)) << error;
    auto top = mHost.Find(L"Top");
    // No Screen or other component stands around the Ref here, yet it still makes its widget.
    ASSERT_TRUE(top && top->GetWidget());
    EXPECT_EQ(top->GetWidget()->GetParentWidget(), nullptr);
}

TEST_F(RefScreen, AListingsComponentsSearchItsFoldersAndGoWithTheScreen)
{
    // DirectSound has to be tied to a window, so the sound manager gets a small one of its own.
    HWND window = CreateWindowA("STATIC", "sound", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    mHandler->mSoundManager = new Zest::DSoundManager(window);
    // The sound is only in the package's folder, the curve's name only inside the listing.
    ASSERT_TRUE(testsupport::WriteFileBytes(mWork / "db\\Spam\\Main\\ding.wav", Wav(2000)));
    // Replaces the panel after the database was loaded. That works because the listing's layout is
    // read when the Ref is parsed.
    ASSERT_TRUE(contenttest::WriteSigned(mWork / "db\\Spam\\Main\\panel.xml", R"(<Layout>
  <Sound name="Ding" src="ding"/>
  <Curve name="Level" value="a0,4,0,#~,~5~>~G~P~Y~c~l~u~~"/>
  <Text name="PanelText" text="@LEVEL" x="10" y="5" width="30" height="10"/>
</Layout>)"));
    std::string error;
    ASSERT_TRUE(mHost.StartUp(R"(<Layout><Screen name="S" visible="true">
  <OnEvent name="Go"><Play target="Ding"/></OnEvent>
  <Ref name="Promo" contentID="Spam.Main"/>
</Screen></Layout>)",
                              &error))
        << error;
    // The text writes LEVEL and the curve is called Level, so the name is found whatever its case.
    EXPECT_EQ(mHost.ValueText(mHost.Find(L"PanelText").Get()), L"0.000000");
    mHost.Fire(L"S", L"Go");
    // fatal[0] is read only when the check fails, and then the list has an entry.
    EXPECT_TRUE(mHost.mClient->fatal.empty()) << mHost.mClient->fatal[0];
    EXPECT_EQ(mHandler->GetPlayingSounds().size(), 1u);

    // Nothing of the Ref is held by what it handed to the library once the screen is released.
    auto ref = mHost.Find(L"Promo");
    Layout::IComponentWidget* widget = ref->GetWidget();
    // An extra count keeps the widget past the host's release, so that the Release further down
    // can show it was the last one.
    widget->AddRef();
    mHost.Release();
    EXPECT_EQ(static_cast<RefComponent*>(ref.Get())->RefCount(), 1);
    EXPECT_TRUE(mHandler->GetPlayingSounds().empty());
    ref.Release();
    EXPECT_EQ(widget->Release(), 0u);
    // The manager goes after the sounds have ended and before the window it was made with.
    delete mHandler->mSoundManager;
    mHandler->mSoundManager = nullptr;
    DestroyWindow(window);
}

TEST_F(RefScreen, AListingThatLeadsBackToItselfFailsTheParseAtOnce)
{
    const std::string panel = mWork / "db\\Spam\\Main\\panel.xml";
    // The listing names its own content, and in small letters, so the loop has to be noticed
    // without regard to case.
    ASSERT_TRUE(contenttest::WriteSigned(panel, R"(<Layout>
  <Group name="G"><Ref name="Again" contentID="spam.main"/></Group>
</Layout>)"));
    std::string error;
    // The error names the panel and its line, not the outer layout, because the second Ref is the
    // one refused.
    EXPECT_FALSE(mHost.StartUp(kPromo, &error));
    EXPECT_NE(error.find("File '" + panel + "' line 2: Content 'spam.main' refers to itself: '"), std::string::npos)
        << error;
    // The next read of the content starts afresh.
    ASSERT_TRUE(contenttest::WriteSigned(panel, "<Layout><Text name=\"PanelText\" text=\"$Greeting\"/></Layout>"));
    // The host of the failed start is let go before another starts the same layout.
    mHost.Release();
    LayoutHost again;
    EXPECT_TRUE(again.StartUp(kPromo, &error)) << error;
}
