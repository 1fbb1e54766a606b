#pragma once
// The update-states file ("updates.xml" in the product's data folder): the launcher's records
// of known updates across runs.
#include <map>
#include <string>
#include <vector>

#include "autoupdate/update_info.h"
#include "common/xml_parser_ex.h"

namespace AutoUpdate {

// The file's text after its declaration line: one Update block per record in id order,
// Installing records left out.
std::wstring BuildStatesText(const std::map<int, UpdateInfo>& records);
// Writes the file through a temporary file in the same folder that then replaces it, so an
// interrupted write leaves the previous file. True when every byte reached the file.
bool SaveStates(const std::string& path, const std::map<int, UpdateInfo>& records);
// Tests only: the next SaveStates writes half of its bytes to the temporary file and fails.
void FailNextStatesWriteForTesting();

class UpdateStatesParser : public ZestCommon::XMLParserEx {
public:
    std::vector<UpdateStatesEntry> GetEntries() const { return mEntries; }

protected:
    void OnParsed(ZestCommon::XMLNode& document) override;

private:
    bool ReadStates(const ZestCommon::XMLNode& node);
    bool ReadUpdate(const ZestCommon::XMLNode& node, UpdateStatesEntry* entry);

    std::vector<UpdateStatesEntry> mEntries;
};

}  // namespace AutoUpdate
