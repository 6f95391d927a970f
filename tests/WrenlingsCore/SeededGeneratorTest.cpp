/*
 * Checks that SeededGenerator reproduces fixed SplitMix64 outputs and state steps, and that
 * RandomSource::below turns words from any generator into an index under n. ScriptedGenerator
 * feeds chosen words, so the rejection path and the number of draws per call can be checked
 * exactly. SystemGenerator is checked only for range.
 */
#include "WrenlingsCore/SeededGenerator.h"

#include <gtest/gtest.h>

#include <deque>

using namespace wrenlings;

namespace {

// Hands out a fixed list of words and counts the draws.
struct ScriptedGenerator {
    std::deque<std::uint64_t> words;
    int draws = 0;
    // Counts every call, rejected words included, so tests can check how many words below
    // consumed.
    std::uint64_t next() {
        ++draws;
        const std::uint64_t w = words.front();
        words.pop_front();
        return w;
    }
};

} // namespace

TEST(SeededGenerator, PublishedSplitMix64Outputs) {
    const struct {
        std::uint64_t seed;
        std::uint64_t outputs[3];
    } cases[] = {
        {0, {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL}},
        {1, {0x910A2DEC89025CC1ULL, 0xBEEB8DA1658EEC67ULL, 0xF893A2EEFB32555EULL}},
    };
    for (const auto& c : cases) {
        SeededGenerator g(c.seed);
        for (const auto expected : c.outputs) {
            EXPECT_EQ(g.next(), expected) << c.seed;
        }
    }
}

TEST(SeededGenerator, StateAdvancesByTheGoldenGamma) {
    SeededGenerator g(0xFFFFFFFFFFFFFFFFULL);
    g.next();
    // Stepping from 2^64 - 1 adds 0x9E3779B97F4A7C15 modulo 2^64, which leaves that step minus
    // one.
    EXPECT_EQ(g.state, 0x9E3779B97F4A7C14ULL); // wrapped
}

TEST(RandomSource, BoundedDrawsFromSeeds) {
    const struct {
        std::uint64_t seed;
        std::vector<std::uint64_t> bounds;
        std::vector<std::uint64_t> indexes;
    } cases[] = {
        {42, {1, 2, 3, 7, 10, 1000}, {0, 0, 0, 2, 0, 868}},
        {1, {3, 3, 3, 5, 5}, {1, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SeededGenerator g(c.seed);
        RandomSource source(g);
        // All draws share one source, so each expected index depends on every draw before it.
        for (std::size_t i = 0; i < c.bounds.size(); ++i) {
            EXPECT_EQ(source.below(c.bounds[i]), c.indexes[i]) << c.seed << " draw " << i;
        }
    }
}

TEST(RandomSource, RejectsOnlyBelowTheThreshold) {
    // For n = 3 the threshold is (2^64 - 3) mod 3 = 1: only a low word of 0 is rejected.
    ScriptedGenerator rejected{{0, 0x8000000000000000ULL}};
    RandomSource a(rejected);
    // The second word times 3 is 2^64 + 2^63: the high word 1 is the index, and the low word 2^63
    // is not below the threshold.
    EXPECT_EQ(a.below(3), 1u);
    EXPECT_EQ(rejected.draws, 2);

    // Low word 1 is below n but not below the threshold: kept.
    ScriptedGenerator kept{{0xAAAAAAAAAAAAAAABULL}};
    RandomSource b(kept);
    // 0xAAAAAAAAAAAAAAAB times 3 is 2·2^64 + 1, giving index 2 with low word 1.
    EXPECT_EQ(b.below(3), 2u);
    EXPECT_EQ(kept.draws, 1);
}

TEST(RandomSource, OneDrawEvenForASingleChoice) {
    ScriptedGenerator g{{123, 456}};
    RandomSource source(g);
    EXPECT_EQ(source.below(1), 0u);
    // One draw shows that below(1) still takes a word, and 123 times 1 has high word 0.
    EXPECT_EQ(g.draws, 1);
}

TEST(SystemGenerator, GivesWords) {
    SystemGenerator g;
    RandomSource source(g);
    // Words come from the system, so only the range can be checked.
    EXPECT_LT(source.below(10), 10u);
}
