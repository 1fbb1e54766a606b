// Control manifests read from real files: parse errors, normalised frequencies, and the choice
// of a listing with a given roll, conditions parsed by the real layout library.
#include "wrapper/content_control_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "wrapper/content_database.h"
#include "wrapper/content_test_files.h"
#include "wrapper/game_test_app.h"

namespace {

std::string Manifest(const std::string& listings)
{
    return "<ContentControlManifest>" + listings + "</ContentControlManifest>";
}

// The attributes are pasted straight after the tag name, so the caller's string must begin with a
// space. The extra sections in more come after the layout path.
std::string Listing(const std::string& attributes, const std::string& layout, const std::string& more = "")
{
    return "<ContentListing" + attributes + "><LayoutManifestPath>" + layout + "</LayoutManifestPath>" + more +
           "</ContentListing>";
}

// Rolls handed out in turn; counts the draws.
struct Rolls {
    std::vector<double> values;
    size_t drawn = 0;
    std::function<double()> Source()
    {
        // The lambda holds a pointer to this object, so the Rolls must live as long as the
        // manifest draws from it. Once the values run out it returns 0 but goes on counting, which
        // lets a test see draws it gave no value for.
        return [this] { return drawn < values.size() ? values[drawn++] : (++drawn, 0.0); };
    }
};

// Pairs a manifest with a temporary folder so that each Load goes through a real file. Loading
// again overwrites the same control.xml.
class ManifestFile {
public:
    explicit ManifestFile(ContentDatabase* owner = nullptr) : manifest(owner) {}
    bool Load(const std::string& text)
    {
        testsupport::WriteFileBytes(dir / "control.xml", text);
        return manifest.Load(dir / "control.xml");
    }
    std::vector<double> Frequencies() const
    {
        std::vector<double> out;
        for (const auto& entry : manifest.GetListings())
            out.push_back(entry.second->frequency);
        return out;
    }
    // Calling this makes the choice if none has been made, so it can use up rolls.
    std::string Chosen()
    {
        ContentListing* listing = manifest.ChooseListing();
        return listing ? ZestCommon::ToNarrow(listing->LayoutManifestPath) : "<none>";
    }
    // Members are destroyed in reverse order, so the folder outlives the manifest that read from
    // it.
    testsupport::TempDir dir;
    ContentControlManifest manifest;
};

}  // namespace

// Each case has one mistake and must give its own message. The priority 4294967296 is 2 to the
// 32nd, which would wrap to 0 if it were cut to 32 bits, so it shows that overflow is refused.
TEST(ContentControlManifest, ParseErrorsFailTheWholeManifest)
{
    const std::string ok = Listing("", "a.xml");
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {Manifest(Listing(" priority=\"-1\"", "a.xml")), "Invalid value specified for attribute 'priority'"},
        {Manifest(Listing(" priority=\"high\"", "a.xml")), "Invalid value specified for attribute 'priority'"},
        {Manifest(Listing(" priority=\"4294967296\"", "a.xml")), "Invalid value specified for attribute 'priority'"},
        {Manifest(Listing(" frequency=\"100.5\"", "a.xml")), "Invalid value specified for attribute 'frequency'"},
        {Manifest(Listing(" frequency=\"-1\"", "a.xml")), "Invalid value specified for attribute 'frequency'"},
        {Manifest("<ContentListing><StringTablePath>s.xml</StringTablePath></ContentListing>"),
         "Missing required section 'LayoutManifestPath'"},
        {Manifest(Listing("", "a.xml", "<LayoutManifestPath>b.xml</LayoutManifestPath>")),
         "Unexpected section 'LayoutManifestPath' encountered"},
        {Manifest(Listing("", "a.xml", "<StringTablePath>s</StringTablePath><StringTablePath>t</StringTablePath>")),
         "Unexpected section 'StringTablePath' encountered"},
        {Manifest(Listing("", "a.xml", "<Extra/>")), "Unexpected section 'Extra' encountered"},
        {Manifest(Listing("", "a.xml", "<StringTablePath><b/></StringTablePath>")),
         "Unexpected section 'b' encountered"},
        {Manifest(Listing("", "a.xml", "<![CDATA[x]]>")), "Unexpected CDATA section encountered"},
        {Manifest(ok + "<Other/>"), "Unexpected section 'Other' encountered"},
        {Manifest(ok + "loose"), "Unexpected element 'loose' encountered"},
        {"<Other/>" + Manifest(ok), "Unexpected section 'Other' encountered"},
        {Manifest(ok) + "<ContentControlManifest/>", "Unexpected data following root 'ContentControlManifest' section"},
        // Without a screen there is no layout system to read a condition with.
        {Manifest(Listing("", "a.xml", "<ValidIf/>")), "Failed to create IValidityConditionParsingContainer"},
        {Manifest(Listing(" frequency=\"60\"", "a.xml") + Listing(" frequency=\"60\"", "b.xml")),
         "Frequency for content priority '0' is over 100%."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ManifestFile file;
        EXPECT_FALSE(file.Load(c.text));
        EXPECT_TRUE(file.manifest.HasFailed());
        const std::string error = ZestCommon::ToNarrow(file.manifest.GetError());
        // Drops the "Error parsing file" line where there is one. A message without a position has
        // no line break: find gives npos, adding 1 wraps it to 0, and the whole text is compared.
        // The frequency sum error takes that path.
        EXPECT_EQ(error.substr(error.find('\n') + 1), c.error);
    }

    ManifestFile file;
    EXPECT_FALSE(file.Load("<ContentControlManifest>\n<ContentListing>\n</ContentListing>"));
    EXPECT_EQ(ZestCommon::ToNarrow(file.manifest.GetError()),
              "Error parsing file " + (file.dir / "control.xml") + " on line 3\nMissing required section 'LayoutManifestPath'");
    ContentControlManifest missing(nullptr);
    EXPECT_FALSE(missing.Load(file.dir / "absent.xml"));
    EXPECT_EQ(ZestCommon::ToNarrow(missing.GetError()), "Unable to open file " + (file.dir / "absent.xml"));
}

