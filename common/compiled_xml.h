#pragma once
// Choice between an XML file and its compiled form (same name + ".bin").
#include <cstdint>
#include <string>

namespace ZestCommon {

// "" stays "". A final ".xml" (any case) is cut off; the result is base + ".xml.bin" when that
// exists and is current (IsCompiledXMLCurrent) or base + ".xml" is missing, else base + ".xml".
std::string ResolveXMLPath(const std::string& path);
std::wstring ResolveXMLPath(const std::wstring& path);
// False without the compiled file; true without the XML file; else true when the compiled file
// was written at the same time as the XML file or later.
bool IsCompiledXMLCurrent(const std::string& xmlPath, const std::string& binPath);
bool IsCompiledXMLCurrent(const std::wstring& xmlPath, const std::wstring& binPath);
// The two names ResolveXMLPath chooses between, and its rule on what is known of them (write
// times in whole seconds), for callers that have looked at the files already.
void GetXMLPathCandidates(const std::wstring& path, std::wstring* xml, std::wstring* bin);
bool PrefersCompiledXML(bool binExists, bool xmlExists, int64_t binSeconds, int64_t xmlSeconds);

}  // namespace ZestCommon
