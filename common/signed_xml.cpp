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
    // A missing file passes, as VerifySignedFile has it; its stamp just said so.
    const std::vector<KeptQuestion::Stamp>* stamps = passed.Stamps();
    if (stamps && KeptQuestion::Missing(stamps->front())) {
        passed.Answer("", 1);
        return true;
    }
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
    std::wstring xml, bin;
    GetXMLPathCandidates(path, &xml, &bin);
    KeptQuestion question('R', key, {ToNarrow(xml), ToNarrow(bin)});
    std::string answer;
    if (question.Find(answer))
        return std::wstring(reinterpret_cast<const wchar_t*>(answer.data()), answer.size() / sizeof(wchar_t));
    // ResolveXMLPath's choice made on the stamps just taken: the files are not looked at twice.
    std::wstring resolved;
    if (const std::vector<KeptQuestion::Stamp>* stamps = question.Stamps()) {
        const KeptQuestion::Stamp& x = (*stamps)[0];
        const KeptQuestion::Stamp& b = (*stamps)[1];
        const uint64_t second = 10000000;
        resolved = PrefersCompiledXML(b.exists, x.exists, int64_t(b.written / second), int64_t(x.written / second))
                       ? bin
                       : xml;
    } else {
        resolved = ResolveXMLPath(path);
    }
    question.Answer(std::string(reinterpret_cast<const char*>(resolved.data()), resolved.size() * sizeof(wchar_t)));
    return resolved;
}

}  // namespace ZestCommon
