// Times the two methods of one `r` press from the segmentation's events.
//
// MethodTimer passes every event on to another observer unchanged (the console words) and keeps
// the time each method reports for its call (method_timed). press_times() gives both once both
// have come.
#pragma once

#include <optional>

#include "app/status_text.h"
#include "segmentation/progress.h"

namespace strokecut {

class MethodTimer : public SegmentationObserver {
  public:
    explicit MethodTimer(SegmentationObserver& forward) : forward_(forward) {}

    std::optional<PressTimes> press_times() const;

    void image_loaded(cv::Size size) override { forward_.image_loaded(size); }
    void seed_samples_started() override { forward_.seed_samples_started(); }
    void fits_started() override { forward_.fits_started(); }
    void refit_started() override { forward_.refit_started(); }
    void fit_finished(const FitResult& fit) override { forward_.fit_finished(fit); }
    void level_started(int level, int width) override { forward_.level_started(level, width); }
    void cut_started() override { forward_.cut_started(); }
    void cut_solved() override { forward_.cut_solved(); }
    void priors_started() override { forward_.priors_started(); }
    void round_finished(int round, double changed) override {
        forward_.round_finished(round, changed);
    }
    void method_timed(Method method, double seconds) override;
    void result_ready(Method method, const cv::Mat& mask) override {
        forward_.result_ready(method, mask);
    }
    void stage_timed(Stage stage, double seconds) override { forward_.stage_timed(stage, seconds); }

  private:
    SegmentationObserver& forward_;
    std::optional<double> coarse_to_fine_;
    std::optional<double> single_scale_;
};

}  // namespace strokecut
