// Pseudo-random numbers for the initial means of a colour-model fit.
//
// AdditiveFeedbackRandom reproduces, draw for draw, the sequence of the C library's rand()
// (the GNU additive feedback generator with its 34-word seeding and 310 discarded outputs),
// so a run of the program repeats the same draws as a run that called rand() without seeding.
// Every draw lies in 0 .. 2^31 - 1, so a draw modulo N can reach every sample of a large store.
//
// The process keeps one such generator. Only the colour-model fitting draws from it; the GUI and
// the batch tool never reseed it: draws repeat from run to run and continue from fit to fit.
// reset_random_generator() puts it back into its start-up state: tests use it to start from a
// known state, and the web server before each full run, so that the run draws exactly what a
// freshly started batch tool draws (and gives its masks). Callers must not segment on other
// threads meanwhile. A thread may put a generator of its own in the process's place for a while
// (ScopedRandomSource), so that work moved to another thread takes exactly the draws it would
// have taken in sequence.
#pragma once

#include <array>
#include <cstdint>

namespace strokecut {

class AdditiveFeedbackRandom {
  public:
    explicit AdditiveFeedbackRandom(std::uint32_t seed = 1);

    // Restarts the sequence as srand(seed) would.
    void seed(std::uint32_t seed);

    // Next number of the sequence, in 0 .. 2^31 - 1.
    std::uint32_t next();

  private:
    static constexpr int kStateSize = 34;
    std::array<std::uint32_t, kStateSize> state_{};
    int position_ = 0;  // index of the oldest word, the one the next draw replaces
};

// Next draw of the calling thread's generator: the process-wide one unless a ScopedRandomSource
// of this thread names another.
std::uint32_t draw_random_number();

// The process-wide generator itself, to copy or restore its state while no thread draws from it.
AdditiveFeedbackRandom& process_random_generator();

// The generator draw_random_number() on the calling thread draws from.
AdditiveFeedbackRandom& current_random_generator();

// While it lives, draw_random_number() on the thread that made it draws from `generator`.
class ScopedRandomSource {
  public:
    explicit ScopedRandomSource(AdditiveFeedbackRandom& generator);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

  private:
    AdditiveFeedbackRandom* previous_;
};

// Puts the process-wide generator back into its start-up state (see above).
void reset_random_generator();

}  // namespace strokecut
