// What each segmentation of a batch run did, recorded from its observer events.
//
// StageRecorder passes every event on to another observer (the console words, or none with
// --quiet) and keeps, per method, the time its call took (method_timed), the number of cuts,
// every fit's iterations and last change, each refit-and-cut round's change, and the seconds of
// every stage in the order the stages first ran. Events up to a result_ready belong to that
// result's method.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "segmentation/progress.h"

namespace strokecut::batch {

struct MethodRecord {
    Method method = Method::single_scale;
    double seconds = 0;  // the method's call, from its start to its result (method_timed)
    int cuts = 0;
    std::vector<FitResult> fits;
    std::vector<double> round_changes;  // refined: the fraction of pixels each round changed
    std::vector<std::pair<std::string, double>> stage_seconds;  // stage name, seconds
};

class StageRecorder : public SegmentationObserver {
  public:
    // Times start now.
    explicit StageRecorder(SegmentationObserver& forward);

    const std::vector<MethodRecord>& records() const { return records_; }

    void image_loaded(cv::Size size) override { forward_.image_loaded(size); }
    void seed_samples_started() override { forward_.seed_samples_started(); }
    void fits_started() override { forward_.fits_started(); }
    void refit_started() override { forward_.refit_started(); }
    void fit_finished(const FitResult& fit) override;
    void level_started(int level, int width) override { forward_.level_started(level, width); }
    void cut_started() override;
    void cut_solved() override { forward_.cut_solved(); }
    void priors_started() override { forward_.priors_started(); }
    void round_finished(int round, double changed_fraction) override;
    void method_timed(Method method, double seconds) override;
    void result_ready(Method method, const cv::Mat& mask) override;
    void stage_timed(Stage stage, double seconds) override;

  private:
    SegmentationObserver& forward_;
    MethodRecord pending_;  // the method at work
    std::vector<MethodRecord> records_;
};

}  // namespace strokecut::batch
