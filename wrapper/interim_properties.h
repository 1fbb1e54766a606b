#pragma once
// The merged configuration tables until the property-file reader lands.
#include <map>
#include <string>
#include <vector>

namespace ZestCommon {

struct PropertyBag {
    std::map<std::wstring, std::wstring> mStrings;
    std::map<std::wstring, std::vector<std::wstring>> mStringArrays;
    std::map<std::wstring, bool> mBooleans;
    std::map<std::wstring, int> mIntegers;
    std::map<std::wstring, double> mDoubles;
};

}  // namespace ZestCommon
