/*
 * Checks what a session starts from: the image path picked from the command line, the clear masks
 * made for an image, and the bundled sample itself. The sample test reads files under
 * STROKECUT_SOURCE_DIR, while the other two need no files.
 */
#include "strokecut/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "strokecut/image_file.h"

namespace strokecut {
namespace {

TEST(AppState, ExactlyOneArgumentIsThePath) {
    const char* none[] = {"strokecut"};
    const char* one[] = {"strokecut", "photo.png"};
    const char* two[] = {"strokecut", "a.png", "b.png"};
    EXPECT_EQ(choose_image_path(1, none), "./INPUT_IMAGE/banana.jpg");
    EXPECT_EQ(choose_image_path(2, one), "photo.png");
    EXPECT_EQ(choose_image_path(3, two), "./INPUT_IMAGE/banana.jpg");
}

TEST(AppState, StartSessionMakesFourClearMasksOfTheImageSize) {
    AppState state;
    // cv::Mat takes rows first and cv::Size takes width first, so 7 rows by 11 columns is Size(11,
    // 7) below.
    start_session(state, cv::Mat(7, 11, CV_8UC3, cv::Scalar::all(3)));
    for (const cv::Mat* mask :
         {&state.fg_seeds, &state.bg_seeds, &state.result_mask, &state.result_blur_mask}) {
        EXPECT_EQ(mask->size(), cv::Size(11, 7));
        EXPECT_EQ(mask->type(), CV_8UC1);
        EXPECT_TRUE(mask->isContinuous());
        EXPECT_EQ(cv::countNonZero(*mask), 0);
    }
    // With a shared buffer, a stroke of one class would also mark the other.
    EXPECT_NE(state.fg_seeds.data, state.bg_seeds.data);
}

TEST(AppState, BundledSampleIsAColourSceneWithMaskAndStrokes) {
    const std::string dir = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
    cv::Mat image;
    ASSERT_EQ(read_checked_source_image(dir + "banana.jpg", image), "");
    EXPECT_EQ(image.size(), cv::Size(640, 480));
    const cv::Mat truth = cv::imread(dir + "banana_gt.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(truth.size(), cv::Size(640, 480));
    ASSERT_EQ(truth.type(), CV_8UC1);
    // The two counts add up to 307200 only if no pixel has a value between 0 and 255.
    EXPECT_EQ(cv::countNonZero(truth == 0) + cv::countNonZero(truth == 255), 640 * 480);
    EXPECT_GT(cv::countNonZero(truth), 10000);
    EXPECT_TRUE(std::filesystem::exists(dir + "banana_strokes.txt"));
}

}  // namespace
}  // namespace strokecut
