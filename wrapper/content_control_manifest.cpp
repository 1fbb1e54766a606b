/*
 * Reads a control manifest into listings grouped by priority, evens out their frequencies to
 * percentages, and picks one listing by a weighted roll. Load and LoadSigned both go through Read,
 * which pulls elements from mParser and hands each nested section to its own parse method. The
 * parse methods report failure through SetError, which sets mFailed and so stops the reading loop.
 * The parser lives only for the length of a Read, while the listings and the chosen one stay until
 * the next Read. ReleaseConditions has to be called while the screen's layout system still exists.
 */
#include "wrapper/content_control_manifest.h"

#include <windows.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "common/signed_xml.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/ui_handler.h"
#include "layoutclient/xml_element_stream.h"
#include "wrapper/content_database.h"
#include "wrapper/content_xml.h"

using ZestCommon::XMLElement;
using ZestCommon::XMLParser;
using contentxml::Quoted;
using contentxml::ReadChildren;

namespace {

const wchar_t kRoot[] = L"ContentControlManifest";

}  // namespace

// The released flag is tested first because a released condition is null, and a null condition
// otherwise means the listing is valid without any test.
bool ContentListing::IsValid() const
{
    if (conditionReleased)
        return false;
    return !condition || condition->Evaluate();
}

ContentControlManifest::ContentControlManifest(ContentDatabase* owner) : mOwner(owner) {}

ContentControlManifest::~ContentControlManifest() = default;

// The result is false in every case, so a parse method or callback can report and fail in one
// return statement. A later call overwrites the earlier text. The position is added only while
// mParser exists, and the line number only if it is above zero.
bool ContentControlManifest::SetError(const std::wstring& text, bool withPosition)
{
    if (withPosition && mParser) {
        std::wstring file = ZestCommon::ToWide(mParser->GetFileName());
        int line = mParser->GetLineNumber();
        mError = line > 0 ? L"Error parsing file " + file + L" on line " + std::to_wstring(line) + L"\n" + text
                          : L"Error parsing file " + file + L"\n" + text;
    } else {
        mError = text;
    }
    mFailed = true;
    return false;
}

bool ContentControlManifest::Load(const std::string& path)
{
    return Read(path, false);
}

bool ContentControlManifest::LoadSigned(const std::string& path)
{
    return Read(path, true);
}

bool ContentControlManifest::Read(const std::string& path, bool checkSignature)
{
    mError.clear();
    mFailed = false;
    // mChosen points into mListings, so it is cleared along with them. A roll source set earlier
    // survives a new read.
    mChosen = nullptr;
    mListings.clear();
    mParser.reset(new XMLParser());
    if (!checkSignature) {
        mParser->OpenFile(path);
    } else if (!ZestCommon::OpenKeptSignedXML(*mParser, path)) {
        mParser.reset();
        return SetError(L"Illegally modified.", false);
    }
    if (mParser->HasFailed()) {
        // The message is copied before the parser that supplies it is destroyed.
        SetError(mParser->GetErrorText(), false);
        mParser.reset();
        return false;
    }
    try {
        bool rootRead = false;
        XMLElement item;
        // Comments, declarations and other element types are skipped, before and after the root. A
        // file with no root at all gets through this loop without an error and ends up with no
        // listings.
        while (!mFailed && mParser->NextElement(item)) {
            const int type = item.mType;
            if (type != XMLElement::TYPE_START && type != XMLElement::TYPE_END && type != XMLElement::TYPE_TEXT &&
                type != XMLElement::TYPE_CDATA)
                continue;
            if (rootRead) {
                SetError(L"Unexpected data following root 'ContentControlManifest' section");
            } else if (type == XMLElement::TYPE_START && item.mValue == kRoot) {
                rootRead = true;
                ParseListings();
            } else if (type == XMLElement::TYPE_START) {
                SetError(Quoted(L"Unexpected section ", item.mValue, L" encountered"));
            } else if (type != XMLElement::TYPE_END) {
                TextError(item);
            }
        }
        // Only a failure not yet reported is picked up here, so a more precise message from a
        // parse method isn't overwritten. ParseValidIf relies on this when the parser itself
        // fails.
        if (!mFailed && mParser->HasFailed())
            SetError(mParser->GetErrorText());
    } catch (const std::exception&) {
        SetError(L"Out of memory");
    }
    mParser.reset();
    if (mFailed) {
        mListings.clear();
        return false;
    }
    NormalizeFrequencies();
    return !mFailed;
}

// The end-of-input callback returns true and leaves it to Read to ask the parser whether the input
// was broken.
bool ContentControlManifest::ParseListings()
{
    return ReadChildren(
        *mParser,
        [&](const XMLElement& item) {
            if (item.mValue != L"ContentListing")
                return SetError(Quoted(L"Unexpected section ", item.mValue, L" encountered"));
            return ParseListing(item);
        },
        [&](const XMLElement& item) { return TextError(item); }, [] { return true; });
}

