/*
 * Turns the parsed tree of an update manifest into VersionInfo offers filed under the upper-cased
 * platform name. OnParsed descends through ReadManifest and ReadPlatform to
 * ReadVersionInformation; the step that finds a problem records it with Fail and returns false,
 * and its callers stop at once, so the first problem met is the one reported. Values are stored
 * while later checks are still to come, so look at the parse result before using the getters.
 */
#include "autoupdate/update_manifest.h"

#include "common/string_util.h"

using ZestCommon::XMLBindings;
using ZestCommon::XMLNode;
using ZestCommon::XMLParserEx;

namespace AutoUpdate {

std::vector<VersionInfo> UpdateManifestParser::GetVersionInfos(const std::wstring& platform) const
{
    std::vector<VersionInfo> infos;
    // Must fold the name just as ReadPlatform folds its key. Equal keys in a multimap keep their
    // insertion order, so blocks named "Windows" and "WINDOWS" give one list; an unknown platform
    // gives an empty one.
    auto range = mVersionInfos.equal_range(ZestCommon::ToUpper(platform));
    for (auto it = range.first; it != range.second; ++it)
        infos.push_back(it->second);
    return infos;
}

bool UpdateManifestParser::CheckBind(uint32_t code, const std::wstring& name, int line)
{
    if (code == kOK)
        return true;
    // Any other code is worded as a section, with the name and line that Bind filled in.
    if (code == kCodeAttribute)
        Fail(L"Invalid Attribute '" + name + L"'", line);
    else
        Fail(L"Invalid Section '" + name + L"'", line);
    return false;
}

void UpdateManifestParser::OnParsed(XMLNode& document)
{
    mVersionInfos.clear();
    mProdName.clear();
    mLanguage.clear();
    mVersion.clear();
    bool seen = false;
    // In document order: with two manifests the first is read in full before the second is
    // refused.
    for (auto child : document.mChildOrder) {
        if (child->first != L"UpdateManifest" || seen) {
            Fail(L"Invalid Section '" + child->first + L"'", child->second.mStartLine);
            return;
        }
        seen = true;
        if (!ReadManifest(child->second))
            return;
    }
    if (!seen)
        Fail(L"Missing Section 'UpdateManifest'", document.mStartLine);
}

bool UpdateManifestParser::ReadManifest(const XMLNode& node)
{
    XMLBindings bindings;
    bindings.Element(L"ProdName", ZestCommon::BIND_STRING, &mProdName);
    bindings.Element(L"Version", ZestCommon::BIND_STRING, &mVersion);
    bindings.Element(L"Language", ZestCommon::BIND_STRING, &mLanguage);
    std::wstring name;
    int line = 0;
    // Bind refuses a repeated Version but lets absent and unbound elements pass, so Platform can
    // be read separately and presence is checked further down.
    uint32_t code = Bind(node, bindings, &name, &line);
    if (!CheckBind(code, name, line))
        return false;
    auto platforms = FindChildren(node, L"Platform");
    for (auto it = platforms.first; it != platforms.second; ++it) {
        if (!ReadPlatform(it->second))
            return false;
    }
    // In name order, so the first missing one is named.
    for (const wchar_t* required : {L"Language", L"Platform", L"ProdName", L"Version"}) {
        // Tests presence, not text.
        if (node.mChildren.find(required) == node.mChildren.end()) {
            Fail(std::wstring(L"Missing Section '") + required + L"'", node.mStartLine);
            return false;
        }
    }
    return true;
}

bool UpdateManifestParser::ReadPlatform(const XMLNode& node)
{
    auto name = node.mAttributes.find(L"name");
    if (name == node.mAttributes.end()) {
        Fail(L"Missing Attribute 'name'", node.mStartLine);
        return false;
    }
    std::wstring key = ZestCommon::ToUpper(name->second);
    auto versions = FindChildren(node, L"VersionInformation");
    // Applies to each Platform block, not just the one asked for later: an empty Mac block fails
    // the manifest for Windows too.
    if (versions.first == versions.second) {
        Fail(L"Missing Section 'VersionInformation'", node.mStartLine);
        return false;
    }
    for (auto it = versions.first; it != versions.second; ++it) {
        if (!ReadVersionInformation(it->second, key))
            return false;
    }
    return true;
}

bool UpdateManifestParser::ReadVersionInformation(const XMLNode& node, const std::wstring& platformKey)
{
    // Needs its own check because Bind accepts an absent attribute, as it does for installTag.
    if (node.mAttributes.find(L"version") == node.mAttributes.end()) {
        Fail(L"Missing Attribute 'version'", node.mStartLine);
        return false;
    }
    // Filled piece by piece and stored at the very end, so an offer that fails midway leaves no
    // entry.
    VersionInfo info;
    std::wstring name;
    int line = 0;
    {
        XMLBindings bindings;
        bindings.Attribute(L"version", ZestCommon::BIND_STRING, &info.mVersion);
        bindings.Attribute(L"installTag", ZestCommon::BIND_STRING, &info.mInstallTag);
        bindings.Attribute(L"autodownload", ZestCommon::BIND_BOOL, &info.mAutoDownload);
        bindings.Element(L"Details", ZestCommon::BIND_STRING, &info.mDetails);
        uint32_t code = Bind(node, bindings, &name, &line);
        if (!CheckBind(code, name, line))
            return false;
    }
    auto sources = FindChildren(node, L"Source");
    for (auto it = sources.first; it != sources.second; ++it) {
        // The second Source is refused after the first was read; having none skips the loop and is
        // caught below.
        if (it != sources.first) {
            Fail(L"Invalid Section 'Source'", it->second.mStartLine);
            return false;
        }
        XMLBindings bindings;
        bindings.Element(L"URI", ZestCommon::BIND_STRING, &info.mSourceURI);
        bindings.Element(L"Hash", ZestCommon::BIND_STRING, &info.mSourceHash);
        uint32_t code = Bind(it->second, bindings, &name, &line);
        if (!CheckBind(code, name, line))
            return false;
    }
    auto files = FindChildren(node, L"File");
    for (auto it = files.first; it != files.second; ++it) {
        if (it != files.first) {
            Fail(L"Invalid Section 'File'", it->second.mStartLine);
            return false;
        }
        XMLBindings bindings;
        std::wstring size;
        // Taken as text so that ParseFileSize can judge the range: "0x10" gives 16, "2147483648"
        // is refused.
        bindings.Element(L"Size", ZestCommon::BIND_STRING, &size);
        bindings.Element(L"Hash", ZestCommon::BIND_STRING, &info.mFileHash);
        uint32_t code = Bind(it->second, bindings, &name, &line);
        if (!CheckBind(code, name, line))
            return false;
        // An absent Size is no error here; mFileSize then keeps its initial value.
        auto sizeNode = it->second.mChildren.find(L"Size");
        if (sizeNode != it->second.mChildren.end() && !ParseFileSize(size, info.mFileSize)) {
            Fail(L"Invalid Section 'Size'", sizeNode->second.mStartLine);
            return false;
        }
    }
    // With both missing, File is the one named.
    if (files.first == files.second || sources.first == sources.second) {
        Fail(files.first == files.second ? L"Missing Section 'File'" : L"Missing Section 'Source'", node.mStartLine);
        return false;
    }
    // A multimap takes equal keys, so two offers of version 1.1 are both kept.
    mVersionInfos.emplace(platformKey, info);
    return true;
}

}  // namespace AutoUpdate
