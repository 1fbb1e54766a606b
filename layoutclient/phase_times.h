#pragma once
// Where the time of a screen start went: each mark holds the milliseconds since the one before.
// Cheap enough to keep in every start; the start-up benchmark prints it.
#include <windows.h>

#include <vector>

class PhaseTimes {
public:
    struct Phase {
        const char* name;
        double ms;
    };

    void Start()
    {
        mPhases.clear();
        QueryPerformanceCounter(&mLast);
    }
    void Mark(const char* name)
    {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        const double ms = frequency.QuadPart ? 1000.0 * double(now.QuadPart - mLast.QuadPart) / double(frequency.QuadPart) : 0.0;
        mPhases.push_back({name, ms});
        mLast = now;
    }
    const std::vector<Phase>& Get() const { return mPhases; }

private:
    std::vector<Phase> mPhases;
    LARGE_INTEGER mLast = {};
};
