/*
 * Runs segmentations from painted strokes, each under one process-wide lock: a quick preview mask,
 * and a full run that returns a mask, seconds and cuts for each recorded method. Strokes are
 * replayed into an AppState, whose image and seeds feed the segmenters. For a preview from a
 * reduced photo, the strokes are scaled down first and the mask is scaled back up. The stop
 * callback is polled while waiting for the lock and at each observer event, and ends the work by
 * throwing SegmentationStopped.
 */
#include "tools/web/segmentation_jobs.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "color_model/random_draw.h"
#include "segmentation/pyramid.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/segmentation_command.h"
#include "tools/batch/stage_recorder.h"

namespace strokecut::web {

namespace {

// A timed mutex, so that a waiting thread can wake between tries and poll its stop callback.
std::timed_mutex& segmentation_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

// Ends the segmentation at its next event once `stop` answers true.
class StoppingObserver : public SegmentationObserver {
  public:
    explicit StoppingObserver(const StopRequested& stop) : stop_(stop) {}

    void seed_samples_started() override { check(); }
    void fits_started() override { check(); }
    void refit_started() override { check(); }
    void fit_finished(const FitResult&) override { check(); }
    void level_started(int, int) override { check(); }
    void cut_started() override { check(); }
    void cut_solved() override { check(); }
    void priors_started() override { check(); }
    void result_ready(Method, const cv::Mat&) override { check(); }
    void stage_timed(Stage, double) override { check(); }

  protected:
    // The exception unwinds through the segmenter, and the caller's lock is released on the way
    // out. A callback that tests false is not called, so such a run cannot be stopped.
    void check() const {
        if (stop_ && stop_()) throw SegmentationStopped();
    }

  private:
    // A reference, so the callback must outlive the observer.
    const StopRequested& stop_;
};

// The run's progress weighted by expected cost (run_progress.h), ended at its next event once
// `stop` answers true.
class StoppingProgress : public WeightedProgress {
  public:
    StoppingProgress(cv::Size size, std::vector<Method> methods, RunProgress& progress,
                     const StopRequested& stop)
        : WeightedProgress(size, std::move(methods), progress), stop_(stop) {}

  protected:
    void on_event() override {
        if (stop_ && stop_()) throw SegmentationStopped();
    }

  private:
    const StopRequested& stop_;
};

}  // namespace

// The returned lock owns the mutex, and the caller must keep it for as long as it computes.
std::unique_lock<std::timed_mutex> lock_segmentation(const StopRequested& stop,
                                                     std::chrono::milliseconds max_wait) {
    std::unique_lock<std::timed_mutex> lock(segmentation_mutex(), std::defer_lock);
    const auto start = std::chrono::steady_clock::now();
    while (!lock.try_lock_for(std::chrono::milliseconds(10))) {
        if (stop && stop()) throw SegmentationStopped();
        // The limit is looked at only after a failed try, so even a zero `max_wait` gets one try
        // of 10 ms. The test against max() comes first because converting that value to the
        // clock's finer unit could overflow.
        if (max_wait != std::chrono::milliseconds::max() &&
            std::chrono::steady_clock::now() - start >= max_wait) {
            throw SegmentationBusy();
        }
    }
    // Stop may have turned true during the try that succeeded; throwing here releases the mutex
    // again.
    if (stop && stop()) throw SegmentationStopped();
    return lock;
}

PreviewPhoto reduce_for_preview(const cv::Mat& photo) {
    PreviewPhoto reduced;
    const int longest = std::max(photo.cols, photo.rows);
    if (longest <= kPreviewLongestSide) {
        // Shares its pixels with the caller's photo, as cv::Mat assignment copies no data.
        reduced.image = photo;
        return reduced;
    }
    reduced.scale = static_cast<double>(kPreviewLongestSide) / longest;
    // A very narrow side could round to 0, which cv::resize rejects: 4 pixels at scale 0.1 give 0,
    // raised to 1.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(photo.cols * reduced.scale))),
                        std::max(1, static_cast<int>(std::lround(photo.rows * reduced.scale))));
    cv::resize(photo, reduced.image, size, 0, 0, cv::INTER_AREA);
    return reduced;
}

