// Progress of the two segmentation methods: the events in the order the observer interface
// promises, stage timings that cover the work that was done (and only that), and the console
// words of one whole `r` press on a small scene, fit lines to the last digit.
#include "segmentation/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "color_model/random_draw.h"
#include "segmentation/pyramid.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/console_progress.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

using test_support::Scene;

constexpr double kLambda = 0.001;

// Writes down every event but the stage timings as one word (with its arguments), sums the
// timings per stage, and notes anything that breaks the interface's promises.
class RecordingObserver : public SegmentationObserver {
  public:
    void image_loaded(cv::Size) override { note("image_loaded"); }
    void seed_samples_started() override { note("seed_samples_started"); }
    void fits_started() override { note("fits_started"); }
    void refit_started() override { note("refit_started"); }
    void fit_finished(const FitResult& fit) override {
        note("fit_finished");
        if (fit.iterations <= 0) ++empty_fits;
    }
    void level_started(int level, int width) override {
        note("level_started " + std::to_string(level) + " " + std::to_string(width));
    }
    void cut_started() override { note("cut_started"); }
    void cut_solved() override { note("cut_solved"); }
    void priors_started() override { note("priors_started"); }
    void result_ready(Method method, const cv::Mat& mask) override {
        note(method == Method::single_scale ? "result_ready single_scale"
                                            : "result_ready coarse_to_fine");
        result = mask;
    }
    void stage_timed(Stage stage, double seconds) override {
        if (std::this_thread::get_id() != caller_) ++calls_off_the_caller;
        if (!(seconds >= 0.0) || !std::isfinite(seconds)) ++bad_timings;
        seconds_of[static_cast<int>(stage)] += seconds;
        ++stretches_of[static_cast<int>(stage)];
    }

    std::vector<std::string> events;
    cv::Mat result;
    std::array<double, kStageCount> seconds_of{};
    std::array<int, kStageCount> stretches_of{};
    int empty_fits = 0;
    int bad_timings = 0;
    int calls_off_the_caller = 0;

  private:
    void note(const std::string& event) {
        if (std::this_thread::get_id() != caller_) ++calls_off_the_caller;
        events.push_back(event);
    }

    std::thread::id caller_ = std::this_thread::get_id();
};

// The events of a single-scale run with seeds of both classes.
std::vector<std::string> single_scale_events() {
    return {"seed_samples_started",
            "fits_started",
            "fit_finished",
            "fit_finished",
            "cut_started",
            "cut_solved",
            "result_ready single_scale"};
}

// The events of a coarse-to-fine run with seeds of both classes on `levels` pyramid levels.
std::vector<std::string> coarse_to_fine_events(int levels) {
    std::vector<std::string> events = {"refit_started", "fit_finished", "fit_finished"};
    for (int level = levels - 1; level >= 0; --level) {
        for (int width = level == 0 ? 0 : kSmoothingWidthCount - 1; width >= 0; --width) {
            events.push_back("level_started " + std::to_string(level) + " " +
                             std::to_string(width));
            for (const char* event : {"cut_started", "cut_solved", "priors_started",
                                      "refit_started", "fit_finished", "fit_finished"}) {
                events.push_back(event);
            }
        }
    }
    events.push_back("result_ready coarse_to_fine");
    return events;
}

struct TimedRun {
    cv::Mat mask;
    double seconds = 0.0;  // wall time of the call
};

template <class Segment>
TimedRun timed_run(Segment&& segment) {
    const auto start = std::chrono::steady_clock::now();
    TimedRun run;
    run.mask = segment();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

struct MethodCase {
    const char* name;
    Method method;
    std::vector<std::string> events;
    std::vector<Stage> working_stages;  // the stages that have work to do
};

const std::vector<MethodCase>& method_cases() {
    static const std::vector<MethodCase> cases = {
        {"single-scale",
         Method::single_scale,
         single_scale_events(),
         {Stage::samples, Stage::fits, Stage::graph_building, Stage::max_flow,
          Stage::mask_readout}},
        {"coarse-to-fine",
         Method::coarse_to_fine,
         coarse_to_fine_events(2),  // 120 x 90: two levels
         {Stage::pyramids, Stage::samples, Stage::fits, Stage::graph_building, Stage::max_flow,
          Stage::mask_readout, Stage::priors}},
    };
    return cases;
}

TimedRun run_method(Method method, const Scene& scene, SegmentationObserver& observer) {
    return timed_run([&] {
        if (method == Method::single_scale) {
            return segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds, kLambda,
                                        observer);
        }
        ScaleSpaceSegmenter segmenter;
        return segmenter.segment_coarse_to_fine(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                kLambda, observer);
    });
}

