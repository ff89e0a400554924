// The shell's progress words: a segmentation observer that writes each event as the program's
// word on the stream it is given, one line each, flushed at once.
//
// image_loaded "Load Image"; seed_samples_started "set seed"; fits_started "Fitting GMM";
// refit_started "GMM learn"; fit_finished "<iterations>:<last change>" (the change in the
// stream's default format, 6 significant digits); level_started "segmenetaion, level:<L>
// sigma:<W>" (spelled so); cut_started "graph cuts"; cut_solved "end"; priors_started "distance
// transform". Results and stage timings write nothing.
#pragma once

#include <ostream>

#include "segmentation/progress.h"

namespace strokecut {

class ConsoleProgress : public SegmentationObserver {
  public:
    explicit ConsoleProgress(std::ostream& out) : out_(out) {}

    void image_loaded(cv::Size size) override;
    void seed_samples_started() override;
    void fits_started() override;
    void refit_started() override;
    void fit_finished(const FitResult& fit) override;
    void level_started(int level, int width) override;
    void cut_started() override;
    void cut_solved() override;
    void priors_started() override;

  private:
    std::ostream& out_;
};

}  // namespace strokecut
