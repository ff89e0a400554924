#include "tools/web/segmentation_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

  protected:
    void check() const {
        if (stop_ && stop_()) throw SegmentationStopped();
    }

  private:
    const StopRequested& stop_;
};

// The expected cost of a run's steps, in pixels cut, so that the fraction of the run done moves
// roughly evenly with time. A cut's time grows with its level's pixels; the first cut at a size
// also builds its graph and starts from no flow, which doubles it; every step pays a fixed part
// (the refit, the priors, the events) worth about kStepOverheadPixels. Measured on a
// 12-megapixel photo of the bundled scene: a later full-size coarse-to-fine step 1.35 s, the
// first 2.7 s, a half-size one 0.35 s, the single-scale method 3.0 s (its fits 0.34 s), the
// refined method's band cut 1.2 s.
constexpr double kStepOverheadPixels = 360'000;
constexpr double kFirstCutAtSizeFactor = 2;
constexpr double kCutShareOfStep = 0.7;        // a coarse-to-fine step's cut, before its refit
constexpr double kSingleScaleFitShare = 0.12;  // the single-scale fits at full size
constexpr double kBandCutFullSizeCuts = 0.9;   // the refined band cut, in full-size cuts

// Turns the run's events into the fraction of its expected cost done: each step (a
// coarse-to-fine cut and its refit, a method's fits, the refined method's cuts) counts as done
// once the next one starts, and parts of it as their events come.
class ProgressObserver : public StoppingObserver {
  public:
    ProgressObserver(cv::Size size, RunProgress& progress, const StopRequested& stop)
        : StoppingObserver(stop), progress_(progress), full_pixels_(size.area()) {
        const int levels = pyramid_level_count(size.height, size.width);
        total_ = kStepOverheadPixels;  // the first fits
        for (int level = levels - 1; level >= 0; --level) {
            const int widths = level == 0 ? 1 : kSmoothingWidthCount;
            for (int width = widths - 1; width >= 0; --width) {
                total_ += level_step_cost(level, width == widths - 1 && level != 0);
            }
        }
        total_ += single_scale_cost();
        const double scale = refined_coarse_scale(size.height, size.width);
        const int coarse_cuts = refined_cut_count_at_most() - 1;  // all but the band cut
        refined_coarse_cut_cost_ = full_pixels_ / (scale * scale) + kStepOverheadPixels;
        refined_band_cost_ = scale > 1 ? kBandCutFullSizeCuts * full_pixels_ : 0;
        total_ += kStepOverheadPixels + coarse_cuts * refined_coarse_cut_cost_ + refined_band_cost_;
    }

    void refit_started() override {
        check();
        if (results_ == 0 && !started_) {
            begin(kStepOverheadPixels, "coarse-to-fine: fitting the colour models");
        }
        started_ = true;
        refined_after_round_ = false;
    }
    void level_started(int level, int width) override {
        check();
        const bool first_at_size = level != 0 && level != last_level_;
        last_level_ = level;
        begin(level_step_cost(level, first_at_size), "coarse-to-fine: level " +
                                                         std::to_string(level) + ", smoothing " +
                                                         std::to_string(width));
    }
    void seed_samples_started() override {
        check();
        if (results_ < 2) {
            begin(single_scale_cost(), "single-scale: fitting the colour models");
        } else {
            begin(kStepOverheadPixels, "refined: fitting the colour models");
        }
    }
    void round_finished(int, double) override {
        check();
        refined_after_round_ = true;
        report(step_);
    }
    void result_ready(Method, const cv::Mat&) override {
        check();
        ++results_;
        begin(0, step_);
    }
    void cut_started() override {
        check();
        if (results_ == 1) {
            part(kSingleScaleFitShare);
        } else if (results_ == 2) {
            // The refined method's cuts: coarse ones, then, after its last round, the band cut.
            if (refined_after_round_ && refined_band_cost_ > 0) {
                begin(refined_band_cost_, "refined: full-size cut along the boundary");
            } else if (refined_coarse_cuts_ == 0) {
                begin(refined_coarse_cut_cost_, "refined: coarse cut");
            } else {
                begin(refined_coarse_cut_cost_,
                      "refined: round " + std::to_string(refined_coarse_cuts_) + " cut");
            }
            ++refined_coarse_cuts_;
        }
        report(step_ + " (cut)");
    }
    void cut_solved() override {
        check();
        part(results_ == 0 ? kCutShareOfStep : results_ == 1 ? 1 - kSingleScaleFitShare / 2 : 1);
        report(step_);
    }