// The listings stand in the file as late, first, second. The one without a priority counts as 0
// and so ties with second.xml, and the tie is settled by file order.
TEST(ContentControlManifest, ReadsListingsInPriorityThenFileOrder)
{
    ManifestFile file;
    ASSERT_TRUE(file.Load("<?xml version=\"1.0\"?>" +
                          Manifest(Listing(" priority=\"2\"", "late.xml") +
                                   Listing("", "first.xml",
                                           "<StringTablePath>two<!-- the last text counts -->one</StringTablePath>"
                                           "<AdditionalSearchPath>x;y</AdditionalSearchPath>") +
                                   Listing(" priority=\"0\"", "second.xml")) +
                          "<?done?>"))
        << ZestCommon::ToNarrow(file.manifest.GetError());
    std::vector<std::string> order;
    for (const auto& entry : file.manifest.GetListings())
        order.push_back(std::to_string(entry.first) + " " + ZestCommon::ToNarrow(entry.second->LayoutManifestPath));
    EXPECT_EQ(order, (std::vector<std::string>{"0 first.xml", "0 second.xml", "2 late.xml"}));
    const ContentListing& first = *file.manifest.GetListings().begin()->second;
    EXPECT_EQ(first.StringTablePath, L"one");
    EXPECT_EQ(first.AdditionalSearchPath, L"x;y");

    // A document with no root element loads without an error and simply has nothing to choose.
    ManifestFile empty;
    EXPECT_TRUE(empty.Load("<?xml version=\"1.0\"?>"));
    EXPECT_EQ(empty.Chosen(), "<none>");
}

