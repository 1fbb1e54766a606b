#include "common/signed_xml.h"

#include <utility>

#include "common/compiled_xml.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/watched_files.h"
#include "common/xml_parser.h"

namespace ZestCommon {

namespace {

// ReadSignedFile, with the bytes of a verified file kept for its tree.
SignedRead ReadWatchedSignedFile(const std::string& path, const std::string& watchedTree, std::string& bytes)
{
    WatchedQuestion question(watchedTree, 'B', path);
    if (question.Find(bytes))
        return SignedRead::Verified;
    const SignedRead read = ReadSignedFile(path, bytes);
    if (read == SignedRead::Verified)
        question.Answer(bytes);
    return read;
}

// The file checked, and read whole when it can be held (held true, bytes set); false when refused.
bool CheckSigned(const std::string& path, const std::string* watchedTree, std::string& bytes, bool& held)
{
    held = false;
    switch (watchedTree ? ReadWatchedSignedFile(path, *watchedTree, bytes) : ReadSignedFile(path, bytes)) {
    case SignedRead::Verified:
        held = true;
        return true;
    case SignedRead::Refused:
        return false;
    case SignedRead::NotHeld:
        break;
    }
    // A missing file passes too (its reader then fails to open it); its creation is a change.
    return ::VerifySignedFile(path);
}

bool OpenSigned(XMLParser& parser, const std::string& path, const std::string* watchedTree)
{
    std::string bytes;
    bool held = false;
    if (!CheckSigned(path, watchedTree, bytes, held))
        return false;
    if (held)
        parser.OpenFileBytes(std::move(bytes), path);
    else
        parser.OpenFile(path);
    return true;
}

}  // namespace

bool OpenSignedXML(XMLParser& parser, const std::string& path) { return OpenSigned(parser, path, nullptr); }

bool OpenSignedXML(XMLParser& parser, const std::string& path, const std::string& watchedTree)
{
    return OpenSigned(parser, path, &watchedTree);
}

bool VerifyWatchedSignedFile(const std::string& path, const std::string& watchedTree)
{
    WatchedQuestion passed(watchedTree, 'V', path);
    std::string unused;
    if (passed.Find(unused))
        return true;
    bool held = false;
    if (!CheckSigned(path, &watchedTree, unused, held))
        return false;
    passed.Answer("");
    return true;
}

std::wstring ResolveWatchedXMLPath(const std::wstring& path, const std::string& watchedTree)
{
    bool narrow = true;
    const std::string key = ToNarrow(path, &narrow);
    if (!narrow)
        return ResolveXMLPath(path);
    WatchedQuestion question(watchedTree, 'R', key);
    std::string answer;
    if (question.Find(answer))
        return std::wstring(reinterpret_cast<const wchar_t*>(answer.data()), answer.size() / sizeof(wchar_t));
    const std::wstring resolved = ResolveXMLPath(path);
    question.Answer(std::string(reinterpret_cast<const char*>(resolved.data()), resolved.size() * sizeof(wchar_t)));
    return resolved;
}

}  // namespace ZestCommon
