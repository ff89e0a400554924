// The progress of a run of one or more methods as the fraction of its expected work done.
//
// WeightedProgress is a segmentation observer for a run of `methods`, in the order they run on
// a photo of `size`. It weighs each step of the run by its expected cost, so that the fraction
// moves roughly evenly with time: a cut's time grows with its level's pixels, the first cut at
// a size also builds its graph and starts from no flow, and every step pays a fixed part. At
// each step (and at a cut's start and end within it) it tells its RunProgress the fraction done
// (0 .. 1, never falling) and the step at hand ("coarse-to-fine: level 2, smoothing 3",
// "single-scale: fitting the colour models", "refined: first cut", ...; " (cut)" is appended
// while a cut is being solved). After the last method's result the fraction is 1 (refit rounds
// that the refined method's stopping rule leaves out count as done).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "segmentation/progress.h"

namespace strokecut {

class RunProgress {
  public:
    virtual ~RunProgress() = default;
    // `fraction` of the expected work is done (0 .. 1); `step` says what runs now.
    virtual void advanced(double fraction, const std::string& step) = 0;
};

class WeightedProgress : public SegmentationObserver {
  public:
    WeightedProgress(cv::Size size, std::vector<Method> methods, RunProgress& progress);

    void refit_started() override;
    void level_started(int level, int width) override;
    void seed_samples_started() override;
    void round_finished(int round, double changed_fraction) override;
    void result_ready(Method method, const cv::Mat& mask) override;
    void cut_started() override;
    void cut_solved() override;
    void fits_started() override;
    void fit_finished(const FitResult& fit) override;
    void priors_started() override;
    void stage_timed(Stage stage, double seconds) override;  // no progress, only on_event

  protected:
    // Called first by every event above; a subclass may end the run from here by throwing.
    virtual void on_event() {}

  private:
    Method current() const;
    double level_step_cost(int level, bool first_at_size) const;
    double single_scale_cost() const;
    void begin(double cost, const std::string& step);
    void part(double share);
    void report(const std::string& step);

    std::vector<Method> methods_;
    RunProgress& progress_;
    double full_pixels_;
    double total_ = 0;
    double done_ = 0;       // the steps ended
    double step_cost_ = 0;  // the step at hand
    double part_done_ = 0;  // and what of it is done
    double refined_coarse_cut_cost_ = 0;
    double refined_band_cost_ = 0;
    int last_level_ = -1;
    bool fitting_started_ = false;      // the coarse-to-fine method's first fits
    bool refined_after_round_ = false;  // no refit since the last round ended
    int refined_coarse_cuts_ = 0;
    std::size_t results_ = 0;  // methods finished
    std::string step_;
};

}  // namespace strokecut
