// The key `r`: both segmentations run, in order, on the state's image and seeds; the result
// windows then show the object undimmed and the background dimmed.
#include "strokecut/segmentation_command.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "app/key_dispatch.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "strokecut/console_progress.h"
#include "strokecut/display.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// 100 x 80, a dark red square on white, one stroke of each class painted into the masks.
AppState painted_scene() {
    cv::Mat image(80, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Rect object(30, 20, 40, 40);
    image(object).setTo(cv::Scalar(30, 20, 150));
    AppState state;
    start_session(state, image);
    cv::line(state.fg_seeds, {38, 40}, {62, 40}, cv::Scalar(255), 3);
    cv::line(state.bg_seeds, {5, 5}, {95, 5}, cv::Scalar(255), 3);
    return state;
}

TEST(SegmentationCommand, KeyRShowsTheObjectAndDimsTheBackgroundInBothResults) {
    AppState state = painted_scene();
    const cv::Mat fg_before = state.fg_seeds.clone();
    const cv::Mat bg_before = state.bg_seeds.clone();
    reset_random_generator();
    std::ostringstream key_output;
    EXPECT_EQ(handle_key(state, kKeyRun, key_output), KeyOutcome::redraw);
    const std::string output = key_output.str();
    EXPECT_EQ(output.rfind("GMM learn\n", 0), 0u) << output;
    ASSERT_GE(output.size(), 4u);
    EXPECT_EQ(output.substr(output.size() - 4), "end\n");
    // The single-scale lines come last.
    EXPECT_NE(output.find("set seed\nFitting GMM\n"), std::string::npos);
    EXPECT_GT(output.find("set seed"), output.rfind("segmenetaion, level:0 sigma:0"));

    EXPECT_EQ(state.segmenter.lambda, kSegmentationLambda);
    EXPECT_EQ(cv::countNonZero(state.fg_seeds != fg_before), 0);
    EXPECT_EQ(cv::countNonZero(state.bg_seeds != bg_before), 0);

    const WindowViews views = compose_views(state);
    for (const cv::Mat* view : {&views.result, &views.result_blur}) {
        EXPECT_EQ(view->at<cv::Vec3b>(40, 50), cv::Vec3b(30, 20, 150));  // inside, as it is
        EXPECT_EQ(view->at<cv::Vec3b>(21, 31), cv::Vec3b(30, 20, 150));
        EXPECT_EQ(view->at<cv::Vec3b>(70, 90), cv::Vec3b(25, 25, 25));  // outside, dimmed
        EXPECT_EQ(view->at<cv::Vec3b>(40, 20), cv::Vec3b(25, 25, 25));
    }
    cv::Mat truth(80, 100, CV_8UC1, cv::Scalar(0));
    truth(cv::Rect(30, 20, 40, 40)).setTo(cv::Scalar(255));
    EXPECT_EQ(cv::countNonZero(state.result_mask != truth), 0);
    EXPECT_EQ(cv::countNonZero(state.result_blur_mask != truth), 0);
}

TEST(SegmentationCommand, EveryPressRecomputesBothMasks) {
    AppState state = painted_scene();
    state.result_mask.setTo(cv::Scalar(7));
    state.result_blur_mask.setTo(cv::Scalar(7));
    std::ostringstream words;
    handle_key(state, kKeyRun, words);
    for (const cv::Mat* mask : {&state.result_mask, &state.result_blur_mask}) {
        EXPECT_EQ(mask->size(), state.source_image.size());
        EXPECT_EQ(cv::countNonZero(*mask == 7), 0);
        EXPECT_EQ(cv::countNonZero((*mask != 0) & (*mask != 255)), 0);
    }
}

// What two presses in a row give: both masks and every word of each, and the random sequence's
// next draw afterwards.
struct TwoPresses {
    cv::Mat masks[4];
    std::string words[2];
    std::uint32_t next_draw = 0;
};

TwoPresses press_twice(const test_support::Scene& scene, int threads) {
    set_thread_count(threads);
    reset_random_generator();
    AppState state;
    start_session(state, scene.image);
    state.fg_seeds = scene.fg_seeds.clone();
    state.bg_seeds = scene.bg_seeds.clone();
    TwoPresses presses;
    for (int press = 0; press < 2; ++press) {
        std::ostringstream words;
        ConsoleProgress progress(words);
        run_segmentation_command(state, progress);
        presses.words[press] = words.str();
        presses.masks[2 * press] = state.result_blur_mask.clone();
        presses.masks[2 * press + 1] = state.result_mask.clone();
    }
    presses.next_draw = draw_random_number();
    set_thread_count(0);
    return presses;
}

// With more than one thread the single-scale method runs beside the coarse-to-fine one; on one
// thread they run one after the other. Both give the same masks, the same words in the same
// order, and leave the random sequence in the same place, press after press.
TEST(SegmentationCommand, SideBySideMethodsGiveWhatTheyGiveInSequence) {
    for (const test_support::Scene& scene :
         {test_support::red_disc_scene(), test_support::two_colour_object_on_texture()}) {
        const TwoPresses sequential = press_twice(scene, 1);
        for (const int threads : {2, 5}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const TwoPresses side_by_side = press_twice(scene, threads);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(cv::countNonZero(side_by_side.masks[i] != sequential.masks[i]), 0) << i;
            }
            EXPECT_EQ(side_by_side.words[0], sequential.words[0]);
            EXPECT_EQ(side_by_side.words[1], sequential.words[1]);
            EXPECT_EQ(side_by_side.next_draw, sequential.next_draw);
        }
    }
}

// An observer that throws in the middle of the coarse-to-fine method ends the press with its
// exception once the single-scale method beside it has stopped too.
TEST(SegmentationCommand, AnObserverThatThrowsEndsThePress) {
    struct StopAtThirdCut : SegmentationObserver {
        int cuts = 0;
        void cut_started() override {
            if (++cuts == 3) throw std::runtime_error("stopped");
        }
    };
    set_thread_count(4);
    AppState state = painted_scene();
    StopAtThirdCut observer;
    EXPECT_THROW(run_segmentation_command(state, observer), std::runtime_error);
    EXPECT_EQ(observer.cuts, 3);
    set_thread_count(0);
}

}  // namespace
}  // namespace strokecut
