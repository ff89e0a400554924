/*
 * Produces repeatable pseudo-random numbers from a ring of 34 words and picks the generator each
 * thread draws from. Seeding fills the ring and steps it 310 times; each draw then replaces the
 * oldest word. A thread-local pointer redirects one thread's draws; while it is null they come
 * from the shared generator, without a lock.
 */
#include "color_model/random_draw.h"

#include <utility>

namespace strokecut {

AdditiveFeedbackRandom::AdditiveFeedbackRandom(std::uint32_t seed) { this->seed(seed); }

void AdditiveFeedbackRandom::seed(std::uint32_t seed) {
    // From zero every word would stay zero, so seeds 0 and 1 give the same sequence.
    if (seed == 0) seed = 1;
    // Words 0..30: a multiplicative congruential sequence (16807 mod 2^31 - 1, Schrage's
    // method in signed arithmetic); words 31..33 repeat words 0..2.
    std::int32_t word = static_cast<std::int32_t>(seed);
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < 31; ++i) {
        const std::int32_t hi = word / 127773;
        const std::int32_t lo = word % 127773;
        // The magnitude of lo is at most 127772, so 16807 * lo stays within 2147464004 and cannot
        // overflow.
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state_[i] = static_cast<std::uint32_t>(word);
    }
    for (int i = 31; i < kStateSize; ++i) state_[i] = state_[i - 31];
    position_ = 0;
    // The first 310 outputs are discarded.
    for (int i = 0; i < 310; ++i) next();
}

std::uint32_t AdditiveFeedbackRandom::next() {
    // r[i] = r[i - 31] + r[i - 3] (mod 2^32); the slot of r[i - 34] receives r[i].
    const std::uint32_t lag_31 = state_[(position_ + 3) % kStateSize];
    const std::uint32_t lag_3 = state_[(position_ + 31) % kStateSize];
    const std::uint32_t word = lag_31 + lag_3;
    state_[position_] = word;
    position_ = (position_ + 1) % kStateSize;
    // Only the returned value loses its lowest bit; the ring keeps all 32.
    return word >> 1;
}

namespace {

thread_local AdditiveFeedbackRandom* thread_source = nullptr;

}  // namespace

AdditiveFeedbackRandom& process_random_generator() {
    static AdditiveFeedbackRandom generator;
    return generator;
}

AdditiveFeedbackRandom& current_random_generator() {
    return thread_source != nullptr ? *thread_source : process_random_generator();
}

std::uint32_t draw_random_number() { return current_random_generator().next(); }

void reset_random_generator() { process_random_generator().seed(1); }

ScopedRandomSource::ScopedRandomSource(AdditiveFeedbackRandom& generator)
    : previous_(std::exchange(thread_source, &generator)) {}

// Nested scopes must end in reverse order, or a stale pointer is restored.
ScopedRandomSource::~ScopedRandomSource() { thread_source = previous_; }

}  // namespace strokecut
