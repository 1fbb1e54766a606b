// The content-update driver against a fake content manager that keeps the library's contract:
// reference counts, enumerators that are null when empty and start on their first element,
// borrowed packages, a busy flag and a next-check time.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "autoupdate/update_test_host.h"
#include "common/system_util.h"
#include "wrapper/content_update_driver.h"
#include "wrapper/game_test_app.h"
#include "wrapper/registry_values.h"

using namespace DynamicContent;

namespace {

// One object plays both the package and its version, so GetVersion returns itself without adding a
// reference, which fits a driver that never releases what it borrows. The text is allocated once
// in the constructor, handed out as a borrowed string and freed in the destructor.
class FakePackage : public IPackage, public IPackageVersion, public ZestCommon::UnknownImpl {
public:
    FakePackage(LONG id, LONG content, LONG state, const wchar_t* version)
        : id(id), content(content), state(state), text(SysAllocString(version))
    {
    }
    ~FakePackage() override { SysFreeString(text); }
    ZEST_INTERFACE_MAP_BEGIN(FakePackage)
    ZEST_INTERFACE_ENTRY(IID_IPackage, IPackage)
    ZEST_INTERFACE_ENTRY(IID_IPackageVersion, IPackageVersion)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    LONG STDMETHODCALLTYPE GetState() override { return state; }
    IPackageVersion* STDMETHODCALLTYPE GetVersion() override { return this; }
    LONG STDMETHODCALLTYPE GetId() override { return id; }
    LONG STDMETHODCALLTYPE GetContentId() override { return content; }
    BSTR STDMETHODCALLTYPE GetContentName() override { return nullptr; }
    BSTR STDMETHODCALLTYPE GetPackageName() override { return nullptr; }
    BSTR STDMETHODCALLTYPE GetText() override { return text; }

    LONG id, content, state;
    BSTR text;
};

// Walks a fixed list of ids and counts itself in a counter owned by the manager, so a test can
// tell whether the driver released each enumerator. The list must not be empty, since GetCurrent
// reads an element without a check; Make sees to that.
class FakeEnumerator : public IIdEnumerator, public ZestCommon::UnknownImpl {
public:
    FakeEnumerator(std::vector<LONG> ids, int* live) : ids(std::move(ids)), live(live) { ++*live; }
    ~FakeEnumerator() override { --*live; }
    ZEST_INTERFACE_MAP_BEGIN(FakeEnumerator)
    ZEST_INTERFACE_ENTRY(IID_IIdEnumerator, IIdEnumerator)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    LONG STDMETHODCALLTYPE GetCurrent() override { return ids[at]; }
    // On the last element this returns FALSE and stays there: with two ids the first call moves to
    // the second and the next call ends the walk.
    BOOL STDMETHODCALLTYPE MoveNext() override { return at + 1 < ids.size() ? (++at, TRUE) : FALSE; }

    std::vector<LONG> ids;
    size_t at = 0;
    int* live;
};

// Stands in for both the system and its manager with a single reference count, so a driver holding
// both interfaces accounts for two references. Requests are only written down as text in the order
// they arrive; they change no package's state and take none off the list, so a test sees exactly
// what the driver asked for.
class FakeManager : public IDynamicContentSystem, public IContentManager, public ZestCommon::UnknownImpl {
public:
    // The flag is written without a null check, so destroyed has to be set before the last
    // reference goes.
    ~FakeManager() override { *destroyed = true; }
    ZEST_INTERFACE_MAP_BEGIN(FakeManager)
    ZEST_INTERFACE_ENTRY(IID_IDynamicContentSystem, IDynamicContentSystem)
    ZEST_INTERFACE_ENTRY(IID_IContentManager, IContentManager)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    BOOL STDMETHODCALLTYPE GetContentManager(IContentManager** out) override
    {
        // Lets a test have a system that exists but yields no manager.
        if (!handOut)
            return FALSE;
        AddRef();
        *out = this;
        return TRUE;
    }
    // The driver is kept as a plain pointer with no reference, so the fake does not keep it alive.
    void STDMETHODCALLTYPE SetUpdateDriver(IContentUpdateDriver* d) override { driver = d; }

