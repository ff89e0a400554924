// The seed checks shared by both programs: counts, findings, the GUI's hint on `r` and stroke
// points outside the image; then the hint through the key dispatch, with the press itself
// unchanged.
#include "strokecut/seed_check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/key_dispatch.h"
#include "app/painting_hint.h"
#include "color_model/random_draw.h"
#include "strokecut/console_progress.h"
#include "strokecut/seed_painting.h"
#include "strokecut/segmentation_command.h"

namespace strokecut {
namespace {

TEST(SeedCheck, CountsEachClassAndThePixelsSetInBoth) {
    cv::Mat fg(6, 7, CV_8UC1, cv::Scalar(0)), bg(6, 7, CV_8UC1, cv::Scalar(0));
    fg(cv::Rect(0, 0, 3, 2)).setTo(255);  // 6 pixels
    bg(cv::Rect(2, 1, 4, 3)).setTo(255);  // 12 pixels, 1 shared with fg
    fg.at<uchar>(5, 6) = 1;               // any non-zero byte is a seed
    // Foreground is 3 * 2 plus the lone byte, 7; background is 4 * 3 = 12. The rectangles meet
    // only at column 2, row 1, hence 1 shared.
    EXPECT_EQ(count_seeds(fg, bg), (SeedCounts{7, 12, 1}));
    // With one mask passed as both classes, its 12 pixels count in each class and again as shared.
    EXPECT_EQ(count_seeds(bg, bg), (SeedCounts{12, 12, 12}));
    const cv::Mat none(6, 7, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(count_seeds(none, none), (SeedCounts{}));
    // A view into a larger mask is counted by its own pixels only.
    const cv::Mat wide(6, 20, CV_8UC1, cv::Scalar(255));
    // The two views have different row steps, 20 and 7 bytes, so each must be walked row by row
    // with its own step. The result is 3 * 2 = 6, although the matrix beneath holds 120 set
    // pixels.
    EXPECT_EQ(count_seeds(wide(cv::Rect(1, 1, 3, 2)), none(cv::Rect(0, 0, 3, 2))),
              (SeedCounts{6, 0, 0}));
}

TEST(SeedCheck, FindingsNameTheProblemAndTheSeeds) {
    using enum SeedProblem;
    const SeedSeverity error = SeedSeverity::error, warning = SeedSeverity::warning;
    const std::string source = "the seeds in 's.txt'";
    // An empty message means that only severity and problem are compared for that finding.
    struct Expected {
        SeedSeverity severity;
        SeedProblem problem;
        std::string message;
    };
    // The bound for few seeds is exclusive: 19 pixels bring the warning, kFewSeedPixels do not. A
    // class with no seeds at all is covered by the error alone, so 1421 and 0 give one finding,
    // while 0 and 1 give the error followed by a warning about the single background pixel.
    const struct {
        const char* name;
        SeedCounts counts;
        std::vector<Expected> findings;
    } cases[] = {
        {"none",
         {0, 0, 0},
         {{error, no_seeds,
           "the seeds in 's.txt' hold no seed pixel; mark some foreground and some background"}}},
        {"only foreground",
         {1421, 0, 0},
         {{error, only_foreground,
           "the seeds in 's.txt' mark only the foreground (1421 pixels); paint background strokes "
           "too"}}},
        {"only background, few",
         {0, 1, 0},
         {{error, only_background,
           "the seeds in 's.txt' mark only the background (1 pixel); paint foreground strokes "
           "too"},
          {warning, few_background,
           "the seeds in 's.txt' mark only 1 background pixel (fewer than 20); its colour model "
           "rests on very few samples: paint longer background strokes"}}},
        {"both classes",
         {300, 200, 37},
         {{error, both_classes,
           "the seeds in 's.txt' mark 37 pixels as both foreground and background; a pixel may "
           "seed one class only"}}},
        {"few foreground",
         {19, 500, 0},
         {{warning, few_foreground,
           "the seeds in 's.txt' mark only 19 foreground pixels (fewer than 20); its colour model "
           "rests on very few samples: paint longer foreground strokes"}}},
        {"few of both", {3, 5, 0}, {{warning, few_foreground, ""}, {warning, few_background, ""}}},
        {"enough", {kFewSeedPixels, kFewSeedPixels, 0}, {}},
        {"many", {100000, 90000, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SeedFinding> findings = check_seeds(c.counts, source);
        // An ASSERT, since the loop below indexes both lists by the same i.
        ASSERT_EQ(findings.size(), c.findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].severity, c.findings[i].severity) << i;
            EXPECT_EQ(findings[i].problem, c.findings[i].problem) << i;
            if (!c.findings[i].message.empty()) {
                EXPECT_EQ(findings[i].message, c.findings[i].message);
            }
            EXPECT_EQ(findings[i].message.find('\n'), std::string::npos);
        }
        const SeedFinding* failure = first_error(findings);
        // Reads only the first expected finding, so a new row must list its error before its
        // warnings.
        const bool has_error = !c.findings.empty() && c.findings[0].severity == error;
        ASSERT_EQ(failure != nullptr, has_error);
        if (failure) {
            // Compares addresses: first_error points into the vector it was given, so that vector
            // must outlive the pointer.
            EXPECT_EQ(failure, &findings[0]) << "errors come first";
        }
    }
}

// The class being painted matters only when exactly one class is missing: "press s" is then
// included if the missing class is not the current one. One pixel of each class already silences
// the hint, although check_seeds would still warn about so few.
TEST(SeedCheck, TheHintSaysWhatToPaintAndWhenToPressS) {
    const struct {
        SeedCounts counts;
        bool painting_foreground;
        const char* hint;
    } cases[] = {
        {{0, 0, 0},
         true,
         "no strokes yet: paint the object in blue (foreground) and some background in red "
         "(press s to switch), then press r"},
        {{0, 0, 0},
         false,
         "no strokes yet: paint the object in blue (foreground) and some background in red "
         "(press s to switch), then press r"},
        {{50, 0, 0},
         true,
         "only foreground strokes so far: press s and paint some background in red, then press r"},
        {{50, 0, 0},
         false,
         "only foreground strokes so far: paint some background in red, then press r"},
        {{0, 50, 0},
         false,
         "only background strokes so far: press s and paint the object in blue, then press r"},
        {{0, 50, 0},
         true,
         "only background strokes so far: paint the object in blue, then press r"},
        {{1, 1, 0}, true, ""},
        {{5, 600, 0}, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(painting_hint(c.counts, c.painting_foreground), c.hint)
            << c.counts.foreground << "/" << c.counts.background << " " << c.painting_foreground;
    }
}

TEST(SeedCheck, CountsStrokePointsOutsideTheImage) {
    // Valid columns run from 0 to 119 and rows from 0 to 89, so 120 and 90 are the first positions
    // outside.
    const cv::Size size(120, 90);
    // The expected numbers are points outside, all points, strokes entirely outside and strokes
    // partly outside. In "entirely and partly" the first stroke has both points outside, the
    // second one of two and the third none, which gives 3 of 5 points, 1 stroke entirely and 1
    // partly. The smallest int is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const struct {
        const char* name;
        std::vector<Stroke> strokes;
        PointsOutside outside;
    } cases[] = {
        {"none", {}, {0, 0, 0, 0}},
        {"inside, corners included",
         {{true, {{0, 0}, {119, 89}}}, {false, {{119, 0}, {0, 89}}}},
         {0, 4, 0, 0}},
        {"one past each edge",
         {{true, {{120, 5}}}, {true, {{5, 90}}}, {false, {{-1, 5}}}, {false, {{5, -1}}}},
         {4, 4, 4, 0}},
        {"partly",
         {{true, {{10, 10}, {200, 10}, {20, 20}}}, {false, {{5, 5}, {6, 6}}}},
         {1, 5, 0, 1}},
        {"entirely and partly",
         {{true, {{-5, -5}, {-6, -6}}}, {false, {{5, 5}, {500, 500}}}, {true, {{60, 45}}}},
         {3, 5, 1, 1}},
        {"extreme coordinates", {{true, {{-2147483647 - 1, 2147483647}}}}, {1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_points_outside(c.strokes, size), c.outside) << c.name;
    }
}

// A small scene: 40 x 30, a dark square on white.
AppState small_scene() {
    cv::Mat image(30, 40, CV_8UC3, cv::Scalar(255, 255, 255));
    // The square covers columns 12 to 27 and rows 8 to 21, so the drags at y 15 stay on it and
    // those at y 2 stay on the white.
    image(cv::Rect(12, 8, 16, 14)).setTo(cv::Scalar(30, 20, 150));
    AppState state;
    start_session(state, image);
    return state;
}

// Sends the same events as replay_strokes does for a two-point stroke, with the brush and class
// the state has at the time.
void drag(AppState& state, int x0, int y0, int x1, int y1) {
    on_mouse(state, kEventLeftButtonDown, x0, y0);
    on_mouse(state, kEventMouseMove, x1, y1);
    on_mouse(state, kEventLeftButtonUp, x1, y1);
}

TEST(SeedCheck, KeyRHintsOnStandardErrorAndStillSegmentsAsBefore) {
    // The painting is a function so that it can be repeated exactly on two separate states;
    // lambdas without captures convert to this pointer type.
    const struct {
        const char* name;
        void (*paint)(AppState&);
        const char* err;
    } cases[] = {
        {"no strokes", [](AppState&) {},
         "strokecut: no strokes yet: paint the object in blue (foreground) and some background "
         "in red (press s to switch), then press r\n"},
        {"foreground only", [](AppState& s) { drag(s, 15, 15, 25, 15); },
         "strokecut: only foreground strokes so far: press s and paint some background in red, "
         "then press r\n"},
        {"background only, painting background",
         [](AppState& s) {
             // A session starts on foreground, so the class must be switched before a background
             // drag.
             toggle_paint_class(s);
             drag(s, 2, 2, 38, 2);
         },
         "strokecut: only background strokes so far: press s and paint the object in blue, then "
         "press r\n"},
        {"both",
         [](AppState& s) {
             drag(s, 15, 15, 25, 15);
             toggle_paint_class(s);
             drag(s, 2, 2, 38, 2);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The words of the same press without the key dispatch: what standard output must show.
        AppState reference = small_scene();
        c.paint(reference);
        // Reset before both runs so that they draw the same random numbers. Otherwise the second
        // would continue where the first stopped, and its masks could differ for that reason
        // alone.
        reset_random_generator();
        std::ostringstream expected_out;
        ConsoleProgress words(expected_out);
        run_segmentation_command(reference, words);

        AppState state = small_scene();
        c.paint(state);
        // Clones, because a plain cv::Mat copy shares its pixels and would change along with the
        // state, hiding any difference.
        const cv::Mat fg_before = state.fg_seeds.clone(), bg_before = state.bg_seeds.clone();
        reset_random_generator();
        std::ostringstream out, err;
        // The press is expected to run even in the rows with a missing class; the hint comes in
        // addition to it.
        EXPECT_EQ(handle_key(state, kKeyRun, out, err), KeyOutcome::redraw);
        EXPECT_EQ(err.str(), c.err);
        // The state holds the bare hint, without the program name and line end that standard error
        // gets; an empty hint stands for no line at all.
        EXPECT_EQ(state.last_press_hint.empty() ? "" : "strokecut: " + state.last_press_hint + "\n",
                  c.err)
            << "the status bar's hint is the same";
        EXPECT_EQ(out.str(), expected_out.str()) << "standard output is unchanged";
        EXPECT_EQ(state.results_version, 1u) << "the press ran";
        // The comparison gives a mask that is non-zero where the two differ, so a count of 0 means
        // equal pixels.
        EXPECT_EQ(cv::countNonZero(state.result_mask != reference.result_mask), 0);
        EXPECT_EQ(cv::countNonZero(state.result_blur_mask != reference.result_blur_mask), 0);
        EXPECT_EQ(cv::countNonZero(state.fg_seeds != fg_before), 0);
        EXPECT_EQ(cv::countNonZero(state.bg_seeds != bg_before), 0);
    }
}

TEST(SeedCheck, OtherKeysWriteNothingOnStandardError) {
    // The scene has no strokes, so a hint would be due if one of these keys were taken for the run
    // key, the capital R included.
    for (const int key : {kKeySwitchClass, kKeyQuit, -1, int{'R'}}) {
        AppState state = small_scene();
        std::ostringstream out, err;
        handle_key(state, key, out, err);
        EXPECT_EQ(err.str(), "") << key;
    }
}

}  // namespace
}  // namespace strokecut
