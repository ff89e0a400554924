/*
 * Runs the two segmentations on the session's image and seeds, at once when thread count, image
 * size and seeds allow it, else one after the other. The side-by-side path gives the second thread
 * its own copy of the random sequence and a recorder for its events, then brings masks, events and
 * sequence together on the calling thread after the join.
 */
#include "strokecut/segmentation_command.h"

#include <atomic>
#include <exception>
#include <opencv2/core.hpp>
#include <system_error>
#include <thread>

#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "segmentation/recorded_events.h"
#include "segmentation/single_scale.h"

namespace strokecut {
namespace {

bool has_seed(const cv::Mat& seeds) { return cv::countNonZero(seeds >= 128) > 0; }

void run_in_sequence(AppState& state, SegmentationObserver& observer) {
    state.result_blur_mask = state.segmenter.segment_coarse_to_fine(
        state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda, observer);
    state.result_mask = segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                             kSegmentationLambda, observer);
}

// Runs both methods side by side (see the header); false when no second thread could be had,
// before anything ran.
bool run_side_by_side(AppState& state, SegmentationObserver& observer) {
    AdditiveFeedbackRandom& shared_draws = current_random_generator();
    // With two threads on an image up to kOneThreadSingleMaxPixels, the single-scale method runs
    // on one of them (its cut gains little from the second) and the coarse-to-fine passes use
    // the other until it is done; otherwise both share all threads.
    const int threads = thread_count();
    const bool one_thread_single =
        threads == 2 && state.source_image.total() <= kOneThreadSingleMaxPixels;
    const int single_threads = one_thread_single ? 1 : threads;
    LendingThreadCount coarse_threads(threads);
    AdditiveFeedbackRandom single_draws = shared_draws;
    // Two models take component_count draws each: with 5 components the copy skips 10 values, so
    // the single-scale method starts where the coarse-to-fine one will have ended.
    const int coarse_draws = GMM().component_count * 2;
    for (int draw = 0; draw < coarse_draws; ++draw) single_draws.next();

    std::atomic<bool> stop{false};
    RecordedEvents single_events(stop);
    cv::Mat single_mask;
    std::exception_ptr single_failure;
    std::thread single;
    // Lent before the thread starts, since the thread gives it back when its work ends, even after
    // a failure.
    if (one_thread_single) coarse_threads.lend(1);
    try {
        single = std::thread([&] {
            try {
                const ScopedRandomSource source(single_draws);
                const ScopedThreadCount own_threads(single_threads);
                single_mask =
                    segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                         kSegmentationLambda, single_events);
            } catch (...) {
                // An exception leaving the thread function would end the program, so it is carried
                // over and rethrown after the join.
                single_failure = std::current_exception();
            }
            if (one_thread_single) coarse_threads.give_back(1);
        });
    } catch (const std::system_error&) {
        return false;
    }

    cv::Mat coarse_mask;
    try {
        coarse_mask = state.segmenter.segment_coarse_to_fine(
            state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda, observer);
    } catch (...) {
        stop = true;
        // The join must come before leaving: the thread uses this function's locals, and
        // destroying a joinable std::thread terminates the program.
        single.join();
        throw;
    }
    single.join();
    // Rethrown before the assignments below, so a single-scale failure leaves both result masks as
    // they were.
    if (single_failure) std::rethrow_exception(single_failure);
    // The shared sequence has moved by the coarse-to-fine draws alone; the copy stands past the
    // draws of both methods.
    shared_draws = single_draws;
    state.result_blur_mask = coarse_mask;
    single_events.replay(observer);
    state.result_mask = single_mask;
    return true;
}

}  // namespace

void run_segmentation_command(AppState& state, SegmentationObserver& observer) {
    const bool side_by_side = thread_count() > 1 &&
                              state.source_image.total() <= kSideBySideMaxPixels &&
                              has_seed(state.fg_seeds) && has_seed(state.bg_seeds);
    if (!side_by_side || !run_side_by_side(state, observer)) run_in_sequence(state, observer);
    // Reached only when both masks are stored; an exception skips it.
    ++state.results_version;
}

}  // namespace strokecut
