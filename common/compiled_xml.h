#pragma once
// Choice between an XML file and its compiled form (same name + ".bin").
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

}  // namespace ZestCommon
