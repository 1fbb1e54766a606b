/*
 * Writes the update records as XML and reads such a file back into entries. SaveStates builds the
 * whole text first and then hands WriteFileReplacing a callback that writes it; on the way back
 * OnParsed goes through ReadStates to ReadUpdate for each block. The element names in
 * BuildStatesText, the bindings and the two name lists in ReadUpdate have to agree, because the
 * reader refuses unknown elements and a single error discards the whole list.
 */
#include "autoupdate/update_states.h"

#include <cstdio>

#include "common/file_util.h"
#include "common/string_util.h"

using ZestCommon::EscapeXMLAttribute;
using ZestCommon::XMLBindings;
using ZestCommon::XMLNode;

namespace AutoUpdate {

namespace {

// One-shot switch: set by FailNextStatesWriteForTesting, cleared by the write that it makes fail.
bool gFailNextWrite = false;

// Puts the value in unchanged, so free text must go through Escape first.
void Line(std::wstring& out, const wchar_t* name, const std::wstring& value)
{
    out += L"\t\t<";
    out += name;
    out += L'>';
    out += value;
    out += L"</";
    out += name;
    out += L">\n";
}

// The two code units UTF-8 text may not hold would make the whole file unreadable when written
// as they are (a manifest can name them by reference); they are written as references too.
std::wstring Escape(const std::wstring& text)
{
    // Has to come before the references are added, or their own "&" would be escaped. It also
    // turns outer spaces into "&#32;" and line breaks into "&#10;", so that they read back.
    std::wstring escaped = EscapeXMLAttribute(text);
    if (escaped.find_first_of(L"\xFFFE\xFFFF") == std::wstring::npos)
        return escaped;
    std::wstring out;
    for (wchar_t c : escaped) {
        // 0xFFFE becomes "&#65534;" and 0xFFFF becomes "&#65535;".
        if (c == 0xFFFE || c == 0xFFFF)
            out += ZestCommon::Format(L"&#%u;", (unsigned)c);
        else
            out += c;
    }
    return out;
}

const wchar_t* Bool(bool value)
{
    return value ? L"true" : L"false";
}

// Builds the same bytes as a real save and writes the first half. The flush pushes them out of the
// stdio buffer, so the temporary file is truly half written when false is returned.
bool WriteHalfAndFail(FILE* file, const std::wstring& text)
{
    std::string bytes = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + ZestCommon::WStringToUTF8(text);
    fwrite(bytes.data(), 1, bytes.size() / 2, file);
    fflush(file);
    return false;
}

}  // namespace

std::wstring BuildStatesText(const std::map<int, UpdateInfo>& records)
{
    std::wstring out = L"<UpdateStates>\n";
    // The map's key sets the order but is not written, so ids do not survive a reload.
    for (const auto& record : records) {
        const UpdateInfo& info = record.second;
        if (info.mState == Installing)
            continue;
        const VersionInfo& version = info.mVersionInfo;
        out += L"\t<Update>\n";
        Line(out, L"ProdName", Escape(info.mProdName));
        Line(out, L"TargetVersion", Escape(info.mVersion));
        Line(out, L"Language", Escape(info.mLanguage));
        // The AskedUser states are stored under their plain names: AvailableAskedUser is written
        // as "Available".
        Line(out, L"State", StateToString(info.mState));
        Line(out, L"SystemUpdate", Bool(info.mSystemUpdate));
        Line(out, L"FilePath", Escape(info.mFilePath));
        Line(out, L"Critical", Bool(version.mCritical));
        Line(out, L"AutoDownload", Bool(version.mAutoDownload));
        Line(out, L"InstallTag", Escape(version.mInstallTag));
        Line(out, L"UpdateVersion", Escape(version.mVersion));
        Line(out, L"SourceURI", Escape(version.mSourceURI));
        Line(out, L"SourceHash", Escape(version.mSourceHash));
        Line(out, L"FileSize", ZestCommon::Format(L"%u", (unsigned)version.mFileSize));
        Line(out, L"FileHash", Escape(version.mFileHash));
        Line(out, L"Details", Escape(version.mDetails));
        out += L"\t</Update>\n";
    }
    out += L"</UpdateStates>\n";
    return out;
}

void FailNextStatesWriteForTesting()
{
    gFailNextWrite = true;
}

bool SaveStates(const std::string& path, const std::map<int, UpdateInfo>& records)
{
    // Built before any file is touched.
    std::wstring text = BuildStatesText(records);
    return ZestCommon::WriteFileReplacing(path, [&](FILE* file) {
        if (gFailNextWrite) {
            // Reset inside the callback, so the switch stays set until a save gets as far as
            // writing.
            gFailNextWrite = false;
            return WriteHalfAndFail(file, text);
        }
        // The byte-order mark and the declaration line are added here; the text holds neither.
        return ZestCommon::WriteUTF8Text(file, text, true);
    });
}

void UpdateStatesParser::OnParsed(XMLNode& document)
{
    mEntries.clear();
    bool seen = false;
    for (auto child : document.mChildOrder) {
        // Other root elements are skipped, so a file without UpdateStates parses with no entries.
        // A second UpdateStates is an error.
        if (child->first != L"UpdateStates")
            continue;
        if (seen) {
            Fail(L"Invalid Section 'UpdateStates'", child->second.mStartLine);
            break;
        }
        seen = true;
        if (!ReadStates(child->second))
            break;
    }
    // Blocks read before the error are dropped as well: if the second of two lacks Details, the
    // caller gets none.
    if (HasFailed())
        mEntries.clear();
}

bool UpdateStatesParser::ReadStates(const XMLNode& node)
{
    auto updates = FindChildren(node, L"Update");
    for (auto it = updates.first; it != updates.second; ++it) {
        UpdateStatesEntry entry;
        if (!ReadUpdate(it->second, &entry))
            return false;
        mEntries.push_back(entry);
    }
    // Any number of Update blocks is fine, none included, but no other child. This runs after the
    // loop, so an error inside a block is reported ahead of a stray neighbour.
    static const wchar_t* const allowed[] = {L"Update", nullptr};
    std::wstring name;
    int line = 0;
    if (CheckChildren(&node, nullptr, allowed, &name, &line) != kOK) {
        Fail(L"Invalid Section '" + name + L"'", line);
        return false;
    }
    return true;
}

bool UpdateStatesParser::ReadUpdate(const XMLNode& node, UpdateStatesEntry* entry)
{
    using namespace ZestCommon;
    XMLBindings bindings;
    bindings.Element(L"ProdName", BIND_STRING, &entry->ProdName);
    bindings.Element(L"TargetVersion", BIND_STRING, &entry->TargetVersion);
    bindings.Element(L"Language", BIND_STRING, &entry->Language);
    bindings.Element(L"State", BIND_STRING, &entry->State);
    bindings.Element(L"SystemUpdate", BIND_BOOL, &entry->SystemUpdate);
    bindings.Element(L"FilePath", BIND_STRING, &entry->FilePath);
    bindings.Element(L"Critical", BIND_BOOL, &entry->Critical);
    bindings.Element(L"AutoDownload", BIND_BOOL, &entry->AutoDownload);
    bindings.Element(L"InstallTag", BIND_STRING, &entry->InstallTag);
    bindings.Element(L"UpdateVersion", BIND_STRING, &entry->UpdateVersion);
    bindings.Element(L"SourceURI", BIND_STRING, &entry->SourceURI);
    bindings.Element(L"SourceHash", BIND_STRING, &entry->SourceHash);
    // Kept as text for ParseFileSize: "0x20" gives 32, while "4294967296" is refused instead of
    // wrapping to 0.
    std::wstring fileSize;
    bindings.Element(L"FileSize", BIND_STRING, &fileSize);
    bindings.Element(L"FileHash", BIND_STRING, &entry->FileHash);
    bindings.Element(L"Details", BIND_STRING, &entry->Details);
    std::wstring name;
    int line = 0;
    uint32_t code = Bind(node, bindings, &name, &line);
    if (code == kOK) {
        auto sizeNode = node.mChildren.find(L"FileSize");
        // An absent size is passed over here and reported as missing by CheckChildren below.
        if (sizeNode != node.mChildren.end() && !ParseFileSize(fileSize, entry->FileSize)) {
            // Dressed up as a Bind error so that the report below words it like the others.
            code = kCodeElement;
            name = L"FileSize";
            line = sizeNode->second.mStartLine;
        }
    }
    if (code != kOK) {
        Fail((code == kCodeAttribute ? L"Invalid Attribute '" : L"Invalid Section '") + name + L"'", line);
        return false;
    }
    // AutoDownload is the one element a block may lack; the entry then holds false. An element
    // added here becomes compulsory, and files written without it no longer load.
    static const wchar_t* const required[] = {
        L"ProdName", L"TargetVersion", L"Language", L"State", L"SystemUpdate", L"FilePath", L"Critical",
        L"InstallTag", L"UpdateVersion", L"SourceURI", L"SourceHash", L"FileSize", L"FileHash", L"Details", nullptr,
    };
    static const wchar_t* const optional[] = {L"AutoDownload", nullptr};
    code = CheckChildren(&node, required, optional, &name, &line);
    if (code != kOK) {
        // The codes read differently here than after Bind: kCodeAttribute marks a child found in
        // neither list, and other codes mark a required one that is absent.
        Fail((code == kCodeAttribute ? L"Invalid Section '" : L"Missing Section '") + name + L"'", line);
        return false;
    }
    return true;
}

}  // namespace AutoUpdate
