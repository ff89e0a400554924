/*
 * Pins how a session begins: the path chosen from the arguments, the masks made for an image, and
 * what reading image files gives. The cases share no state, but one writes to the temporary
 * directory and the last needs the sample files in the source tree.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

namespace strokecut {
namespace {

TEST(AppState, ExactlyOneArgumentIsThePath) {
    // The program name counts as an argument, so a count of 2 means one path was given.
    const char* none[] = {"strokecut"};
    const char* one[] = {"strokecut", "photo.png"};
    const char* two[] = {"strokecut", "a.png", "b.png"};
    EXPECT_EQ(choose_image_path(1, none), "./INPUT_IMAGE/banana.jpg");
    EXPECT_EQ(choose_image_path(2, one), "photo.png");
    EXPECT_EQ(choose_image_path(3, two), "./INPUT_IMAGE/banana.jpg");
}

TEST(AppState, StartSessionMakesFourClearMasksOfTheImageSize) {
    AppState state;
    // cv::Mat takes rows first and cv::Size takes width first; unequal sides would expose a swap.
    start_session(state, cv::Mat(7, 11, CV_8UC3, cv::Scalar::all(3)));
    for (const cv::Mat* mask :
         {&state.fg_seeds, &state.bg_seeds, &state.result_mask, &state.result_blur_mask}) {
        EXPECT_EQ(mask->size(), cv::Size(11, 7));
        EXPECT_EQ(mask->type(), CV_8UC1);
        EXPECT_TRUE(mask->isContinuous());
        EXPECT_EQ(cv::countNonZero(*mask), 0);
    }
    // Copies of a cv::Mat share pixels, so without separate buffers a stroke of one class would
    // also mark the other.
    EXPECT_NE(state.fg_seeds.data, state.bg_seeds.data);
}

TEST(AppState, ImagesAreReadAsThreeChannelsAndUnreadableOnesAsEmpty) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "strokecut-grey-test.png").string();
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(4, 6, CV_8UC1, cv::Scalar(77))));
    const cv::Mat image = read_source_image(path);
    // Removed before the checks, so a failed one leaves no file behind and the last check gets a
    // missing path.
    std::filesystem::remove(path);
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.size(), cv::Size(6, 4));
    EXPECT_EQ(image.at<cv::Vec3b>(2, 3), cv::Vec3b(77, 77, 77));
    EXPECT_TRUE(read_source_image(path).empty());
}

TEST(AppState, BundledSampleIsAColourSceneWithMaskAndStrokes) {
    const std::string dir = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
    const cv::Mat image = read_source_image(dir + "banana.jpg");
    EXPECT_EQ(image.size(), cv::Size(640, 480));
    const cv::Mat truth = cv::imread(dir + "banana_gt.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(truth.size(), cv::Size(640, 480));
    ASSERT_EQ(truth.type(), CV_8UC1);
    // Together the two counts must cover all 307200 pixels, so no value between 0 and 255 occurs.
    EXPECT_EQ(cv::countNonZero(truth == 0) + cv::countNonZero(truth == 255), 640 * 480);
    EXPECT_GT(cv::countNonZero(truth), 10000);
    EXPECT_TRUE(std::filesystem::exists(dir + "banana_strokes.txt"));
}

}  // namespace
}  // namespace strokecut
