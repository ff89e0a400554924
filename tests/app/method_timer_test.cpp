// The press timer: every event reaches the observer behind it unchanged, and both methods'
// times are there once both results are.
#include "app/method_timer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/key_dispatch.h"

namespace strokecut {
namespace {

// Writes each event it gets as one word, for comparing what reached it.
class EventLog : public SegmentationObserver {
  public:
    // Words are added in order of arrival together with their arguments, so one string comparison
    // checks order, number and values of the events.
    std::string log;
    // Has no leading blank because the test sends this event first.
    void image_loaded(cv::Size size) override { log += "image" + std::to_string(size.width); }
    void seed_samples_started() override { log += " samples"; }
    void fits_started() override { log += " fits"; }
    void refit_started() override { log += " refit"; }
    void fit_finished(const FitResult& fit) override {
        log += " fit" + std::to_string(fit.iterations);
    }
    void level_started(int level, int width) override {
        log += " level" + std::to_string(level) + "," + std::to_string(width);
    }
    void cut_started() override { log += " cut"; }
    void cut_solved() override { log += " solved"; }
    void priors_started() override { log += " priors"; }
    void method_timed(Method method, double seconds) override {
        log += method == Method::coarse_to_fine ? " coarse=" : " single=";
        // std::to_string prints six decimals, so 2.5 is logged as 2.500000.
        log += std::to_string(seconds);
    }
    void result_ready(Method method, const cv::Mat& mask) override {
        log += method == Method::coarse_to_fine ? " coarse" : " single";
        // The mask's width tells a result from a time: "coarse7" comes from here,
        // "coarse=2.500000" from method_timed.
        log += std::to_string(mask.cols);
    }
    void stage_timed(Stage stage, double seconds) override {
        log += std::string(" ") + stage_name(stage) + "=" + std::to_string(seconds);
    }
};

TEST(MethodTimer, ForwardsEveryEventAndTimesBothMethods) {
    EventLog log;
    MethodTimer timer(log);
    // Two rows by seven columns, hence the 7 in "coarse7" and "single7".
    const cv::Mat mask(2, 7, CV_8UC1, cv::Scalar(0));
    FitResult fit;
    fit.iterations = 3;
    timer.image_loaded({5, 4});
    timer.refit_started();
    timer.fit_finished(fit);
    timer.level_started(2, 5);
    timer.cut_started();
    // Sent between the start and the end of a cut, so the log also shows that stage times are not
    // held back or reordered.
    timer.stage_timed(Stage::max_flow, 0.5);
    timer.cut_solved();
    timer.priors_started();
    timer.method_timed(Method::coarse_to_fine, 2.5);
    timer.result_ready(Method::coarse_to_fine, mask);
    // The times come as a pair, so with one result in there is nothing to return yet.
    EXPECT_FALSE(timer.press_times()) << "one method only";
    timer.seed_samples_started();
    timer.fits_started();
    timer.method_timed(Method::single_scale, 0.25);
    timer.result_ready(Method::single_scale, mask);
    EXPECT_EQ(log.log,
              "image5 refit fit3 level2,5 cut max-flow=0.500000 solved priors coarse=2.500000 "
              "coarse7 samples fits single=0.250000 single7");
    const std::optional<PressTimes> times = timer.press_times();
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(times);
    // Exact comparison works: 2.5 and 0.25 have exact binary forms and should come back as they
    // were passed in.
    EXPECT_EQ(times->coarse_to_fine, 2.5);
    EXPECT_EQ(times->single_scale, 0.25);
}

TEST(MethodTimer, KeyRKeepsThePressTimesInTheState) {
    AppState state;
    start_session(state, cv::Mat(12, 16, CV_8UC3, cv::Scalar(40, 80, 120)));
    // One seed of each class gives both colour models a sample. at() takes the row first, so this
    // is x 8, y 6.
    state.fg_seeds.at<uchar>(6, 8) = 255;
    state.bg_seeds.at<uchar>(0, 0) = 255;
    // Empty before the press, so the later check shows that the press itself filled it.
    EXPECT_FALSE(state.last_press_times);
    std::ostringstream out, err;
    handle_key(state, kKeyRun, out, err);
    EXPECT_TRUE(state.last_press_times);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.str().rfind("GMM learn\n", 0), 0u) << "the words still come";
}

}  // namespace
}  // namespace strokecut
