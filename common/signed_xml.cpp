#include "common/signed_xml.h"

#include <utility>

#include "common/signature.h"
#include "common/xml_parser.h"

namespace ZestCommon {

bool OpenSignedXML(XMLParser& parser, const std::string& path)
{
    std::string bytes;
    switch (ReadSignedFile(path, bytes)) {
    case SignedRead::Verified:
        parser.OpenFileBytes(std::move(bytes), path);
        return true;
    case SignedRead::Refused:
        return false;
    case SignedRead::NotHeld:
        break;
    }
    if (!VerifySignedFile(path))
        return false;
    parser.OpenFile(path);
    return true;
}

}  // namespace ZestCommon