bool ContentControlManifest::TextError(const XMLElement& item)
{
    if (item.mType == XMLElement::TYPE_CDATA)
        return SetError(L"Unexpected CDATA section encountered");
    return SetError(Quoted(L"Unexpected element ", item.mValue, L" encountered"));
}

// The listing is filled in a local pointer and joins mListings only after every check, so a failed
// section adds nothing.
bool ContentControlManifest::ParseListing(const XMLElement& start)
{
    auto listing = std::make_unique<ContentListing>();
    if (const std::wstring* priority = start.FindAttribute(L"priority")) {
        int value = 0;
        if (!ZestCommon::ParseIntChecked(*priority, value) || value < 0)
            return SetError(L"Invalid value specified for attribute 'priority'");
        listing->priority = value;
    }
    if (const std::wstring* frequency = start.FindAttribute(L"frequency")) {
        double value = 0;
        // Negative values are refused, which keeps -1 free to mean that the file gave no
        // frequency.
        if (!ZestCommon::ParseDouble(*frequency, value) || value < 0 || value > 100)
            return SetError(L"Invalid value specified for attribute 'frequency'");
        listing->frequency = value;
    }
    // Each of these sections may appear once, in any order. The first entry must stay
    // LayoutManifestPath, since the check for the required section looks at texts[0].
    struct TextChild {
        const wchar_t* name;
        std::wstring* into;
        bool seen;
    } texts[] = {
        {L"LayoutManifestPath", &listing->LayoutManifestPath, false},
        {L"StringTablePath", &listing->StringTablePath, false},
        {L"AdditionalSearchPath", &listing->AdditionalSearchPath, false},
    };
    bool validIfSeen = false;
    auto child = [&](const XMLElement& item) {
        if (item.mValue == L"ValidIf") {
            if (validIfSeen)
                return SetError(L"Unexpected section 'ValidIf' encountered");
            validIfSeen = true;
            return ParseValidIf(item, *listing);
        }
        TextChild* text = nullptr;
        for (TextChild& t : texts)
            if (item.mValue == t.name)
                text = &t;
        if (!text || text->seen)
            return SetError(Quoted(L"Unexpected section ", item.mValue, L" encountered"));
        text->seen = true;
        return ReadText(item.mValue, *text->into);
    };
    if (!ReadChildren(*mParser, child, [&](const XMLElement& item) { return TextError(item); },
                      [&] { return SetError(L"Unexpected end of file in 'ContentListing' section"); }))
        return false;
    if (!texts[0].seen)
        return SetError(L"Missing required section 'LayoutManifestPath'");
    // The key is copied out first because the next line gives the listing away. Equal keys in a
    // multimap keep their order of insertion, so listings of one priority stay in file order.
    const int32_t priority = listing->priority;
    mListings.emplace(priority, std::move(listing));
    return true;
}

// Each piece of text replaces the one before, so text split by a comment keeps only its last part:
// "two", a comment, then "one" gives "one".
bool ContentControlManifest::ReadText(const std::wstring& name, std::wstring& text)
{
    return ReadChildren(
        *mParser, [&](const XMLElement& item) { return SetError(Quoted(L"Unexpected section ", item.mValue, L" encountered")); },
        [&](const XMLElement& item) {
            if (item.mType == XMLElement::TYPE_CDATA)
                return SetError(L"Unexpected CDATA section encountered");
            text = item.mValue;
            return true;
        },
        [&] { return SetError(Quoted(L"Unexpected end of file in ", name, L" section")); });
}

// Copies the whole section, its own start and end tags included, into a stream that the layout
// library parses. This needs an owner with a screen handler and a layout system; without them a
// manifest with a ValidIf fails to load.
bool ContentControlManifest::ParseValidIf(const XMLElement& start, ContentListing& listing)
{
    ClientUIHandler* handler = mOwner ? mOwner->GetScreenHandler() : nullptr;
    Layout::ILayoutSystem* system = handler ? handler->GetLayoutSystem() : nullptr;
    ZestCommon::InterfacePtr<Layout::IValidityConditionContainer> container;
    if (!system || !system->CreateValidityConditionContainer(container.Receive()) || !container)
        return SetError(L"Failed to create IValidityConditionParsingContainer");

    ZestCommon::BStrHolder fileName(ZestCommon::ToWide(mParser->GetFileName()));
    ZestCommon::InterfacePtr<XMLElementContainerStreamImpl> stream;
    stream.Set(new XMLElementContainerStreamImpl(fileName));
    auto append = [&](const XMLElement& element) {
        stream->AppendElement(mParser->GetLineNumber(), new XMLElementImpl(stream.Get(), element));
    };
    // The parser has already handed out the start tag, so it is added by hand and depth begins at
    // 1. With one Not inside, depth goes 1, 2, 1, 0 and the loop ends on the section's own end
    // tag.
    append(start);
    int depth = 1;
    XMLElement item;
    while (depth > 0) {
        if (!mParser->NextElement(item)) {
            if (mParser->HasFailed())
                return false;
            return SetError(L"Unexpected end of XML stream in 'ValidIf' section");
        }
        append(item);
        if (item.mType == XMLElement::TYPE_START)
            ++depth;
        else if (item.mType == XMLElement::TYPE_END)
            --depth;
    }
    // The parser now stands at the end of the section, so its line number would not show where the
    // condition went wrong.
    if (!container->Parse(stream.Get()))
        return SetError(ZestCommon::BStrToWString(container->GetErrorText()), false);
    if (FAILED(container->QueryInterface(Layout::IID_IValidityCondition,
                                         reinterpret_cast<void**>(listing.condition.Receive()))) ||
        !listing.condition)
        return SetError(L"Failed to QI IValidityConditionParsingContainer for IValidityCondition");
    return true;
}