// Covers the branches of NormalizeFrequencies: scaling up, sharing out the rest, all unset, all
// zero, nothing left to share, and decimal fractions that add up to about 100.
TEST(ContentControlManifest, NormalisesEachPriorityGroup)
{
    struct Case {
        std::vector<const char*> frequencies;  // null: none given
        std::vector<double> expected;
    } cases[] = {
        {{"20", "30"}, {40, 60}},
        {{"40", nullptr, nullptr}, {40, 30, 30}},
        {{nullptr, nullptr, nullptr}, {100.0 / 3, 100.0 / 3, 100.0 / 3}},
        {{"0", "0"}, {0, 0}},
        {{"100", nullptr}, {100, 0}},
        {{"33.3", "66.7"}, {33.3, 66.7}},
    };
    for (const Case& c : cases) {
        std::string listings;
        for (const char* frequency : c.frequencies)
            listings += Listing(frequency ? std::string(" frequency=\"") + frequency + "\"" : "", "a.xml");
        ManifestFile file;
        ASSERT_TRUE(file.Load(Manifest(listings))) << ZestCommon::ToNarrow(file.manifest.GetError());
        const std::vector<double> got = file.Frequencies();
        ASSERT_EQ(got.size(), c.expected.size());
        // Scaling and thirds aren't exact in binary, so the values are compared with a small
        // tolerance.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-9) << listings;
    }

    // Groups are normalised apart; an overfull group fails the manifest.
    ManifestFile groups;
    // The lone 10 in priority 0 is scaled to 100, while in priority 1 the unset listing gets the
    // 75 left over by 25. Summed together, the three would have come out differently.
    ASSERT_TRUE(groups.Load(Manifest(Listing(" frequency=\"10\"", "a") + Listing(" priority=\"1\" frequency=\"25\"", "b") +
                                     Listing(" priority=\"1\"", "c"))));
    EXPECT_EQ(groups.Frequencies(), (std::vector<double>{100, 25, 75}));
    // Priority 0 holds only 50 and passes, but 70 and 40 make 110 in priority 3, so the message
    // must name 3.
    ManifestFile over;
    EXPECT_FALSE(over.Load(Manifest(Listing(" frequency=\"50\"", "a") + Listing(" priority=\"3\" frequency=\"70\"", "b") +
                                    Listing(" priority=\"3\" frequency=\"40\"", "c"))));
    EXPECT_EQ(ZestCommon::ToNarrow(over.manifest.GetError()), "Frequency for content priority '3' is over 100%.");
}

