// MT19937 with a state that can be saved as a string and restored, so random choices can continue
// across runs.
#pragma once

#include <cstdint>
#include <string>

namespace Zest {

class RandomGenerator {
public:
    static constexpr int kStateWords = 624;
    static constexpr size_t kStateBytes = kStateWords * 4;

    RandomGenerator();

    // seed 0 means 4357.
    void Seed(uint32_t seed);
    // The next tempered word with its top bit cleared: 0..0x7FFFFFFF.
    int Next();
    // The 2496-byte state (each word little-endian); the position goes to *index when asked for.
    std::string GetState(int* index = nullptr) const;
    // A state of any other length re-seeds with 4357; a negative index regenerates before the next output.
    void SetState(const std::string& state, int index);

    int GetIndex() const { return mIndex; }

private:
    void Regenerate();

    uint32_t mState[kStateWords];
    int mIndex;
};

// The process-wide generator (seeded with 4357 until someone seeds it).
RandomGenerator& GlobalRandom();
void SeedGlobalRandom(uint32_t seed);

}  // namespace Zest