  private:
    double level_pixels(int level) const {
        return level <= 1 ? full_pixels_ : full_pixels_ * std::pow(0.25, level - 1);
    }
    double level_step_cost(int level, bool first_at_size) const {
        return level_pixels(level) * (first_at_size ? kFirstCutAtSizeFactor : 1) +
               kStepOverheadPixels;
    }
    double single_scale_cost() const {
        return full_pixels_ * kFirstCutAtSizeFactor / (1 - kSingleScaleFitShare);
    }

    // Ends the step at hand (its whole cost is done) and starts one of `cost`.
    void begin(double cost, const std::string& step) {
        done_ += step_cost_;
        step_cost_ = cost;
        part_done_ = 0;
        report(step);
    }
    // `share` of the step at hand is done.
    void part(double share) { part_done_ = share * step_cost_; }

    void report(const std::string& step) {
        if (step.find(" (cut)") == std::string::npos) step_ = step;
        progress_.advanced(std::min((done_ + part_done_) / total_, 1.0), step);
    }

    RunProgress& progress_;
    double full_pixels_;
    double total_ = 0;
    double done_ = 0;       // the steps ended
    double step_cost_ = 0;  // the step at hand
    double part_done_ = 0;  // and what of it is done
    double refined_coarse_cut_cost_ = 0;
    double refined_band_cost_ = 0;
    int last_level_ = -1;
    bool started_ = false;
    bool refined_after_round_ = false;  // no refit since the last round ended
    int refined_coarse_cuts_ = 0;
    int results_ = 0;  // methods finished
    std::string step_;
};

}  // namespace

std::unique_lock<std::timed_mutex> lock_segmentation(const StopRequested& stop,
                                                     std::chrono::milliseconds max_wait) {
    std::unique_lock<std::timed_mutex> lock(segmentation_mutex(), std::defer_lock);
    const auto start = std::chrono::steady_clock::now();
    while (!lock.try_lock_for(std::chrono::milliseconds(10))) {
        if (stop && stop()) throw SegmentationStopped();
        if (max_wait != std::chrono::milliseconds::max() &&
            std::chrono::steady_clock::now() - start >= max_wait) {
            throw SegmentationBusy();
        }
    }
    if (stop && stop()) throw SegmentationStopped();
    return lock;
}

PreviewPhoto reduce_for_preview(const cv::Mat& photo) {
    PreviewPhoto reduced;
    const int longest = std::max(photo.cols, photo.rows);
    if (longest <= kPreviewLongestSide) {
        reduced.image = photo;
        return reduced;
    }
    reduced.scale = static_cast<double>(kPreviewLongestSide) / longest;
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
            point.x = static_cast<int>(std::floor(point.x * scale));
            point.y = static_cast<int>(std::floor(point.y * scale));
        }
    }
    return scaled;
}

AppState painted_state(const cv::Mat& photo, const std::vector<Stroke>& strokes) {
    AppState state;
    start_session(state, photo);
    replay_strokes(state, strokes);
    return state;
}

cv::Mat preview_mask(const PreviewPhoto& reduced, cv::Size full_size,
                     const std::vector<Stroke>& strokes, const StopRequested& stop) {
    return preview_mask(painted_state(reduced.image, scale_strokes(strokes, reduced.scale)),
                        full_size, stop);
}

cv::Mat preview_mask(const AppState& state, cv::Size full_size, const StopRequested& stop) {
    StoppingObserver observer(stop);
    cv::Mat mask;
    {
        const auto lock = lock_segmentation(stop, kPreviewLockWait);
        mask = segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                    kSegmentationLambda, observer);
    }
    if (mask.size() == full_size) return mask;
    cv::Mat full;
    cv::resize(mask, full, full_size, 0, 0, cv::INTER_LINEAR);
    return full >= 128;
}

std::vector<MethodResult> run_full_segmentation(const cv::Mat& photo,
                                                const std::vector<Stroke>& strokes,
                                                RunProgress& progress, const StopRequested& stop) {
    return run_full_segmentation(painted_state(photo, strokes), progress, stop);
}

std::vector<MethodResult> run_full_segmentation(AppState state, RunProgress& progress,
                                                const StopRequested& stop) {
    ProgressObserver observer(state.source_image.size(), progress, stop);
    const auto lock = lock_segmentation(stop);
    progress.advanced(0, "starting");
    batch::StageRecorder recorder(observer);  // times start once the run has the lock
    reset_random_generator();
    run_segmentation_command(state, recorder);
    const cv::Mat refined = segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                            kSegmentationLambda, RefinedParameters{}, recorder);
    std::vector<MethodResult> results;
    for (const batch::MethodRecord& record : recorder.records()) {
        const cv::Mat& mask = record.method == Method::coarse_to_fine ? state.result_blur_mask
                              : record.method == Method::refined      ? refined
                                                                      : state.result_mask;
        results.push_back({record.method, mask, record.seconds, record.cuts});
    }
    progress.advanced(1, "done");
    return results;
}

}  // namespace strokecut::web
