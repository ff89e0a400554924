// The two segmentation methods end to end: their console words, cut counts, seedless and
// one-class runs, the stored weight, untouched seeds, and quality on scenes with known ground
// truth (generated scenes and the bundled banana photo with its strokes, run as one `r` press).
// Whole runs start from the random generator's start-up state, as the program's first press
// does, so that their fits do not depend on the tests that ran before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "color_model/random_draw.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/console_progress.h"
#include "strokecut/image_file.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

using test_support::intersection_over_union;
using test_support::Scene;

// Passed by the tests that are not about the weight itself.
// CutsOncePerLevelAndWidthAndKeepsTheWeight uses 5.0 and 0.002 instead.
constexpr double kLambda = 0.001;
const char* const kFitLine = "<fit>";  // "iterations:change", as the console shows a fit

// What a segmentation run by `segment` (given the observer) shows on the console.
template <class Segment>
std::string console_words(Segment&& segment) {
    // A fresh stream for each call, so the returned text holds the words of this one run and
    // nothing from an earlier one.
    std::ostringstream out;
    ConsoleProgress progress(out);
    segment(progress);
    return out.str();
}

// std::getline drops the newline and gives no extra entry for a final one: "set seed\nend\n"
// becomes two lines, and empty text becomes none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "iterations:change": digits, a colon, then a number without spaces.
bool is_fit_line(const std::string& line) {
    const std::size_t colon = line.find(':');
    // Rejects a missing colon ("12"), no digits before it (":5") and nothing after it ("12:").
    // "12:3.5e-08" has its colon at index 2 and goes on to the digit check. Testing npos before
    // the loop also keeps the loop inside the string.
    if (colon == 0 || colon == std::string::npos || colon + 1 == line.size()) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    // After the colon only spaces are ruled out; the number itself is not parsed. A level line
    // such as "segmenetaion, level:1 sigma:3" has already failed at its first letter.
    return line.find(' ', colon) == std::string::npos;
}

// Compares output lines with expected ones, kFitLine standing for any fit line.
void expect_lines(const std::vector<std::string>& actual,
                  const std::vector<std::string>& expected) {
    // The size check guards the indexing below. ASSERT_EQ leaves only this helper, so the calling
    // test goes on after a mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A std::string compared with a C string compares the text, not the pointer, so an equal
        // literal in the table would also work.
        if (expected[i] == kFitLine) {
            EXPECT_TRUE(is_fit_line(actual[i])) << "line " << i + 1 << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
        }
    }
}

// Output of a coarse-to-fine call with seeds of both classes on a pyramid of `levels` levels.
std::vector<std::string> coarse_to_fine_lines(int levels) {
    // Before the first level there is one "GMM learn" and one fit line for each class.
    std::vector<std::string> lines = {"GMM learn", kFitLine, kFitLine};
    // Levels run from the coarsest down to 0. Levels above 0 go through widths 5 to 0, level 0
    // through width 0 alone, so there are 6 * (levels - 1) + 1 cuts. Each cut adds seven lines:
    // two levels give 7 cuts and 3 + 7 * 7 = 52 lines.
    for (int level = levels - 1; level >= 0; --level) {
        for (int width = level == 0 ? 0 : 5; width >= 0; --width) {
            lines.push_back("segmenetaion, level:" + std::to_string(level) +
                            " sigma:" + std::to_string(width));
            for (const char* line :
                 {"graph cuts", "end", "distance transform", "GMM learn", kFitLine, kFitLine}) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// The two fit lines belong to runs with seeds of both classes; the seedless run shows just the
// four word lines.
const std::vector<std::string> kSingleScaleLines = {"set seed", "Fitting GMM", kFitLine,
                                                    kFitLine,   "graph cuts",  "end"};

// Matches whole lines, so "graph cuts" is counted once for each cut and a longer line containing
// those words is not.
int count_lines(const std::vector<std::string>& lines, const std::string& wanted) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), wanted));
}

// A local generator with a fixed seed gives the same picture on every run and draws nothing from
// OpenCV's shared one. The upper bound 256 is exclusive, so bytes cover 0 to 255.
cv::Mat noise_image(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(11);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Smooth colours: quick to fit when every pixel becomes a sample.
cv::Mat gradient_image(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The remainder keeps wide images within a byte: in the 300-column case, column 256
            // starts again at 0.
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256), 128);
        }
    }
    return image;
}

// The comparison yields 255 at each differing pixel, so a count of zero means that no pixel
// differs. countNonZero takes one channel only, which is why callers pass single-channel masks.
bool all_equal_to(const cv::Mat& mask, int value) { return cv::countNonZero(mask != value) == 0; }

