// The key `r`: both segmentations run, in order, on the state's image and seeds; the result
// windows then show the object undimmed and the background dimmed.
#include "app/segmentation_command.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "app/display.h"
#include "app/key_dispatch.h"
#include "color_model/random_draw.h"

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

}  // namespace
}  // namespace strokecut
