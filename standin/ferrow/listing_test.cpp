// The listing reader: what a hostile or damaged listing cannot get through, and the library's own
// list reading back what it wrote.
#include <gtest/gtest.h>

#include <string>

#include "common/string_util.h"
#include "standin/ferrow/listing.h"

namespace {

// Sixteen characters four times over, the 64 digits a digest needs. They are upper case already,
// so the reader's folding leaves them unchanged and they can be compared after a round trip.
const char kDigest[] = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// The defaults make a File element the reader accepts, so a test has to spell out only the part it
// wants to break.
std::string FileXml(const std::string& name, const std::string& size = "5")
{
    return "<File name=\"" + name + "\" size=\"" + size + "\" sha256=\"" + kDigest + "\" href=\"http://h/f\"/>";
}

// Wraps the files in one valid content, id 1, and one valid package, id 2. When a case is refused,
// the cause therefore lies in the files it passed in.
std::string ListingXml(const std::string& files)
{
    return "<ContentListing><Content id=\"1\" contentID=\"PROMO\"><Package id=\"2\" packageID=\"PACK1\" "
           "version=\"1.10\">" +
           files + "</Package></Content></ContentListing>";
}

std::string Repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

}  // namespace

TEST(ContentListing, FileNamesStayInsideTheirPackage)
{
    struct Case {
        const char* name;
        bool safe;
    };
    // COMX passes because a port name needs a digit in fourth place. "C:x" has no separator at all
    // and is caught by its colon, as is the stream name.
    const Case cases[] = {
        {"control.xml", true}, {"images/a.png", true}, {"images\\b c.png", true}, {"..", false},
        {"../x", false}, {"a/../../x", false}, {"./x", false}, {"\\root", false}, {"/root", false},
        {"C:\\x", false}, {"C:x", false}, {"a.txt:stream", false}, {"CON", false}, {"nul.txt", false},
        {"images/COM1.png", false}, {"LPT9", false}, {"COMX", true}, {"a.", false}, {"a ", false},
        {"a//b", false}, {"a\tb", false}, {"a?b", false}, {"a*b", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ferrow::IsSafeRelativeName(c.name), c.safe) << c.name;
    // One character over the limit, and otherwise a harmless name, so only the length can refuse
    // it.
    EXPECT_FALSE(Ferrow::IsSafeRelativeName(std::string(Ferrow::kMaxNameLength + 1, 'a')));
}

TEST(ContentListing, AFlawAnywhereRefusesTheWholeListing)
{
    struct Case {
        const char* what;
        std::string xml;
    };
    // Each entry is meant to have one flaw. For the package cap, four files of 67108864 bytes make
    // exactly 268435456, which is allowed, and the fifth file's single byte goes over. Repeat with
    // a count of 0 adds nothing. AUX and COM1 are valid identifiers by length and characters, so
    // only the device name rule can refuse them.
    const Case cases[] = {
        {"unsafe name", ListingXml(FileXml("ok.txt") + FileXml("../evil"))},
        {"size over the cap", ListingXml(FileXml("a", std::to_string(Ferrow::kMaxFileBytes + 1)))},
        {"package over the cap", ListingXml(Repeat(FileXml("a", "0"), 0) + FileXml("a", "67108864") +
                                            FileXml("b", "67108864") + FileXml("c", "67108864") +
                                            FileXml("d", "67108864") + FileXml("e", "1"))},
        {"negative size", ListingXml(FileXml("a", "-1"))},
        {"same file twice", ListingXml(FileXml("a.txt") + FileXml("A.TXT"))},
        {"the library's marker", ListingXml(FileXml("control.xml") + FileXml(".INSTALLED"))},
        {"no files", ListingXml("")},
        {"too many files", ListingXml([] {
             std::string files;
             // The bound is inclusive, which gives 257 files, one above the cap. Their size is 0
             // so that the package size limit cannot be what refuses them.
             for (int i = 0; i <= Ferrow::kMaxFilesPerPackage; ++i)
                 files += FileXml("f" + std::to_string(i), "0");
             return files;
         }())},
        {"too many contents", "<ContentListing>" +
                                  [] {
                                      std::string out;
                                      // Makes 257 contents, one too many. The "xx" in the name
                                      // brings even "C1" up to the three characters an identifier
                                      // needs.
                                      for (int i = 1; i <= Ferrow::kMaxContents + 1; ++i)
                                          out += "<Content id=\"" + std::to_string(i) + "\" contentID=\"C" +
                                                 std::to_string(i) + "xx\"/>";
                                      return out;
                                  }() +
                                  "</ContentListing>"},
        {"bad contentID", "<ContentListing><Content id=\"1\" contentID=\"P-1\"/></ContentListing>"},
        {"device contentID", "<ContentListing><Content id=\"1\" contentID=\"AUX\"/></ContentListing>"},
        {"device packageID", "<ContentListing><Content id=\"1\" contentID=\"PROMO\"><Package id=\"2\" packageID=\"COM1\" "
                             "version=\"1\">" + FileXml("a") + "</Package></Content></ContentListing>"},
        {"bad version", "<ContentListing><Content id=\"1\" contentID=\"PROMO\"><Package id=\"2\" packageID=\"PACK1\" "
                        "version=\"1..2\">" + FileXml("a") + "</Package></Content></ContentListing>"},
        {"package id zero", "<ContentListing><Content id=\"1\" contentID=\"PROMO\"><Package id=\"0\" packageID=\"PACK1\" "
                            "version=\"1\">" + FileXml("a") + "</Package></Content></ContentListing>"},
        {"short digest", ListingXml("<File name=\"a\" size=\"1\" sha256=\"ABC\" href=\"http://h/f\"/>")},
        {"not http", ListingXml("<File name=\"a\" size=\"1\" sha256=\"" + std::string(kDigest) + "\" href=\"file:///c:/x\"/>")},
        {"unclosed", "<ContentListing><Content id=\"1\" contentID=\"PROMO\">"},
        {"text", "<ContentListing>text</ContentListing>"},
        {"other root", "<Listing/>"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // check for a reason below.
        Ferrow::Listing listing;
        std::string error;
        EXPECT_FALSE(Ferrow::ParseListingXml(c.xml, &listing, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The counterpart to the refusals: the same wrapper with good files must parse, which shows
    // that the cases above did not fail because of the wrapper.
    Ferrow::Listing listing;
    std::string error;
    // Only the marker at the package's top is reserved.
    ASSERT_TRUE(Ferrow::ParseListingXml(ListingXml(FileXml("images/a.png") + FileXml("images/.installed")), &listing, &error))
        << error;
    ASSERT_EQ(listing.packages.size(), 1u);
    // The reader stores names with backslashes, whichever separator the listing used.
    EXPECT_EQ(listing.packages[0].files[0].name, "images\\a.png");
}

TEST(ContentListing, OnlyABodySignedWithTheDataKeyIsRead)
{
    Ferrow::Listing listing;
    std::string error;
    std::string xml = ListingXml(FileXml("a"));
    // The XML built here contains no line feed, so the search for the end of the signature line
    // finds nothing.
    EXPECT_FALSE(Ferrow::ParseSignedListing(xml, &listing, &error));            // no signature line
    EXPECT_FALSE(Ferrow::ParseSignedListing("1234\n" + xml, &listing, &error));  // not the key's
    // An empty first line is a signature line with nothing in it, and must fail like a wrong one.
    EXPECT_FALSE(Ferrow::ParseSignedListing("\n" + xml, &listing, &error));
    EXPECT_FALSE(Ferrow::ParseSignedListing(std::string(Ferrow::kMaxListingBytes + 1, ' '), &listing, &error));
    // All four calls shared this listing, so it also shows that a refused body leaves the caller's
    // data alone.
    EXPECT_TRUE(listing.packages.empty());
}

TEST(ContentListing, TheOwnListReadsBackWhatItWrote)
{
    Ferrow::Listing listing;
    std::string error;
    ASSERT_TRUE(Ferrow::ParseListingXml(ListingXml(FileXml("images/a b&c.png") + FileXml("control.xml")), &listing, &error));
    // Set by hand because ListingXml writes no state; 3 lies within the 0 to 5 the reader accepts.
    listing.packages[0].state = 3;
    // Above 2147483647, the signed 32-bit limit, but below the reader's cap of 4294967295, so a
    // signed 32-bit step anywhere on the way would show up.
    listing.nextCheck = 4000000000LL;
    listing.installedDatabase = kDigest;
    listing.database.present = true;
    listing.database.version = "7";
    // Borrows a file entry that has already been read, which supplies a valid size, digest and
    // address; only the name has to be replaced.
    listing.database.database = listing.packages[0].files[1];
    listing.database.database.name = "contentdb.xml";
    listing.database.signature = listing.database.database;
    listing.database.signature.name = "contentdb.xml.sig";
    // The other content is put between two packages of the first one: the ids stand as 2, 9, 10
    // with contents 1, 4, 1. The writer has to regroup them as 2, 10, 9, which the checks below
    // expect.
    Ferrow::PackageEntry second = listing.packages[0];
    second.id = 9;
    second.contentId = 4;
    second.contentName = "OTHER";
    listing.packages.push_back(second);
    listing.packages.push_back(listing.packages[0]);
    listing.packages.back().id = 10;
    listing.packages.back().packageName = "PACK2";

    std::string text = ZestCommon::WStringToUTF8(Ferrow::FormatListingXml(listing));
    Ferrow::Listing back;
    // The byte-order mark and XML declaration are added here because FormatListingXml writes
    // neither, and the reader has to cope with both.
    ASSERT_TRUE(Ferrow::ParseListingXml("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + text, &back, &error)) << error << text;
    ASSERT_EQ(back.packages.size(), 3u);
    // Packages of one content are kept together.
    EXPECT_EQ(back.packages[1].id, 10);
    EXPECT_EQ(back.packages[2].contentName, "OTHER");
    EXPECT_EQ(back.packages[0].state, 3);
    // The ampersand must be escaped on writing and restored on reading for this name to come back
    // unchanged.
    EXPECT_EQ(back.packages[0].files[0].name, "images\\a b&c.png");
    EXPECT_EQ(back.nextCheck, 4000000000LL);
    EXPECT_EQ(back.installedDatabase, kDigest);
    EXPECT_TRUE(back.database.present);
    EXPECT_EQ(back.database.signature.name, "contentdb.xml.sig");
}