std::vector<Stroke> scale_strokes(const std::vector<Stroke>& strokes, double scale) {
    std::vector<Stroke> scaled = strokes;
    for (Stroke& stroke : scaled) {
        stroke.radius = std::max(1, static_cast<int>(std::lround(stroke.radius * scale)));
        for (StrokePoint& point : stroke.points) {
            // Floor picks the reduced pixel that holds the point: at scale 0.25, x = 7 gives 1.
            // Rounding would give 2, outside a photo reduced from 8 columns to 2.
            point.x = static_cast<int>(std::floor(point.x * scale));
            point.y = static_cast<int>(std::floor(point.y * scale));
        }
    }
    return scaled;
}

SeedBox scale_box(const SeedBox& box, double scale) {
    // In 64 bits: a box of 32-bit numbers may end past the range of int (x + width).
    const auto low = [scale](int v) { return static_cast<int>(std::floor(v * scale)); };
    // The start is rounded down and the end up, so the scaled box covers all of the original: x =
    // 5, width 6 at scale 0.25 starts at 1, ends at ceil(2.75) = 3 and is 2 wide. An empty box
    // still gets a length of 1.
    const auto extent = [scale](int start, int length, int scaled_start) {
        const auto end = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(std::int64_t{start} + length) * scale));
        return static_cast<int>(std::clamp<std::int64_t>(end - scaled_start, 1, INT_MAX));
    };
    SeedBox scaled{low(box.x), low(box.y), 0, 0};
    scaled.width = extent(box.x, box.width, scaled.x);
    scaled.height = extent(box.y, box.height, scaled.y);
    return scaled;
}

AppState painted_state(const cv::Mat& photo, const std::vector<Stroke>& strokes,
                       const std::optional<SeedBox>& box) {
    AppState state;
    start_session(state, photo);
    if (box) apply_box(state, *box);
    replay_strokes(state, strokes);
    return state;
}

// Takes strokes in full-photo coordinates and returns a mask of `full_size`.
cv::Mat preview_mask(const PreviewPhoto& reduced, cv::Size full_size,
                     const std::vector<Stroke>& strokes, const StopRequested& stop) {
    return preview_mask(painted_state(reduced.image, scale_strokes(strokes, reduced.scale)),
                        full_size, stop);
}

cv::Mat preview_mask(const AppState& state, cv::Size full_size, const StopRequested& stop,
                     bool refined) {
    StoppingObserver observer(stop);
    cv::Mat mask;
    {
        // The inner block frees the lock before the resize, so other runs need not wait for it.
        const auto lock = lock_segmentation(stop, kPreviewLockWait);
        mask = refined ? segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                         RefinedParameters{}, observer)
                       : segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                              kSegmentationLambda, observer);
    }
    if (mask.size() == full_size) return mask;
    cv::Mat full;
    cv::resize(mask, full, full_size, 0, 0, cv::INTER_LINEAR);
    // Linear interpolation leaves grey values along the edges; the comparison makes the mask 0 or
    // 255 again.
    return full >= 128;
}

std::vector<MethodResult> run_full_segmentation(const cv::Mat& photo,
                                                const std::vector<Stroke>& strokes,
                                                RunProgress& progress, const StopRequested& stop) {
    return run_full_segmentation(painted_state(photo, strokes), progress, stop);
}

// The state is taken by value because run_segmentation_command leaves its masks in it.
std::vector<MethodResult> run_full_segmentation(AppState state, RunProgress& progress,
                                                const StopRequested& stop, RunMethods methods) {
    const bool all = methods == RunMethods::all;
    // The methods named here must match those run below, since the progress is weighted by them.
    StoppingProgress observer(
        state.source_image.size(),
        all ? std::vector<Method>{Method::coarse_to_fine, Method::single_scale, Method::refined}
            : std::vector<Method>{Method::refined},
        progress, stop);
    const auto lock = lock_segmentation(stop);
    progress.advanced(0, "starting");
    batch::StageRecorder recorder(observer);  // times start once the run has the lock
    // Reset after the lock is taken, so that the draws do not depend on which run held it before.
    reset_random_generator();
    if (all) run_segmentation_command(state, recorder);
    const cv::Mat refined = segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                            RefinedParameters{}, recorder);
    std::vector<MethodResult> results;
    for (const batch::MethodRecord& record : recorder.records()) {
        // Any method other than the two tested here gets `result_mask`, so a new method needs its
        // own case.
        const cv::Mat& mask = record.method == Method::coarse_to_fine ? state.result_blur_mask
                              : record.method == Method::refined      ? refined
                                                                      : state.result_mask;
        results.push_back({record.method, mask, record.seconds, record.cuts});
    }
    progress.advanced(1, "done");
    return results;
}

}  // namespace strokecut::web