TEST(SegmentationProgress, EventsComeInTheDocumentedOrderOnTheCallingThread) {
    const Scene scene = test_support::red_disc_scene();
    for (const MethodCase& c : method_cases()) {
        SCOPED_TRACE(c.name);
        RecordingObserver observer;
        const TimedRun run = run_method(c.method, scene, observer);
        EXPECT_EQ(observer.events, c.events);
        EXPECT_EQ(observer.empty_fits, 0);
        EXPECT_EQ(observer.calls_off_the_caller, 0);
        // result_ready shows the mask that the call returns.
        ASSERT_EQ(observer.result.size(), run.mask.size());
        EXPECT_EQ(cv::countNonZero(observer.result != run.mask), 0);
    }
}

TEST(SegmentationProgress, StageTimingsCoverEveryStageThatDidWorkWithinTheCall) {
    const Scene scene = test_support::red_disc_scene();
    for (const MethodCase& c : method_cases()) {
        SCOPED_TRACE(c.name);
        RecordingObserver observer;
        const TimedRun run = run_method(c.method, scene, observer);
        EXPECT_EQ(observer.bad_timings, 0);
        double total = 0.0;
        for (int stage = 0; stage < kStageCount; ++stage) {
            const Stage s = static_cast<Stage>(stage);
            const bool working = std::find(c.working_stages.begin(), c.working_stages.end(), s) !=
                                 c.working_stages.end();
            if (working) {
                EXPECT_GT(observer.seconds_of[stage], 0.0) << stage_name(s);
            } else {
                EXPECT_EQ(observer.stretches_of[stage], 0) << stage_name(s);
            }
            total += observer.seconds_of[stage];
        }
        // The stretches follow each other within the call: their sum cannot exceed its time.
        EXPECT_LE(total, run.seconds);
    }
}

// One `r` press on the red disc from the generator's start-up state, as the program's first
// press runs it: every word, fit lines included, as the console shows it.
TEST(ConsoleWords, OnePressOfROnTheRedDiscShowsTheseWords) {
    const char* const expected = R"(GMM learn
147:9.25229e-08
152:9.83495e-08
segmenetaion, level:1 sigma:5
graph cuts
end
distance transform
GMM learn
310:8.84658e-08
136:9.55173e-08
segmenetaion, level:1 sigma:4
graph cuts
end
distance transform
GMM learn
26:8.79945e-08
8:9.56997e-08
segmenetaion, level:1 sigma:3
graph cuts
end
distance transform
GMM learn
312:9.94498e-08
10:8.12604e-08
segmenetaion, level:1 sigma:2
graph cuts
end
distance transform
GMM learn
144:9.61581e-08
18:9.1428e-08
segmenetaion, level:1 sigma:1
graph cuts
end
distance transform
GMM learn
472:9.26703e-08
54:9.70901e-08
segmenetaion, level:1 sigma:0
graph cuts
end
distance transform
GMM learn
45:9.39952e-08
140:9.95355e-08
segmenetaion, level:0 sigma:0
graph cuts
end
distance transform
GMM learn
298:9.82185e-08
293:9.95569e-08
set seed
Fitting GMM
105:9.4758e-08
114:9.99365e-08
graph cuts
end
)";
    const Scene scene = test_support::red_disc_scene();
    AppState state;
    start_session(state, scene.image);
    replay_strokes(state, scene.strokes);
    reset_random_generator();
    std::ostringstream words;
    ConsoleProgress progress(words);
    run_segmentation_command(state, progress);
    EXPECT_EQ(words.str(), expected);
}

}  // namespace
}  // namespace strokecut
