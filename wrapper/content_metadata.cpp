/*
 * Keeps one installation's content state in memory and moves it to and from a read-only XML file.
 * Load calls Parse, which walks the file with a three-state loop and fills the members; when that
 * fails, Load draws new identity values and empties the show map. RecordShow changes the map and
 * the getters look things up in it, with upper-cased ids as keys. BuildText turns the members back
 * into XML, and Save writes that text when the file holds something else. Load has to come before
 * Save, which otherwise returns true without touching the disk.
 */
#include "wrapper/content_metadata.h"

#include <windows.h>

#include <rpc.h>

#include <cstdint>
#include <ctime>

#include "common/file_util.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "wrapper/content_database.h"
#include "wrapper/content_xml.h"

using ZestCommon::XMLElement;
using ZestCommon::XMLParser;

namespace {

// Parse also gives this to First or Last when the file lacks that element, so a missing time reads
// the same as a content without an entry.
constexpr uint32_t kNeverShown = 0xFFFFFFFFu;

// Every screen start saves before it reloads, and each write ends in a flush to the disk: a
// file that already holds the bytes a save would write is left as it is.
bool FileHolds(const std::string& path, const std::string& bytes, DWORD* attributes)
{
    WIN32_FILE_ATTRIBUTE_DATA stamp;
    // The size comes from the file's attributes, so a file of another length is ruled out without
    // being opened. *attributes is filled only past this test, and Save reads it only after a true
    // result.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &stamp) ||
        (stamp.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || stamp.nFileSizeHigh != 0 ||
        stamp.nFileSizeLow != bytes.size())
        return false;
    *attributes = stamp.dwFileAttributes;
    std::string held;
    return ZestCommon::ReadFileCapped(path, bytes.size(), &held) && held == bytes;
}

bool IsHexText(const std::wstring& text)
{
    // An empty text passes, so a caller that needs a certain length checks it too, as the
    // InstanceID branch of Parse does.
    for (wchar_t c : text)
        if (ZestCommon::HexDigitValue(c) < 0)
            return false;
    return true;
}

// Reads the items of one element whose start has just been read, up to its end: children (by
// name) to child, which reads them to their end; text to text. False at the first error or when
// the input ends first. `item` is the readers' scratch element.
template <typename ChildFn, typename TextFn>
bool ReadElement(XMLParser& parser, XMLElement&, ChildFn child, TextFn text)
{
    return contentxml::ReadChildren(
        parser, [&](const XMLElement& start) { return child(start.mValue); },
        [&](const XMLElement& item) { return text(item.mValue); }, [] { return false; });
}

// An element holding only text; the last text item wins.
bool ReadText(XMLParser& parser, XMLElement& item, std::wstring& out)
{
    // Cleared first, so an element without text gives an empty string and not the caller's old
    // value.
    out.clear();
    return ReadElement(
        parser, item, [](const std::wstring&) { return false; },
        [&](const std::wstring& value) {
            out = value;
            return true;
        });
}

// A value beyond 32 bits is a parse error; `allowUnsigned` takes the times written with %u.
bool ReadInt(XMLParser& parser, XMLElement& item, int& out, bool allowUnsigned = false)
{
    std::wstring text;
    return ReadText(parser, item, text) && ZestCommon::ParseIntChecked(text, out, allowUnsigned);
}

}  // namespace

// Virtual calls made here reach this class's own Now and NewInstanceID, because a derived class is
// not constructed yet. An override of either takes effect from Load on.
ContentMetadata::ContentMetadata(const ContentDatabase* owner) : mOwner(owner)
{
    Variant = NewVariant();
    InstanceID = NewInstanceID();
    FirstRunDate = Now();
    Generator.Seed(static_cast<uint32_t>(FirstRunDate));
}

int64_t ContentMetadata::Now() const
{
    return static_cast<int64_t>(time(nullptr));
}

