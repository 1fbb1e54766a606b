/*
 * Checks RandomGenerator against std::mt19937, which serves as an independent oracle for the same
 * seeds. Its 32-bit outputs are masked with 0x7FFFFFFF because Next clears the top bit. The other
 * checks cover seeding defaults, saving and restoring, and the byte layout of the state.
 */
#include "framework/random_generator.h"

#include <gtest/gtest.h>

#include <random>

using Zest::RandomGenerator;

TEST(RandomGenerator, MatchesPublishedSequenceAcrossRegenerations)
{
    // 2000 outputs cross three regenerations of the 624 words.
    for (uint32_t seed : {5489u, 1u, 0xDEADBEEFu}) {
        RandomGenerator gen;
        gen.Seed(seed);
        std::mt19937 oracle(seed);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(static_cast<uint32_t>(gen.Next()), oracle() & 0x7FFFFFFFu) << "seed " << seed << " at " << i;
    }
}

TEST(RandomGenerator, SeedZeroAndDefaultAre4357)
{
    RandomGenerator a, b, c;
    b.Seed(0);
    c.Seed(4357);
    std::mt19937 oracle(4357);
    // 700 outputs run past the first 624, so the second block is compared too.
    for (int i = 0; i < 700; ++i) {
        const int v = a.Next();
        EXPECT_EQ(v, b.Next());
        EXPECT_EQ(v, c.Next());
        EXPECT_EQ(static_cast<uint32_t>(v), oracle() & 0x7FFFFFFFu);
        EXPECT_GE(v, 0);
    }
}

TEST(RandomGenerator, StateRoundTripContinuesTheSequence)
{
    // The counts straddle the block boundary: 0 and 624 calls both leave the index at 624, 623
    // leaves one word unread, and 625 has used one word of the second block.
    for (int calls : {0, 1, 623, 624, 625, 1500}) {
        RandomGenerator gen;
        gen.Seed(77);
        for (int i = 0; i < calls; ++i)
            gen.Next();
        int index = -5;
        const std::string state = gen.GetState(&index);
        ASSERT_EQ(state.size(), 2496u);
        RandomGenerator restored;
        restored.SetState(state, index);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(gen.Next(), restored.Next()) << calls << " calls, output " << i;
    }
}

TEST(RandomGenerator, StateBytesAreLittleEndianWords)
{
    RandomGenerator gen;
    gen.Seed(0x01020304);
    // No output has been drawn, so word 0 is still the seed itself and its low byte 0x04 comes
    // first.
    const std::string state = gen.GetState();
    EXPECT_EQ(static_cast<unsigned char>(state[0]), 0x04);
    EXPECT_EQ(static_cast<unsigned char>(state[3]), 0x01);
}

TEST(RandomGenerator, BadStateReseedsAndNegativeIndexRegenerates)
{
    RandomGenerator gen;
    gen.Seed(99);
    // One byte short of 2496, so the index 3 is ignored and the generator matches a default one.
    gen.SetState(std::string(2495, 'x'), 3);
    RandomGenerator fresh;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(gen.Next(), fresh.Next());

    // Index -1: the saved words are regenerated before the first output, as after 624 outputs.
    RandomGenerator a;
    a.Seed(5);
    for (int i = 0; i < 10; ++i)
        a.Next();
    const std::string words = a.GetState();
    RandomGenerator b;
    b.SetState(words, -1);
    EXPECT_EQ(b.GetIndex(), 625);
    std::mt19937 oracle(5);
    // The saved words are the first regenerated block; regenerating them again gives output number
    // 625, hence 624 are skipped.
    oracle.discard(624);
    EXPECT_EQ(static_cast<uint32_t>(b.Next()), oracle() & 0x7FFFFFFFu);
}

TEST(RandomGenerator, GlobalGeneratorIsReseedable)
{
    Zest::SeedGlobalRandom(5489);
    std::mt19937 oracle(5489);
    EXPECT_EQ(static_cast<uint32_t>(Zest::GlobalRandom().Next()), oracle() & 0x7FFFFFFFu);
}