    void STDMETHODCALLTYPE Update() override { ++updates; }
    void STDMETHODCALLTYPE CheckForContent(BSTR url, BSTR product, BSTR version, BSTR language) override
    {
        // An empty argument leaves two spaces in a row, which is how a check without a database
        // version shows up in the expected strings.
        calls.push_back("check " + N(url) + " " + N(product) + " " + N(version) + " " + N(language));
    }
    void STDMETHODCALLTYPE StartDownload(LONG id) override { calls.push_back("download " + std::to_string(id)); }
    void STDMETHODCALLTYPE Install(LONG id, BSTR folder) override
    {
        calls.push_back("install " + std::to_string(id) + " " + N(folder));
    }
    IIdEnumerator* STDMETHODCALLTYPE EnumeratePackages(LONG content) override
    {
        std::vector<LONG> ids;
        // Ids come out in the order the packages were added, which decides which of two equal
        // versions the driver meets first.
        for (auto& p : packages)
            if (p->content == content)
                ids.push_back(p->id);
        return Make(ids);
    }
    IIdEnumerator* STDMETHODCALLTYPE EnumerateContents() override
    {
        std::vector<LONG> ids;
        // Each content is listed once, at its first appearance, however many packages it has.
        for (auto& p : packages)
            if (std::find(ids.begin(), ids.end(), p->content) == ids.end())
                ids.push_back(p->content);
        return Make(ids);
    }
    // The pointer is borrowed: the list keeps the reference, and the caller must not release it.
    IPackage* STDMETHODCALLTYPE GetPackage(LONG id) override
    {
        for (auto& p : packages)
            if (p->id == id)
                return p.Get();
        return nullptr;
    }
    void STDMETHODCALLTYPE Remove(LONG id) override { calls.push_back("remove " + std::to_string(id)); }
    BOOL STDMETHODCALLTYPE IsBusy() override { return busy; }
    DWORD STDMETHODCALLTYPE GetNextCheckTime() override { return nextCheck; }
    void STDMETHODCALLTYPE SetCheckIntervals(LONG, LONG) override {}
    void STDMETHODCALLTYPE SetDownloadFolder(BSTR) override {}

    void Add(LONG id, LONG content, LONG state, const wchar_t* version)
    {
        ZestCommon::InterfacePtr<FakePackage> p;
        p.Set(new FakePackage(id, content, state, version));
        packages.push_back(p);
    }
    static std::string N(BSTR b) { return ZestCommon::ToNarrow(ZestCommon::BStrToWString(b)); }
    // Keeps the enumerator contract the driver relies on: null for an empty list, otherwise an
    // object on its first element with one reference for the caller.
    IIdEnumerator* Make(const std::vector<LONG>& ids)
    {
        if (ids.empty())
            return nullptr;
        auto* e = new FakeEnumerator(ids, &liveEnumerators);
        e->AddRef();
        return e;
    }

    std::vector<ZestCommon::InterfacePtr<FakePackage>> packages;
    std::vector<std::string> calls;
    IContentUpdateDriver* driver = nullptr;
    bool busy = false;
    bool handOut = true;
    DWORD nextCheck = 0;
    int updates = 0;
    int liveEnumerators = 0;
    bool* destroyed = nullptr;
};

// Replaces the driver's seams with plain fields, so a test sets the system, the screen, the random
// bits and the clock directly. The manager and ui pointers are not owned; whoever sets them has to
// keep them alive while the driver uses them.
class TestDriver : public ContentUpdateDriver {
public:
    explicit TestDriver(FakeManager* m) : manager(m) {}
    bool CreateSystem(IDynamicContentSystem** out) override
    {
        // A null manager makes Initialize fail at its first step, before any system exists.
        if (!manager)
            return false;
        manager->AddRef();
        *out = manager;
        return true;
    }
    IUIHandler* AcquireScreenHandler() override
    {
        if (ui)
            ui->AddRef();
        return ui;
    }
    // The bits are passed on unmasked, so values above 31 bits reach the driver's own masking. The
    // driver asks only when it has a handler, so a null ui bypasses this.
    bool GetScreenRandom(IUIHandler*, unsigned* value) override
    {
        *value = screenRandom;
        return true;
    }
    uint64_t Now() override { return now; }

    FakeManager* manager;
    updatetest::RecordingUI* ui = nullptr;
    unsigned screenRandom = 0;
    // Later than the default check time of 0, so a check is due on the first tick unless a test
    // sets a later time.
    uint64_t now = 1000;
};

// Wires a driver to a fake manager and fills in the properties a check needs. The driver starts
// without a screen and uninitialized: each test calls Initialize itself, after any registry value
// it wants read, and points driver->ui at ui when it needs a screen.
struct DriverFixture {
    DriverFixture()
    {
        manager = new FakeManager();
        manager->destroyed = &destroyed;
        // The fixture's own reference keeps the manager readable after the driver has let go of
        // it.
        manager->AddRef();
        driver = new TestDriver(manager);
        driver->AddRef();
        app.SetString(L"ContentUpdateSitePrefix", L"http://content.test/promo");
        app.SetString(L"ProdName", L"TestGame");
        app.SetString(L"SystemLanguage", L"en-us");
    }
    ~DriverFixture()
    {
        // The driver goes first, while the manager it refers to is still held. Calling this again
        // after a test already did is harmless, as the pointers are empty by then.
        driver->ReleaseInterfaces();
        driver->Release();
        manager->Release();
    }
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : manager->calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }

