// The shell's progress words: one line per event, exactly as the program has always written
// them (including the spelling of "segmenetaion"); results and timings write nothing.
#include "strokecut/console_progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace strokecut {
namespace {

TEST(ConsoleProgress, WritesOneWordLinePerEvent) {
    std::ostringstream out;
    ConsoleProgress progress(out);
    SegmentationObserver& observer = progress;
    observer.image_loaded({640, 480});
    observer.seed_samples_started();
    observer.fits_started();
    observer.refit_started();
    observer.fit_finished({12, 3.5e-08, true});
    observer.fit_finished({100, 0.000123456789, false});
    observer.fit_finished({0, 0.0, true});
    observer.level_started(1, 3);
    observer.cut_started();
    observer.cut_solved();
    observer.priors_started();
    observer.stage_timed(Stage::max_flow, 0.25);
    observer.result_ready(Method::single_scale, cv::Mat(2, 2, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(out.str(),
              "Load Image\nset seed\nFitting GMM\nGMM learn\n12:3.5e-08\n100:0.000123457\n0:0\n"
              "segmenetaion, level:1 sigma:3\ngraph cuts\nend\ndistance transform\n");
}

}  // namespace
}  // namespace strokecut