// Pins the edges of the comparison. A roll equal to a threshold still takes that listing, so 30
// picks "a" from 30 and 70. Three unset listings have thresholds near 33.33 and 66.67, which puts
// 33.3, 33.4 and 66.7 in the first, second and third.
TEST(ContentControlManifest, ChoosesByRollAgainstTheThresholds)
{
    struct Case {
        std::string listings;
        double roll;
        const char* chosen;
    } cases[] = {
        {Listing(" frequency=\"30\"", "a") + Listing(" frequency=\"70\"", "b"), 50, "b"},
        {Listing(" frequency=\"30\"", "a") + Listing(" frequency=\"70\"", "b"), 20, "a"},
        {Listing(" frequency=\"30\"", "a") + Listing(" frequency=\"70\"", "b"), 30, "a"},
        {Listing("", "a") + Listing("", "b") + Listing("", "c"), 33.3, "a"},
        {Listing("", "a") + Listing("", "b") + Listing("", "c"), 33.4, "b"},
        {Listing("", "a") + Listing("", "b") + Listing("", "c"), 66.7, "c"},
        // The last listing takes every roll up to 100.1, whatever the sum.
        {Listing(" frequency=\"0\"", "a") + Listing(" frequency=\"0\"", "b"), 0, "b"},
        {Listing(" frequency=\"100\"", "a") + Listing("", "b"), 100, "a"},
        {Listing(" frequency=\"99\"", "a") + Listing(" frequency=\"1\"", "b"), 100, "b"},
        // The most preferred group decides, however small its share.
        {Listing(" priority=\"1\"", "late") + Listing(" priority=\"0\"", "early"), 99, "early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listings + " roll " + std::to_string(c.roll));
        ManifestFile file;
        ASSERT_TRUE(file.Load(Manifest(c.listings)));
        Rolls rolls{{c.roll}};
        file.manifest.SetRollSource(rolls.Source());
        EXPECT_EQ(file.Chosen(), c.chosen);
        // The first group examined has a valid listing in every case, so one draw is enough.
        EXPECT_EQ(rolls.drawn, 1u);
        // Kept: a second call draws nothing.
        EXPECT_EQ(file.Chosen(), c.chosen);
        EXPECT_EQ(rolls.drawn, 1u);
    }
}

// Runs real conditions against two boolean properties, and counts draws to show that a group
// without a valid listing uses one up as well.
TEST(ContentControlManifest, ConditionsDecideValidityWithOneDrawPerGroupExamined)
{
    GameTestApp app;
    app.SetBool(L"Yes", true);
    app.SetBool(L"No", false);
    // The test holds its own reference, so the screen outlives everything in the inner block. That
    // block ends before the final count, so the database and the manifests are gone by then.
    auto* screen = new contenttest::ConditionScreen();
    screen->AddRef();
    {
        ContentDatabase database;
        database.SetScreenHandler(screen);
        auto when = [](const char* flag) {
            return std::string("<ValidIf><PropertyIs name=\"") + flag + "\" value=\"true\" type=\"BOOL\"/></ValidIf>";
        };
        ManifestFile file(&database);
        ASSERT_TRUE(file.Load(Manifest(Listing("", "hidden", when("No")) + Listing(" priority=\"1\"", "fallback") +
                                       Listing(" priority=\"1\" frequency=\"80\"", "shown", when("Yes")))))
            << ZestCommon::ToNarrow(file.manifest.GetError());
        // The 0 is spent on priority 0, whose only listing is hidden. The 50 then meets the
        // thresholds 20 and 100.1 in priority 1 and picks "shown". If the first group drew
        // nothing, the 0 would pick "fallback".
        Rolls rolls{{0, 50}};
        file.manifest.SetRollSource(rolls.Source());
        // Priority 0 has no valid listing but still draws; in priority 1 "fallback" has 20%.
        EXPECT_EQ(file.Chosen(), "shown");
        EXPECT_EQ(rolls.drawn, 2u);

        ManifestFile none(&database);
        ASSERT_TRUE(none.Load(Manifest(Listing("", "a", when("No")) + Listing(" priority=\"5\"", "b", when("No")))));
        // With no values given, each draw returns 0; only the count matters here.
        Rolls again{{}};
        none.manifest.SetRollSource(again.Source());
        EXPECT_EQ(none.Chosen(), "<none>");
        EXPECT_EQ(again.drawn, 2u);
        // Nothing is kept: the next call examines the groups again.
        EXPECT_EQ(none.Chosen(), "<none>");
        EXPECT_EQ(again.drawn, 4u);

        ManifestFile broken(&database);
        EXPECT_FALSE(broken.Load(Manifest(Listing("", "a", "<ValidIf><NoSuchTag/></ValidIf>"))));
        // Searches for the wording inside the message, since the layout library writes the text
        // and may put more around it.
        EXPECT_NE(broken.manifest.GetError().find(L"Unknown condition 'NoSuchTag'"), std::wstring::npos)
            << ZestCommon::ToNarrow(broken.manifest.GetError());
        // The input stops inside a nested condition, before the depth count in ParseValidIf is
        // back to zero. The test asks only that some error is reported, not which one.
        ManifestFile cut(&database);
        EXPECT_FALSE(cut.Load("<ContentControlManifest><ContentListing><ValidIf><Not>"));
        EXPECT_FALSE(cut.manifest.GetError().empty());

        // Released conditions (their screen closed) leave no listing valid.
        ManifestFile released(&database);
        // Both listings start out valid with 50% each. After the release "a" is marked invalid,
        // while "b" has no condition to lose, so it is the only one left and takes the roll.
        ASSERT_TRUE(released.Load(Manifest(Listing("", "a", when("Yes")) + Listing("", "b"))));
        released.manifest.ReleaseConditions();
        Rolls last{{0}};
        released.manifest.SetRollSource(last.Source());
        EXPECT_EQ(released.Chosen(), "b");
    }
    screen->DropLayoutSystem();
    // Release returns the number of references left. Zero shows that the database and the
    // manifests have let go of theirs.
    EXPECT_EQ(screen->Release(), 0u);
}

// A second generator with the same seed foretells the roll, so the expected listing can be worked
// out without fixing the generator's numbers in the test.
TEST(ContentControlManifest, TheDefaultRollComesFromThePersistedGenerator)
{
    ContentDatabase database;
    ManifestFile file(&database);
    ASSERT_TRUE(file.Load(Manifest(Listing(" frequency=\"50\"", "a") + Listing("", "b"))));
    database.GetMetadata().Generator.Seed(7);
    Zest::RandomGenerator twin;
    twin.Seed(7);
    // Repeats the formula in NextRoll and has to change along with it.
    const double roll = (twin.Next() & 0x7FFFFFFF) / 2147483647.0 * 100;
    // The unset listing gets the remaining 50%, so "a" wins up to and including a roll of 50.
    EXPECT_EQ(file.Chosen(), roll <= 50 ? "a" : "b");
    // Both generators give the same next number only if the choice drew exactly once from the
    // database's own generator.
    EXPECT_EQ(database.GetMetadata().Generator.Next(), twin.Next());
}
