/*
 * Produces MT19937 output from a block of 624 words that is rebuilt in place whenever it runs out.
 * Seed fills the block and puts mIndex at its end, so the first Next regenerates before it reads a
 * word. GetState and SetState carry words and position together, and both are needed to continue a
 * sequence.
 */
#include "framework/random_generator.h"

namespace Zest {

RandomGenerator::RandomGenerator()
{
    Seed(4357);
}

void RandomGenerator::Seed(uint32_t seed)
{
    mState[0] = seed != 0 ? seed : 4357u;
    for (int i = 1; i < kStateWords; ++i)
        mState[i] = 1812433253u * (mState[i - 1] ^ (mState[i - 1] >> 30)) + static_cast<uint32_t>(i);
    mIndex = kStateWords;
}

void RandomGenerator::Regenerate()
{
    static const uint32_t kMag01[2] = {0u, 0x9908B0DFu};
    const uint32_t upper = 0x80000000u, lower = 0x7FFFFFFFu;
    int k = 0;
    // For k up to 226 the word 397 ahead still belongs to the old block.
    for (; k < kStateWords - 397; ++k) {
        const uint32_t y = (mState[k] & upper) | (mState[k + 1] & lower);
        mState[k] = mState[k + 397] ^ (y >> 1) ^ kMag01[y & 1];
    }
    // From k = 227 the partner index wraps to k - 227, a word already rebuilt in this pass, so the
    // order of the loops matters.
    for (; k < kStateWords - 1; ++k) {
        const uint32_t y = (mState[k] & upper) | (mState[k + 1] & lower);
        mState[k] = mState[k + (397 - kStateWords)] ^ (y >> 1) ^ kMag01[y & 1];
    }
    const uint32_t y = (mState[kStateWords - 1] & upper) | (mState[0] & lower);
    mState[kStateWords - 1] = mState[396] ^ (y >> 1) ^ kMag01[y & 1];
    mIndex = 0;
}

int RandomGenerator::Next()
{
    if (mIndex >= kStateWords || mIndex < 0)
        Regenerate();
    uint32_t y = mState[mIndex++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return static_cast<int>(y & 0x7FFFFFFFu);
}

std::string RandomGenerator::GetState(int* index) const
{
    std::string out(kStateBytes, '\0');
    // Shifting out each byte keeps the saved form independent of the host's byte order.
    for (int i = 0; i < kStateWords; ++i)
        for (int b = 0; b < 4; ++b)
            out[static_cast<size_t>(i) * 4 + b] = static_cast<char>((mState[i] >> (8 * b)) & 0xFF);
    if (index != nullptr)
        *index = mIndex;
    return out;
}

void RandomGenerator::SetState(const std::string& state, int index)
{
    if (state.size() != kStateBytes) {
        Seed(4357);
        return;
    }
    for (int i = 0; i < kStateWords; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(state[static_cast<size_t>(i) * 4 + b])) << (8 * b);
        mState[i] = w;
    }
    // 625 is past the end, so Next regenerates first.
    mIndex = index < 0 ? kStateWords + 1 : index;
}

RandomGenerator& GlobalRandom()
{
    static RandomGenerator generator;
    return generator;
}

void SeedGlobalRandom(uint32_t seed)
{
    GlobalRandom().Seed(seed);
}

}  // namespace Zest
