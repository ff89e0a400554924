/*
 * Turns the events of a segmentation run into a fraction of expected work, measured in pixels cut.
 * The constructor adds up the cost of all expected steps; the event handlers then open steps with
 * begin(), move within one with part() and pass the result on through report(). Events for cuts
 * carry no method, so current() infers it from the number of results so far, which requires the
 * methods to be listed in the order they run.
 */
#include "strokecut/run_progress.h"

#include <algorithm>
#include <cmath>

#include "segmentation/pyramid.h"
#include "segmentation/refined_single_scale.h"

namespace strokecut {

namespace {

// The costs, in pixels cut. Measured on a 12-megapixel photo of the bundled scene: a later
// full-size coarse-to-fine step (cut, priors, refit) 1.35 s, the first 2.7 s, a half-size one
// 0.35 s; the single-scale method 3.0 s (its fits 0.34 s); the refined method's band cut 1.2 s;
// a step's fixed part about 0.04 s.
constexpr double kStepOverheadPixels = 360'000;
constexpr double kFirstCutAtSizeFactor = 2;
constexpr double kCutShareOfStep = 0.7;        // a coarse-to-fine step's cut, before its refit
constexpr double kSingleScaleFitShare = 0.12;  // the single-scale fits at full size
constexpr double kBandCutFullSizeCuts = 0.9;   // the refined band cut, in full-size cuts

}  // namespace

// The costs summed here must match those the handlers later pass to begin(); otherwise the
// fraction stalls short of 1 or reaches it early.
WeightedProgress::WeightedProgress(cv::Size size, std::vector<Method> methods,
                                   RunProgress& progress)
    : methods_(std::move(methods)), progress_(progress), full_pixels_(size.area()) {
    const double scale = refined_work_scale(size.height, size.width);
    // With 12,000,000 pixels and a scale of 2, a work-image cut costs 3,000,000 + 360,000 =
    // 3,360,000.
    refined_coarse_cut_cost_ = full_pixels_ / (scale * scale) + kStepOverheadPixels;
    refined_band_cost_ = scale > 1 ? kBandCutFullSizeCuts * full_pixels_ : 0;
    for (const Method method : methods_) {
        if (method == Method::coarse_to_fine) {
            total_ += kStepOverheadPixels;  // the first fits
            for (int level = pyramid_level_count(size.height, size.width) - 1; level >= 0;
                 --level) {
                const int widths = level == 0 ? 1 : kSmoothingWidthCount;
                for (int width = widths - 1; width >= 0; --width) {
                    total_ += level_step_cost(level, width == widths - 1 && level != 0);
                }
            }
        } else if (method == Method::single_scale) {
            total_ += single_scale_cost();
        } else {
            const int coarse_cuts = RefinedParameters{}.rounds;  // the work image's cuts
            total_ +=
                kStepOverheadPixels + coarse_cuts * refined_coarse_cut_cost_ + refined_band_cost_;
        }
    }
}

// Once every result is in, the index stays on the last method, so late events remain valid.
Method WeightedProgress::current() const {
    if (methods_.empty()) return Method::single_scale;
    return methods_[std::min(results_, methods_.size() - 1)];
}

// Levels 0 and 1 both count as full size, and each level above has a quarter of the pixels. For
// 12,000,000 pixels, level 3 gives 750,000, so its first step costs 1,500,000 + 360,000 =
// 1,860,000.
double WeightedProgress::level_step_cost(int level, bool first_at_size) const {
    const double pixels = level <= 1 ? full_pixels_ : full_pixels_ * std::pow(0.25, level - 1);
    return pixels * (first_at_size ? kFirstCutAtSizeFactor : 1) + kStepOverheadPixels;
}

// Dividing by the cut's share (0.88) leaves exactly a first full-size cut once the fits' 12% is
// taken off.
double WeightedProgress::single_scale_cost() const {
    return full_pixels_ * kFirstCutAtSizeFactor / (1 - kSingleScaleFitShare);
}

void WeightedProgress::refit_started() {
    on_event();
    // Only the first refit opens a step; later ones are the remaining 30% of their level's step,
    // credited when the next step begins.
    if (current() == Method::coarse_to_fine && !fitting_started_) {
        fitting_started_ = true;
        begin(kStepOverheadPixels, "coarse-to-fine: fitting the colour models");
    }
    refined_after_round_ = false;
}

void WeightedProgress::level_started(int level, int width) {
    on_event();
    const bool first_at_size = level != 0 && level != last_level_;
    last_level_ = level;
    begin(level_step_cost(level, first_at_size), "coarse-to-fine: level " + std::to_string(level) +
                                                     ", smoothing " + std::to_string(width));
}

void WeightedProgress::seed_samples_started() {
    on_event();
    if (current() == Method::refined) {
        begin(kStepOverheadPixels, "refined: fitting the colour models");
    } else {
        begin(single_scale_cost(), "single-scale: fitting the colour models");
    }
}

void WeightedProgress::round_finished(int round, double changed_fraction) {
    on_event();
    refined_after_round_ = true;
    // Rounds that the refined method's stopping rule leaves out count as done.
    const RefinedParameters parameters;
    // Rounds count from 0: with five rounds, stopping after round 1 credits 5 - 1 - 1 = 3 unused
    // cuts.
    if (changed_fraction <= parameters.stop_changed_fraction) {
        done_ += std::max(0, parameters.rounds - 1 - round) * refined_coarse_cut_cost_;
    }
    report(step_);
}

void WeightedProgress::result_ready(Method, const cv::Mat&) {
    on_event();
    ++results_;
    // A zero-cost step closes the method's last step, crediting its full cost.
    begin(0, step_);
}

void WeightedProgress::cut_started() {
    on_event();
    const Method method = current();
    if (method == Method::single_scale) {
        part(kSingleScaleFitShare);
    } else if (method == Method::refined) {
        // The refined method's cuts: the work image's, then, after its last round, the band cut.
        if (refined_after_round_ && refined_band_cost_ > 0) {
            begin(refined_band_cost_, "refined: full-size cut along the boundary");
        } else if (refined_coarse_cuts_ == 0) {
            begin(refined_coarse_cut_cost_, "refined: first cut");
        } else {
            begin(refined_coarse_cut_cost_,
                  "refined: round " + std::to_string(refined_coarse_cuts_) + " cut");
        }
        ++refined_coarse_cuts_;
    }
    // The suffix is passed on but not kept in step_, so cut_solved() can report the plain name
    // again.
    report(step_ + " (cut)");
}

void WeightedProgress::cut_solved() {
    on_event();
    const Method method = current();
    part(method == Method::coarse_to_fine ? kCutShareOfStep
         : method == Method::single_scale ? 1 - kSingleScaleFitShare / 2
                                          : 1);
    report(step_);
}

void WeightedProgress::fits_started() { on_event(); }
void WeightedProgress::fit_finished(const FitResult&) { on_event(); }
void WeightedProgress::priors_started() { on_event(); }
void WeightedProgress::stage_timed(Stage, double) { on_event(); }

// Credits the previous step in full, however much of it part() had marked, so skipped part reports
// lose nothing.
void WeightedProgress::begin(double cost, const std::string& step) {
    done_ += step_cost_;
    step_cost_ = cost;
    part_done_ = 0;
    report(step);
}

void WeightedProgress::part(double share) { part_done_ = share * step_cost_; }

void WeightedProgress::report(const std::string& step) {
    if (step.find(" (cut)") == std::string::npos) step_ = step;
    const double fraction = total_ > 0 ? (done_ + part_done_) / total_ : 0;
    progress_.advanced(std::min(fraction, 1.0), step);
}

}  // namespace strokecut
