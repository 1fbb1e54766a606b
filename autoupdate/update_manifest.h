#pragma once
// Reader of the update servers' manifests ("updates.xml" per product, version and language).
#include <map>
#include <string>
#include <vector>

#include "autoupdate/update_info.h"
#include "common/xml_parser_ex.h"

namespace AutoUpdate {

class UpdateManifestParser : public ZestCommon::XMLParserEx {
public:
    // The platform's offers in document order; the name is matched in any letter case.
    std::vector<VersionInfo> GetVersionInfos(const std::wstring& platform) const;
    const std::wstring& GetProdName() const { return mProdName; }
    const std::wstring& GetLanguage() const { return mLanguage; }
    const std::wstring& GetVersion() const { return mVersion; }

protected:
    void OnParsed(ZestCommon::XMLNode& document) override;

private:
    bool ReadManifest(const ZestCommon::XMLNode& node);
    bool ReadPlatform(const ZestCommon::XMLNode& node);
    bool ReadVersionInformation(const ZestCommon::XMLNode& node, const std::wstring& platformKey);
    // Turns a Bind code into the reader's failure; true when there was none.
    bool CheckBind(uint32_t code, const std::wstring& name, int line);

    std::multimap<std::wstring, VersionInfo> mVersionInfos;
    std::wstring mProdName;
    std::wstring mLanguage;
    std::wstring mVersion;
};

}  // namespace AutoUpdate