std::wstring ContentMetadata::NewInstanceID() const
{
    UUID uuid;
    if (UuidCreate(&uuid) != RPC_S_OK)
        UuidCreateSequential(&uuid);
    // The bytes are printed in memory order, which on Windows puts the low byte of the first field
    // first: 0x12345678 becomes 78563412. Two digits for each of the 16 bytes, leading zeros
    // included, give the 32 that Parse requires.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&uuid);
    std::wstring out;
    for (size_t i = 0; i < sizeof uuid; ++i)
        out += ZestCommon::Format(L"%02X", bytes[i]);
    return out;
}

uint16_t ContentMetadata::NewVariant()
{
    // Scales 31 random bits to 0..1 and then to 16 bits: 0x40000000 gives 0.5 and so 32768. The
    // largest draws round up to exactly 1.0 as a float, which makes 65536; the final mask turns
    // that into 0.
    float unit = static_cast<float>(Generator.Next() & 0x7FFFFFFF) * (1.0f / 2147483648.0f);
    return static_cast<uint16_t>(static_cast<uint32_t>(unit * 65536.0f) & 0xFFFF);
}

bool ContentMetadata::Load(const std::string& path)
{
    // Set whatever the outcome of the parse, so that a first run without a file can still save its
    // new state.
    mLoaded = true;
    // Just the starting value: an OriginalDB element in the file replaces it, so the stored
    // version outlasts a change of the owner's.
    OriginalDB = mOwner ? mOwner->GetVersion() : std::wstring();
    mParseError = false;
    if (Parse(path))
        return true;
    Variant = NewVariant();
    InstanceID = NewInstanceID();
    FirstRunDate = Now();
    mShowData.clear();
    return false;
}

