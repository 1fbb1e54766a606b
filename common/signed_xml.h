#pragma once
// A signed XML file read once: the bytes its signature check hashed are the bytes parsed, so the
// file cannot change between the check and the parse.
#include <string>

namespace ZestCommon {

class XMLParser;

// False when the check fails (the parser untouched). Otherwise true, the parser opened as its
// OpenFile would open the file: a missing file fails to open with that text.
bool OpenSignedXML(XMLParser& parser, const std::string& path);

}  // namespace ZestCommon