    // Declared first, so the app is built before the driver and outlives it.
    GameTestApp app;
    bool destroyed = false;
    FakeManager* manager;
    TestDriver* driver;
    updatetest::RecordingUI ui;
};

}  // namespace

// The inner block ends the first fixture before the second is built, so the two drivers do not
// exist side by side.
TEST(ContentUpdateDriver, InitializeTakesTheStoredCheckAndHandsItselfToTheSystem)
{
    {
        DriverFixture f;
        // Written before Initialize, the only place where the driver reads the value.
        ASSERT_TRUE(WriteRegistryDword(kRegNextContentCheck, 4242));
        ASSERT_TRUE(f.driver->Initialize());
        EXPECT_EQ(f.driver->GetNextContentCheck(), 4242u);
        EXPECT_EQ(f.manager->driver, f.driver);
        f.driver->ReleaseInterfaces();
        EXPECT_EQ(f.manager->driver, nullptr);
        // Only the fixture's own reference is left.
        EXPECT_EQ(f.manager->RefCount(), 1);
    }
    // A value of another type is not taken.
    DriverFixture g;
    ASSERT_TRUE(WriteRegistryValue(kRegNextContentCheck, REG_SZ, "9", 1));
    ASSERT_TRUE(g.driver->Initialize());
    EXPECT_EQ(g.driver->GetNextContentCheck(), 0u);
}

TEST(ContentUpdateDriver, InitializeFailsWithoutASystemOrManager)
{
    DriverFixture f;
    // The system is created and attached here, and only the manager is refused. The driver keeps
    // that system until the fixture lets go of it.
    f.manager->handOut = false;
    EXPECT_FALSE(f.driver->Initialize());
    TestDriver* none = new TestDriver(nullptr);
    none->AddRef();
    EXPECT_FALSE(none->Initialize());
    none->Update();  // harmless without a manager
    EXPECT_EQ(none->Release(), 0u);
}