bool ContentMetadata::Parse(const std::string& path)
{
    XMLParser parser;
    if (!parser.OpenFile(path)) {
        mParseError = true;
        return false;
    }
    // Show entries gather here and reach mShowData in the swap at the end. Variant, InstanceID and
    // FirstRunDate are set as soon as their elements are read, so Load has to replace them after a
    // failure.
    std::map<std::wstring, ShowData> showData;
    XMLElement item;
    // Handles one child of the root and must consume it up to its end, because the main loop takes
    // the next end item for the root's own. An unknown name fails the whole file.
    auto readChild = [&](const std::wstring& name) -> bool {
        if (name == L"Variant") {
            int value = 0;
            // The range is checked before narrowing: 65536 would become 0 in 16 bits, so it is
            // refused here.
            if (!ReadInt(parser, item, value) || value < 0 || value > 65535)
                return false;
            Variant = static_cast<uint16_t>(value);
            return true;
        }
        if (name == L"InstanceID") {
            std::wstring text;
            if (!ReadText(parser, item, text))
                return false;
            // An id of the wrong form is skipped without failing the file, and the id the object
            // already has stays in use.
            if (text.size() == 32 && IsHexText(text))
                InstanceID = ZestCommon::ToUpper(text);
            return true;
        }
        if (name == L"OriginalDB")
            return ReadText(parser, item, OriginalDB);
        if (name == L"FirstRunDate") {
            std::wstring text;
            if (!ReadText(parser, item, text) || !IsHexText(text))
                return false;
            uint64_t value = 0;
            // Each digit adds four bits, so 6553F100 becomes 1700000000.
            for (wchar_t c : text)
                value = (value << 4) | static_cast<uint64_t>(ZestCommon::HexDigitValue(c));
            FirstRunDate = static_cast<int64_t>(value);
            return true;
        }
        if (name == L"Rand") {
            int index = 0, indexCount = 0, vectorCount = 0;
            std::wstring vector;
            bool ok = ReadElement(
                parser, item,
                [&](const std::wstring& child) {
                    // The counter rises before the comparison, so a second Index fails the read.
                    // Vector and the ShowData fields work the same way.
                    if (child == L"Index")
                        return ++indexCount == 1 && ReadInt(parser, item, index);
                    if (child == L"Vector")
                        return ++vectorCount == 1 && ReadText(parser, item, vector) && IsHexText(vector);
                    return false;
                },
                [](const std::wstring&) { return false; });
            if (!ok || indexCount != 1 || vectorCount != 1)
                return false;
            std::string state;
            state.reserve(vector.size() / 2);
            // Two digits make one byte and an odd last digit is dropped: 0A0B0 gives the bytes 0A
            // and 0B. The length is not checked here, so a short vector does not fail the file.
            for (size_t i = 0; i + 1 < vector.size(); i += 2)
                state += static_cast<char>(ZestCommon::HexDigitValue(vector[i]) * 16 +
                                           ZestCommon::HexDigitValue(vector[i + 1]));
            Generator.SetState(state, index);
            return true;
        }
        if (name == L"ShowData") {
            std::wstring id;
            int count = 0, first = static_cast<int>(kNeverShown), last = static_cast<int>(kNeverShown);
            int idCount = 0, countCount = 0, firstCount = 0, lastCount = 0;
            bool ok = ReadElement(
                parser, item,
                [&](const std::wstring& child) {
                    if (child == L"ContentID")
                        return ++idCount == 1 && ReadText(parser, item, id);
                    if (child == L"ShowCount")
                        return ++countCount == 1 && ReadInt(parser, item, count) && count >= 0;
                    // Times above 2147483647 pass through the int as negative numbers, and the
                    // cast below restores them: 4294967280 is held as -16 and stored as
                    // 0xFFFFFFF0.
                    if (child == L"First")
                        return ++firstCount == 1 && ReadInt(parser, item, first, true);
                    if (child == L"Last")
                        return ++lastCount == 1 && ReadInt(parser, item, last, true);
                    return false;
                },
                [](const std::wstring&) { return false; });
            // First and Last may be absent; the id and the count may not.
            if (!ok || idCount != 1 || countCount != 1)
                return false;
            // A repeated id, compared without case, overwrites the earlier entry. ShownThisRun
            // starts false so that the first show of this run counts.
            ShowData& entry = showData[ZestCommon::ToUpper(id)];
            entry.ShowCount = count;
            entry.ShownThisRun = false;
            entry.First = static_cast<uint32_t>(first);
            entry.Last = static_cast<uint32_t>(last);
            return true;
        }
        return false;
    };

    enum { kBefore, kInside, kAfter } where = kBefore;
    bool error = false;
    while (!error && parser.NextElement(item)) {
        const int type = item.mType;
        // Items of other kinds are passed over in every state, even before the root.
        if (type != XMLElement::TYPE_START && type != XMLElement::TYPE_END && type != XMLElement::TYPE_TEXT &&
            type != XMLElement::TYPE_CDATA)
            continue;
        switch (where) {
        case kBefore:
            if (type == XMLElement::TYPE_START && item.mValue == L"Metadata")
                where = kInside;
            else
                error = true;
            break;
        case kInside:
            if (type == XMLElement::TYPE_START)
                error = !readChild(item.mValue);
            else if (type == XMLElement::TYPE_END)
                where = kAfter;
            else
                error = true;
            break;
        case kAfter:
            error = true;
            break;
        }
    }
    // Input that ends before the root is closed is no error in itself, so a file cut between two
    // children keeps what was read, and an empty file succeeds with the members unchanged.
    if (error || parser.HasFailed()) {
        mParseError = true;
        return false;
    }
    mShowData.swap(showData);
    return true;
}