TEST(SingleScale, WithoutSeedsEveryPixelIsForegroundAndNoFitIsShown) {
    const cv::Mat image = noise_image(30, 40);
    const cv::Mat none = cv::Mat::zeros(30, 40, CV_8UC1);
    cv::Mat mask;
    const std::string words = console_words([&](SegmentationObserver& progress) {
        mask = segment_single_scale(image, none, none, kLambda, progress);
    });
    EXPECT_EQ(words, "set seed\nFitting GMM\ngraph cuts\nend\n");
    EXPECT_EQ(mask.size(), image.size());
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_TRUE(all_equal_to(mask, 255));
}

TEST(SingleScale, StrokesOfBothClassesShowSixLinesAndStayUntouched) {
    const Scene scene = test_support::two_colour_object_on_texture();
    // A plain cv::Mat copy would share its pixels with the seeds and change along with them, so
    // the comparison after the run could never fail. clone() makes a separate copy.
    const cv::Mat fg_before = scene.fg_seeds.clone();
    const cv::Mat bg_before = scene.bg_seeds.clone();
    cv::Mat mask;
    const std::string words = console_words([&](SegmentationObserver& progress) {
        mask = segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds, kLambda, progress);
    });
    expect_lines(lines_of(words), kSingleScaleLines);
    EXPECT_TRUE(all_equal_to(scene.fg_seeds == fg_before, 255));
    EXPECT_TRUE(all_equal_to(scene.bg_seeds == bg_before, 255));
    // Seeds are hard constraints.
    EXPECT_TRUE(all_equal_to(mask | ~scene.fg_seeds, 255));
    // The OR above turns everything outside the foreground strokes to 255, so only mask pixels
    // under a stroke can fail it. The AND here clears everything outside the background strokes in
    // the same way.
    EXPECT_TRUE(all_equal_to(mask & scene.bg_seeds, 0));
}

TEST(CoarseToFine, CutsOncePerLevelAndWidthAndKeepsTheWeight) {
    // The cut counts follow 6 * (levels - 1) + 1, so 1, 7 and 13 stand for one, two and three
    // levels. The 60 x 300 case shows that a long side alone adds no level.
    const struct {
        int rows, cols, cuts;
    } cases[] = {{40, 50, 1}, {60, 300, 1}, {100, 80, 7}, {125, 130, 13}};
    for (const auto& c : cases) {
        const cv::Mat image = gradient_image(c.rows, c.cols);
        const cv::Mat none = cv::Mat::zeros(c.rows, c.cols, CV_8UC1);
        ScaleSpaceSegmenter segmenter;
        // Differs from the 0.002 passed to the call, so the check after the run tells a stored
        // argument from an old value left in place.
        segmenter.lambda = 5.0;
        cv::Mat mask;
        const std::vector<std::string> lines =
            lines_of(console_words([&](SegmentationObserver& progress) {
                mask = segmenter.segment_coarse_to_fine(image, none, none, 0.002, progress);
            }));
        EXPECT_EQ(count_lines(lines, "graph cuts"), c.cuts) << c.rows << "x" << c.cols;
        EXPECT_EQ(count_lines(lines, "distance transform"), c.cuts);
        EXPECT_EQ(segmenter.lambda, 0.002);
        // No seeds: the first cut has no terminal links, and its priors then bind everything.
        EXPECT_EQ(mask.size(), image.size());
        EXPECT_TRUE(all_equal_to(mask, 255)) << c.rows << "x" << c.cols;
    }
}

TEST(CoarseToFine, BackgroundSeedsOnlyGiveBackgroundEverywhere) {
    const cv::Mat image = noise_image(100, 80);
    const cv::Mat none = cv::Mat::zeros(100, 80, CV_8UC1);
    // Without clone() the line drawn next would also appear in `none`, which is passed as the
    // foreground seeds, and the run would have seeds of both classes.
    cv::Mat bg_seeds = none.clone();
    cv::line(bg_seeds, {5, 5}, {70, 40}, cv::Scalar(255), 2);
    ScaleSpaceSegmenter segmenter;
    const cv::Mat mask = segmenter.segment_coarse_to_fine(image, none, bg_seeds, kLambda);
    EXPECT_TRUE(all_equal_to(mask, 0));
}

TEST(CoarseToFine, ProgressWordsFollowTheLevelsAndWidths) {
    const Scene scene = test_support::object_on_flat_white();  // 160 x 120: two levels
    const cv::Mat fg_before = scene.fg_seeds.clone();
    ScaleSpaceSegmenter segmenter;
    const std::string words = console_words([&](SegmentationObserver& progress) {
        segmenter.segment_coarse_to_fine(scene.image, scene.fg_seeds, scene.bg_seeds, kLambda,
                                         progress);
    });
    expect_lines(lines_of(words), coarse_to_fine_lines(2));
    EXPECT_TRUE(all_equal_to(scene.fg_seeds == fg_before, 255));
}