// Works without the fixture, whose extra reference would keep the manager alive. Here the driver
// holds the only two, so its destructor alone has to bring the manager's count to zero.
TEST(ContentUpdateDriver, TheLastReleaseLetsGoOfTheLibrary)
{
    GameTestApp app;
    bool destroyed = false;
    FakeManager* manager = new FakeManager();
    manager->destroyed = &destroyed;
    TestDriver* driver = new TestDriver(manager);
    driver->AddRef();
    ASSERT_TRUE(driver->Initialize());
    EXPECT_EQ(manager->RefCount(), 2);  // the system and the manager references
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// Plays one driver through several ticks; each step builds on the time the previous one left,
// which stays at 5000 after the first tick.
TEST(ContentUpdateDriver, ScheduleTakesTheIdleManagersTimeAndChecksOnlyOnceItHasPassed)
{
    DriverFixture f;
    ASSERT_TRUE(f.driver->Initialize());
    f.driver->ui = &f.ui;
    f.manager->nextCheck = 5000;
    f.driver->now = 5000;
    f.driver->Update();
    EXPECT_EQ(f.driver->GetNextContentCheck(), 5000u);
    DWORD stored = 0;
    ASSERT_TRUE(ReadRegistryDword(kRegNextContentCheck, &stored));
    EXPECT_EQ(stored, 5000u);
    EXPECT_TRUE(f.Calls("check").empty());  // not strictly later yet

    f.driver->now = 5001;
    f.driver->Update();
    ASSERT_EQ(f.Calls("check").size(), 1u);
    EXPECT_EQ(f.Calls("check")[0], "check http://content.test/promo/TestGame TestGame  en-us");

    // A busy manager is left alone: no check and no time taken over.
    f.manager->busy = true;
    f.manager->nextCheck = 9000;
    f.driver->Update();
    EXPECT_EQ(f.Calls("check").size(), 1u);
    EXPECT_EQ(f.driver->GetNextContentCheck(), 5000u);
    // An earlier time than the stored one does not move it back.
    f.manager->busy = false;
    f.manager->nextCheck = 100;
    // The clock goes back below 5000 so that no check is due; at 5001 the idle manager would be
    // asked a second time.
    f.driver->now = 4000;
    f.driver->Update();
    EXPECT_EQ(f.driver->GetNextContentCheck(), 5000u);
    EXPECT_EQ(f.Calls("check").size(), 1u);
}

// The prefix is read on every tick, so setting it after Initialize still takes effect. The first
// two cases must give the same address, and an empty prefix turns checks off although the time has
// passed.
TEST(ContentUpdateDriver, ThePrefixDecidesWhetherAndWhereToCheck)
{
    struct Case {
        const wchar_t* prefix;
        const char* check;  // null: none
    };
    const Case cases[] = {
        {L"http://c.test/a/", "check http://c.test/a/TestGame TestGame  en-us"},
        {L"http://c.test/a", "check http://c.test/a/TestGame TestGame  en-us"},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        ASSERT_TRUE(f.driver->Initialize());
        f.driver->ui = &f.ui;
        f.app.SetString(L"ContentUpdateSitePrefix", c.prefix);
        f.driver->Update();
        std::vector<std::string> checks = f.Calls("check");
        if (c.check) {
            ASSERT_EQ(checks.size(), 1u) << ZestCommon::ToNarrow(c.prefix);
            EXPECT_EQ(checks[0], c.check);
        } else {
            EXPECT_TRUE(checks.empty());
        }
    }
}

// With ui left null, both scheduling and dispatch return early. Package 1 loses to 2.0 and package
// 3 to the same version, although 3 is already downloaded; only 2 is left, and its download is not
// started.
TEST(ContentUpdateDriver, WithoutAScreenOnlyTheManagerAndCanonicalisationRun)
{
    DriverFixture f;
    ASSERT_TRUE(f.driver->Initialize());
    f.manager->Add(1, 7, PACKAGE_New, L"1.0");
    f.manager->Add(2, 7, PACKAGE_New, L"2.0");
    f.manager->Add(3, 7, PACKAGE_Downloaded, L"0.5");
    f.driver->Update();
    EXPECT_EQ(f.manager->updates, 1);
    EXPECT_TRUE(f.Calls("check").empty());
    EXPECT_TRUE(f.Calls("download").empty());
    EXPECT_TRUE(f.Calls("install").empty());
    EXPECT_EQ(f.Calls("remove"), (std::vector<std::string>{"remove 1", "remove 3"}));
    // Zero means each enumerator handed out was released, in the nested walks as well.
    EXPECT_EQ(f.manager->liveEnumerators, 0);
}

// Ids are 10 plus the state, so the expected calls show which state led to which request: 10 is
// downloaded, 12 installed, 14 and 15 removed, while 11, 13 and 16 cause no call.
TEST(ContentUpdateDriver, PackagesAreDispatchedByState)
{
    DriverFixture f;
    ASSERT_TRUE(f.driver->Initialize());
    f.driver->ui = &f.ui;
    // An empty prefix keeps a check out of the list, which is compared as a whole below.
    f.app.SetString(L"ContentUpdateSitePrefix", L"");
    ZestCommon::SetAppDataDir("C:\\data");
    // One content per package, so that canonicalisation keeps them all.
    for (LONG state = 0; state <= 6; ++state)
        f.manager->Add(10 + state, state, state, L"1.0");
    f.driver->Update();
    EXPECT_EQ(f.manager->calls, (std::vector<std::string>{"download 10", "install 12 C:\\data\\drm\\content",
                                                           "remove 14", "remove 15"}));
    EXPECT_EQ(f.manager->liveEnumerators, 0);
    // The data folder is shared by the whole process and would otherwise carry over into later
    // tests.
    ZestCommon::ResetDataDirsForTesting();
}

// Removals are expected in ascending id order, not in the order of the packages, because the
// driver gathers them in a set: for ids 5, 3 and 4 the calls are 4, then 5.
TEST(ContentUpdateDriver, OnlyTheNewestOfferedVersionOfAContentStays)
{
    struct Pkg {
        LONG id;
        LONG state;
        const wchar_t* version;
    };
    struct Case {
        const char* name;
        std::vector<Pkg> packages;  // all of one content
        std::vector<std::string> removed;
    };
    // The first two cases show that version parts compare as numbers: 1.10 beats 1.2, though as
    // text it would sort lower. They also show that an installed package takes part in the
    // comparison and can win or lose it.
    const Case cases[] = {
        {"installed 1.2, new 1.10", {{1, PACKAGE_Installed, L"1.2"}, {2, PACKAGE_New, L"1.10"}}, {"remove 1"}},
        {"installed 1.10, new 1.2", {{1, PACKAGE_Installed, L"1.10"}, {2, PACKAGE_New, L"1.2"}}, {"remove 2"}},
        {"three new", {{5, PACKAGE_New, L"1.0"}, {3, PACKAGE_New, L"2.0"}, {4, PACKAGE_New, L"1.5"}},
         {"remove 4", "remove 5"}},
        {"equal versions", {{1, PACKAGE_New, L"1.0"}, {2, PACKAGE_New, L"1.0"}}, {"remove 2"}},
        {"longer is newer", {{1, PACKAGE_New, L"1.2"}, {2, PACKAGE_New, L"1.2.0"}}, {"remove 1"}},
        {"one new alone", {{1, PACKAGE_New, L"1.0"}}, {}},
        {"nothing new", {{1, PACKAGE_Installed, L"1.0"}, {2, PACKAGE_Installed, L"2.0"}}, {}},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        ASSERT_TRUE(f.driver->Initialize());
        for (const Pkg& p : c.packages)
            f.manager->Add(p.id, 1, p.state, p.version);
        // A second content is judged on its own.
        f.manager->Add(100, 2, PACKAGE_New, L"0.1");
        // Called directly instead of through Update, so the recorded calls hold removals and
        // nothing else.
        f.driver->CanonicalizeNewAvailableUpdates();
        EXPECT_EQ(f.manager->calls, c.removed) << c.name;
    }
}

// Fixed bits make each result exact, and GetRandomInt draws the same value that GetRandom has just
// returned.
TEST(ContentUpdateDriver, RandomNumbersStayInRange)
{
    DriverFixture f;
    ASSERT_TRUE(f.driver->Initialize());
    f.driver->ui = &f.ui;
    struct Case {
        unsigned bits;
        LONG n;
        LONG expected;
    };
    // 0x40000000 is 0.5, so n = 9 gives 5. 0x7fffffff would round to 1 as a float and is held at 1
    // - 2^-24; times 2^31 that is 2^31 - 128, or 0x7fffff80. 0xffffffff loses its top bit and
    // behaves the same, and a negative n gives 0.
    const Case cases[] = {
        {0, 0, 0}, {0, 10, 0}, {0x7fffffffu, 0, 0}, {0x7fffffffu, 10, 10}, {0xffffffffu, 10, 10},
        {0x40000000u, 9, 5}, {0x7fffffffu, 0x7fffffff, 0x7fffff80}, {0x7fffffffu, -5, 0},
    };
    for (const Case& c : cases) {
        f.driver->screenRandom = c.bits;
        float r = f.driver->GetRandom();
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, 1.0f) << c.bits;
        EXPECT_EQ(f.driver->GetRandomInt(c.n), c.expected) << c.bits << " " << c.n;
    }
    // Without a screen the C library's generator serves, in the same range.
    f.driver->ui = nullptr;
    // These values are not fixed, so only the bounds are checked; 3 itself is allowed, as the
    // upper end is included.
    for (int i = 0; i < 1000; ++i) {
        float r = f.driver->GetRandom();
        ASSERT_TRUE(r >= 0.0f && r < 1.0f);
        LONG k = f.driver->GetRandomInt(3);
        ASSERT_TRUE(k >= 0 && k <= 3);
    }
}

