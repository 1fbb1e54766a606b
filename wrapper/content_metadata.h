#pragma once
// Per-installation show statistics, variant, instance id and first-run date. For now nothing
// is read or written: the values stay empty and Save leaves any existing file alone.
#include <cstdint>
#include <string>

class ContentMetadata {
public:
    bool Load(const std::string&) { return true; }
    bool Save(const std::string&) { return true; }

    int GetVariant() const { return mVariant; }
    const std::wstring& GetInstanceId() const { return mInstanceId; }
    int64_t GetFirstRunTime() const { return mFirstRunTime; }

private:
    int mVariant = 0;
    std::wstring mInstanceId;
    int64_t mFirstRunTime = 0;
};
