#pragma once
// A signed XML file read once: the bytes its signature check hashed are the bytes parsed, so the
// file cannot change between the check and the parse.
#include <string>

namespace ZestCommon {

class XMLParser;

// False when the check fails (the parser untouched). Otherwise true, the parser opened as its
// OpenFile would open the file: a missing file fails to open with that text.
bool OpenSignedXML(XMLParser& parser, const std::string& path);

// The same, with the bytes of a file that verified kept while it and its ".sig" keep their stamps
// (common/kept_files.h), so a reload of unchanged files opens none.
bool OpenKeptSignedXML(XMLParser& parser, const std::string& path);
// VerifySignedFile(path), answered from the kept bytes or a kept pass.
bool VerifyKeptSignedFile(const std::string& path);
// ResolveXMLPath(path), kept while both candidates (present or absent) keep their stamps.
std::wstring ResolveKeptXMLPath(const std::wstring& path);

}  // namespace ZestCommon
