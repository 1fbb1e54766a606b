#include "common/compiled_xml.h"

#include "common/file_util.h"
#include "common/xml_parser.h"

namespace ZestCommon {

namespace {

template <typename S>
S ResolveXMLPathT(const S& path)
{
    using C = typename S::value_type;
    if (path.empty())
        return path;
    S base = path;
    size_t n = base.size();
    auto lower = [](C c) { return (c >= 'A' && c <= 'Z') ? C(c - 'A' + 'a') : c; };
    if (n >= 4 && base[n - 4] == C('.') && lower(base[n - 3]) == C('x') && lower(base[n - 2]) == C('m') &&
        lower(base[n - 1]) == C('l'))
        base.resize(n - 4);
    S xml = base, bin = base;
    const char* xmlExt = ".xml";
    const char* binExt = ".xml.bin";
    for (const char* p = xmlExt; *p; ++p)
        xml += C(*p);
    for (const char* p = binExt; *p; ++p)
        bin += C(*p);
    if (FileExists(bin) && (!FileExists(xml) || IsCompiledXMLCurrent(xml, bin)))
        return bin;
    return xml;
}

template <typename S>
bool IsCompiledXMLCurrentT(const S& xmlPath, const S& binPath)
{
    if (!FileExists(binPath))
        return false;
    if (!FileExists(xmlPath))
        return true;
    return GetFileWriteTime(binPath) >= GetFileWriteTime(xmlPath);
}

}  // namespace

std::string ResolveXMLPath(const std::string& path) { return ResolveXMLPathT(path); }
std::wstring ResolveXMLPath(const std::wstring& path) { return ResolveXMLPathT(path); }

bool IsCompiledXMLCurrent(const std::string& xmlPath, const std::string& binPath)
{
    return IsCompiledXMLCurrentT(xmlPath, binPath);
}

bool IsCompiledXMLCurrent(const std::wstring& xmlPath, const std::wstring& binPath)
{
    return IsCompiledXMLCurrentT(xmlPath, binPath);
}

// The compiled form's reader is not built yet: such a file fails cleanly instead of being read
// as text.
bool XMLParser::NextBinaryElement(XMLElement& element)
{
    element.Clear();
    element.mSection = mSectionPath;
    return Fail(L"Compiled XML Not Supported");
}

}  // namespace ZestCommon
