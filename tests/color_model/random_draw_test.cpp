/*
 * Checks the additive feedback generator draw by draw against std::rand(), then its range, its
 * restart on reseeding and the reset of the process-wide instance.
 */
#include "color_model/random_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace strokecut {
namespace {

TEST(AdditiveFeedbackRandom, MatchesCLibraryRandForSeveralSeeds) {
    for (unsigned seed : {1u, 2u, 12345u}) {
        // Equality needs a C library whose rand() uses this same algorithm, as glibc's does.
        std::srand(seed);
        AdditiveFeedbackRandom generator(seed);
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(generator.next(), static_cast<std::uint32_t>(std::rand()))
                << "seed " << seed << ", draw " << i;
        }
    }
}

TEST(AdditiveFeedbackRandom, ReseedRestartsTheSequenceAndDrawsSpanThirtyOneBits) {
    AdditiveFeedbackRandom generator;
    std::uint32_t largest = 0;
    std::uint32_t first = generator.next();
    for (int i = 0; i < 1000; ++i) largest = std::max(largest, generator.next());
    EXPECT_GT(largest, 32767u);  // an index drawn modulo N reaches past the first 32768 samples
    EXPECT_LT(largest, 1u << 31);
    // Matching the first draw also shows that a default-constructed generator starts from seed 1.
    generator.seed(1);
    EXPECT_EQ(generator.next(), first);
}

TEST(ProcessRandomGenerator, ResetGivesTheStartUpSequence) {
    reset_random_generator();
    // Moves the shared generator off its start, so the second reset has something to undo.
    draw_random_number();
    draw_random_number();
    reset_random_generator();
    AdditiveFeedbackRandom fresh;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(draw_random_number(), fresh.next());
}

}  // namespace
}  // namespace strokecut
