#pragma once
// A signed XML file read once: the bytes its signature check hashed are the bytes parsed, so the
// file cannot change between the check and the parse.
#include <string>

namespace ZestCommon {

class XMLParser;

// False when the check fails (the parser untouched). Otherwise true, the parser opened as its
// OpenFile would open the file: a missing file fails to open with that text.
bool OpenSignedXML(XMLParser& parser, const std::string& path);

// The same for files inside watchedTree (common/watched_files.h): bytes that verified are kept
// while the tree is unchanged, so a reload opens no file. Only verified bytes are kept: a missed
// change can serve a stale file, never one whose signature did not check.
bool OpenSignedXML(XMLParser& parser, const std::string& path, const std::string& watchedTree);
// VerifySignedFile(path), answered from the kept bytes or a kept pass.
bool VerifyWatchedSignedFile(const std::string& path, const std::string& watchedTree);
// ResolveXMLPath(path), its answer kept likewise.
std::wstring ResolveWatchedXMLPath(const std::wstring& path, const std::string& watchedTree);

}  // namespace ZestCommon
