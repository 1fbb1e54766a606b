#include "common/signed_xml.h"

#include <utility>

#include "common/compiled_xml.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/kept_files.h"
#include "common/xml_parser.h"

namespace ZestCommon {

namespace {

// The question about a file's verified bytes or pass: it depends on the file and its ".sig".
KeptQuestion SignedQuestion(char kind, const std::string& path) { return KeptQuestion(kind, path, {path, path + ".sig"}); }

// ReadSignedFile, with the bytes of a verified file kept.
SignedRead ReadKeptSignedFile(const std::string& path, std::string& bytes)
{
    KeptQuestion question = SignedQuestion('B', path);
    if (question.Find(bytes))
        return SignedRead::Verified;
    const SignedRead read = ReadSignedFile(path, bytes);
    if (read == SignedRead::Verified)
        question.Answer(bytes);
    return read;
}

// The file checked, and read whole when it can be held (held true, bytes set); false when refused.
bool CheckSigned(const std::string& path, bool keep, std::string& bytes, bool& held)
{
    held = false;
    switch (keep ? ReadKeptSignedFile(path, bytes) : ReadSignedFile(path, bytes)) {
    case SignedRead::Verified:
        held = true;
        return true;
    case SignedRead::Refused:
        return false;
    case SignedRead::NotHeld:
        break;
    }
    // A missing file passes too (its reader then fails to open it).
    return ::VerifySignedFile(path);
}

bool OpenSigned(XMLParser& parser, const std::string& path, bool keep)
{
    std::string bytes;
    bool held = false;
    if (!CheckSigned(path, keep, bytes, held))
        return false;
    if (held)
        parser.OpenFileBytes(std::move(bytes), path);
    else
        parser.OpenFile(path);
    return true;
}

}  // namespace

bool OpenSignedXML(XMLParser& parser, const std::string& path) { return OpenSigned(parser, path, false); }

bool OpenKeptSignedXML(XMLParser& parser, const std::string& path) { return OpenSigned(parser, path, true); }

bool VerifyKeptSignedFile(const std::string& path)
{
    KeptQuestion passed = SignedQuestion('V', path);
    std::string unused;
    if (passed.Find(unused))
        return true;
    bool held = false;
    if (!CheckSigned(path, true, unused, held))
        return false;
    passed.Answer("");
    return true;
}

std::wstring ResolveKeptXMLPath(const std::wstring& path)
{
    bool narrow = true;
    const std::string key = ToNarrow(path, &narrow);
    if (!narrow)
        return ResolveXMLPath(path);
    // The candidates as ResolveXMLPath forms them.
    std::string base = key;
    if (base.size() >= 4 && ToLower(base.substr(base.size() - 4)) == ".xml")
        base.resize(base.size() - 4);
    KeptQuestion question('R', key, {base + ".xml", base + ".xml.bin"});
    std::string answer;
    if (question.Find(answer))
        return std::wstring(reinterpret_cast<const wchar_t*>(answer.data()), answer.size() / sizeof(wchar_t));
    const std::wstring resolved = ResolveXMLPath(path);
    question.Answer(std::string(reinterpret_cast<const char*>(resolved.data()), resolved.size() * sizeof(wchar_t)));
    return resolved;
}

}  // namespace ZestCommon