TEST(SegmentationQuality, GeneratedScenesAreCutAlongTheirObjects) {
    const struct {
        const char* name;
        Scene scene;
    } cases[] = {{"two-colour object on texture", test_support::two_colour_object_on_texture()},
                 {"object on flat white", test_support::object_on_flat_white()}};
    for (const auto& c : cases) {
        // Reset once per scene, so the second scene does not depend on the draws of the first. The
        // single-scale run then goes on from the state that the coarse-to-fine run leaves, in the
        // same order as an `r` press; swapping the two calls could change both fits.
        reset_random_generator();
        ScaleSpaceSegmenter segmenter;
        const cv::Mat coarse_to_fine = segmenter.segment_coarse_to_fine(
            c.scene.image, c.scene.fg_seeds, c.scene.bg_seeds, kLambda);
        const cv::Mat single =
            segment_single_scale(c.scene.image, c.scene.fg_seeds, c.scene.bg_seeds, kLambda);
        const double coarse_iou = intersection_over_union(coarse_to_fine, c.scene.truth);
        const double single_iou = intersection_over_union(single, c.scene.truth);
        std::printf("%s: coarse-to-fine IoU %.4f, single-scale IoU %.4f\n", c.name, coarse_iou,
                    single_iou);
        EXPECT_GE(coarse_iou, 0.95) << c.name;
        EXPECT_GE(single_iou, 0.95) << c.name;
    }
}

// The one full-size run: the bundled photo, its strokes, one `r` press.
TEST(SegmentationQuality, BananaPressOfRMatchesTheGroundTruthAndShowsEveryStep) {
    const std::string folder = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
    cv::Mat image;
    // An empty string means success; otherwise the reader returns its message, which the failure
    // then prints.
    ASSERT_EQ(read_checked_source_image(folder + "banana.jpg", image), "");
    const cv::Mat truth = cv::imread(folder + "banana_gt.png", cv::IMREAD_GRAYSCALE);
    std::vector<Stroke> strokes;
    std::string error;
    ASSERT_TRUE(read_strokes_file(folder + "banana_strokes.txt", strokes, error)) << error;
    // The four levels expected further down hold for this image size, so another photo would need
    // other counts.
    ASSERT_EQ(image.size(), cv::Size(640, 480));
    ASSERT_EQ(truth.size(), image.size());
    AppState state;
    // The session has to start first, because it creates the clear seed masks that the replayed
    // strokes are drawn into.
    start_session(state, image);
    replay_strokes(state, strokes);
    const cv::Mat fg_before = state.fg_seeds.clone();
    const cv::Mat bg_before = state.bg_seeds.clone();

    reset_random_generator();
    const std::vector<std::string> lines = lines_of(console_words(
        [&](SegmentationObserver& progress) { run_segmentation_command(state, progress); }));

    // Four levels give 6 * 3 + 1 = 19 cuts and 3 + 19 * 7 = 136 lines. The six single-scale lines
    // follow, 142 in all, which also fixes the order of the two methods within one press.
    std::vector<std::string> expected = coarse_to_fine_lines(4);
    expected.insert(expected.end(), kSingleScaleLines.begin(), kSingleScaleLines.end());
    expect_lines(lines, expected);
    EXPECT_EQ(count_lines(lines, "graph cuts"), 20);  // 19 coarse-to-fine cuts and one more
    EXPECT_EQ(state.segmenter.lambda, kSegmentationLambda);
    EXPECT_TRUE(all_equal_to(state.fg_seeds == fg_before, 255));
    EXPECT_TRUE(all_equal_to(state.bg_seeds == bg_before, 255));

    ASSERT_EQ(state.result_blur_mask.size(), image.size());
    ASSERT_EQ(state.result_mask.size(), image.size());
    // The coarse-to-fine result is kept in result_blur_mask and the single-scale one in
    // result_mask. The sizes are asserted first because both are compared with the truth pixel by
    // pixel.
    const double coarse_iou = intersection_over_union(state.result_blur_mask, truth);
    const double single_iou = intersection_over_union(state.result_mask, truth);
    std::printf("banana: coarse-to-fine IoU %.4f, single-scale IoU %.4f\n", coarse_iou, single_iou);
    EXPECT_GE(coarse_iou, 0.95);
    EXPECT_GE(single_iou, 0.95);
}

}  // namespace
}  // namespace strokecut