// Works on one priority at a time. If some listings give no frequency, they share what is left of
// 100 equally: 40 and two unset become 40, 30, 30. If all give one, they are scaled up to 100: 20
// and 30 become 40 and 60. A group of zeros stays as it is.
void ContentControlManifest::NormalizeFrequencies()
{
    for (auto group = mListings.begin(); group != mListings.end();) {
        const auto end = mListings.upper_bound(group->first);
        double sum = 0;
        int unset = 0;
        for (auto it = group; it != end; ++it) {
            if (it->second->frequency < 0)
                ++unset;
            else
                sum += it->second->frequency;
        }
        // Decimal fractions such as 33.3 + 66.7 may land a hair above 100.
        if (sum > 100 + 1e-9) {
            SetError(L"Frequency for content priority '" + std::to_wstring(group->first) + L"' is over 100%.", false);
            return;
        }
        for (auto it = group; it != end; ++it) {
            double& frequency = it->second->frequency;
            if (unset > 0) {
                if (frequency < 0)
                    frequency = (100 - sum) / unset;
            } else if (sum > 0) {
                frequency *= 100 / sum;
            }
        }
        group = end;
    }
}

double ContentControlManifest::NextRoll()
{
    if (mRollSource)
        return mRollSource();
    if (!mOwner)
        return 0;
    // The mask clears the sign bit, so next runs from 0 to 2147483647 and the roll from 0 to 100,
    // both ends included.
    const int next = mOwner->GetMetadata().Generator.Next() & 0x7FFFFFFF;
    return next / 2147483647.0 * 100;
}

void ContentControlManifest::DebugLine(const std::wstring& text) const
{
    if (IDebugConsole* console = GetDebugConsole()) {
        console->WriteLine(text.c_str());
        console->Release();
    }
}

ContentListing* ContentControlManifest::ChooseListing()
{
    if (mChosen)
        return mChosen;
    for (auto group = mListings.begin(); group != mListings.end();) {
        const auto end = mListings.upper_bound(group->first);
        std::vector<ContentListing*> valid;
        for (auto it = group; it != end; ++it)
            if (it->second->IsValid())
                valid.push_back(it->second.get());
        // The step to the next group comes before the continue below, which would otherwise loop
        // on the same group for good.
        group = end;
        // The roll is drawn before the test for an empty group, so each group examined uses up one
        // number. Drawing later would shift the generator's sequence.
        const double roll = NextRoll();
        if (valid.empty())
            continue;
        double total = 0;
        for (const ContentListing* listing : valid)
            total += listing->frequency;
        // With no weight to go by, the last valid listing wins. This also keeps the division by
        // total below from meeting zero.
        if (total <= 0) {
            mChosen = valid.back();
            return mChosen;
        }
        double running = 0;
        for (size_t i = 0; i < valid.size(); ++i) {
            running += valid[i]->frequency;
            // Shares are rescaled over the valid listings alone. For 30 and 70 the thresholds are
            // 30 and 100.1, so a roll of 30 still takes the first. The last threshold lies above
            // 100 so that rounding can't leave a roll of 100 without a listing.
            const double threshold = i + 1 == valid.size() ? 100.1 : running * 100 / total;
            DebugLine(ZestCommon::Format(L"^FF0000^%f <= %f ?^oldclr^ %ls", roll, threshold,
                                         valid[i]->LayoutManifestPath.c_str()));
            if (threshold >= roll) {
                mChosen = valid[i];
                return mChosen;
            }
        }
    }
    // A null result isn't kept in mChosen, so the next call evaluates the conditions and rolls
    // again.
    return nullptr;
}

// Only listings that had a condition are marked; the others stay valid. A listing already chosen
// stays chosen, because ChooseListing returns it before looking at validity.
void ContentControlManifest::ReleaseConditions()
{
    for (auto& entry : mListings) {
        if (entry.second->condition) {
            entry.second->condition.Release();
            entry.second->conditionReleased = true;
        }
    }
}