// Needs no Initialize, since creating a downloader uses the app's pool and not the manager.
TEST(ContentUpdateDriver, DownloadersAreHandedOutCappableAndPooled)
{
    DriverFixture f;
    EXPECT_FALSE(f.driver->CreateWebDownloader(nullptr));
    size_t pooled = f.app.GetDownloaderPool().Count();
    IWebDownloader* downloader = nullptr;
    ASSERT_TRUE(f.driver->CreateWebDownloader(&downloader));
    ASSERT_NE(downloader, nullptr);
    EXPECT_EQ(f.app.GetDownloaderPool().Count(), pooled + 1);
    ZestCommon::InterfacePtr<IDownloadLimit> limit;
    ASSERT_EQ(downloader->QueryInterface(IID_IDownloadLimit, reinterpret_cast<void**>(limit.Receive())), S_OK);
    limit->SetMaxBodySize(123);
    EXPECT_EQ(static_cast<WebDownloader*>(downloader)->GetMaxBodySize(), 123);
    // Dropped before the count is taken, or it would show up as a further reference.
    limit.Release();
    // The caller's and the pool's references.
    EXPECT_EQ(downloader->AddRef(), 3u);
    // The first Release undoes the counting AddRef and the second gives up the caller's reference;
    // the pool's goes with ReleaseAll.
    downloader->Release();
    downloader->Release();
    f.app.GetDownloaderPool().ReleaseAll();
}