// Equal state gives equal text, since the elements have a fixed order and the map is sorted by
// key. Save relies on this to recognise a file that needs no write.
std::wstring ContentMetadata::BuildText() const
{
    using ZestCommon::EscapeXMLAttribute;
    using ZestCommon::Format;
    std::wstring out = L"<Metadata>\n";
    out += Format(L"\t<Variant>%u</Variant>\n", static_cast<unsigned>(Variant));
    out += L"\t<InstanceID>" + EscapeXMLAttribute(InstanceID) + L"</InstanceID>\n";
    out += L"\t<OriginalDB>" + EscapeXMLAttribute(OriginalDB) + L"</OriginalDB>\n";
    const uint64_t date = static_cast<uint64_t>(FirstRunDate);
    // The low half is padded to eight digits once a high half precedes it: 0x100000005 prints as 1
    // and 00000005. Without the padding it would read back as 0x15.
    const unsigned high = static_cast<unsigned>(date >> 32), low = static_cast<unsigned>(date);
    out += high != 0 ? Format(L"\t<FirstRunDate>%X%08X</FirstRunDate>\n", high, low)
                     : Format(L"\t<FirstRunDate>%X</FirstRunDate>\n", low);
    int index = 0;
    const std::string state = Generator.GetState(&index);
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring vector;
    vector.reserve(state.size() * 2);
    // Unsigned bytes keep the table index within 0..15; a signed char above 0x7F would give a
    // negative one.
    for (unsigned char byte : state) {
        vector += kHex[byte >> 4];
        vector += kHex[byte & 15];
    }
    out += Format(L"\t<Rand><Index>%d</Index><Vector>", index) + vector + L"</Vector></Rand>\n";
    for (const auto& entry : mShowData) {
        out += L"\t<ShowData><ContentID>" + EscapeXMLAttribute(entry.first) + L"</ContentID>";
        out += Format(L"<ShowCount>%d</ShowCount><First>%u</First><Last>%u</Last></ShowData>\n",
                      static_cast<int>(entry.second.ShowCount), static_cast<unsigned>(entry.second.First),
                      static_cast<unsigned>(entry.second.Last));
    }
    out += L"</Metadata>\n";
    return out;
}

bool ContentMetadata::Save(const std::string& path)
{
    if (!mLoaded)
        return true;
    const std::wstring text = BuildText();
    DWORD attributes = 0;
    // The bytes compared have to be built as WriteUTF8Text writes them, with the same flag, or an
    // unchanged file would not be recognised.
    if (FileHolds(path, ZestCommon::UTF8TextBytes(text, true), &attributes)) {
        if (!(attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        return true;
    }
    // Remembered for the failure case: after a failed first write there is no old file to make
    // read-only again.
    const bool existed = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // A read-only file cannot be replaced; it is read-only again afterwards either way.
    if (existed)
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool ok = ZestCommon::WriteFileReplacing(
        path, [&](FILE* file) { return ZestCommon::WriteUTF8Text(file, text, true); });
    if (ok || existed)
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    return ok;
}

int32_t ContentMetadata::GetShowCount(const std::wstring& contentId) const
{
    // A lookup with find adds no entry, so asking about an unknown content leaves the saved text
    // unchanged.
    auto it = mShowData.find(ZestCommon::ToUpper(contentId));
    return it == mShowData.end() ? 0 : it->second.ShowCount;
}

uint32_t ContentMetadata::GetFirstShown(const std::wstring& contentId) const
{
    auto it = mShowData.find(ZestCommon::ToUpper(contentId));
    return it == mShowData.end() ? kNeverShown : it->second.First;
}

uint32_t ContentMetadata::GetLastShown(const std::wstring& contentId) const
{
    auto it = mShowData.find(ZestCommon::ToUpper(contentId));
    return it == mShowData.end() ? kNeverShown : it->second.Last;
}

bool ContentMetadata::RecordShow(const std::wstring& contentId)
{
    const uint32_t now = static_cast<uint32_t>(Now());
    const std::wstring key = ZestCommon::ToUpper(contentId);
    auto it = mShowData.find(key);
    bool counted = true;
    if (it == mShowData.end()) {
        ShowData& entry = mShowData[key];
        entry.ShowCount = 1;
        entry.ShownThisRun = true;
        entry.First = now;
        entry.Last = now;
    } else if (!it->second.ShownThisRun) {
        it->second.ShownThisRun = true;
        // The count stops at the 32-bit maximum; one more would overflow, and Parse refuses a
        // negative count.
        if (it->second.ShowCount < INT32_MAX)
            ++it->second.ShowCount;
        it->second.Last = now;
    } else {
        counted = false;
        // A repeat within the run moves the time alone, so the count is one of runs and not of
        // shows.
        it->second.Last = now;
    }
    return counted;
}
