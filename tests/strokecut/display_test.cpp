/*
 * Checks how compose_views turns an AppState into the three window pictures. Each test starts a
 * session on a tiny image, sets single mask pixels by hand and compares the views with the source
 * pixels. The seed masks affect src, and each result view depends on its own result mask.
 */
#include "strokecut/display.h"

#include <gtest/gtest.h>

namespace strokecut {
namespace {

AppState state_with(const cv::Mat& image) {
    AppState state;
    start_session(state, image);
    return state;
}

cv::Mat gradient_image() {
    cv::Mat image(4, 5, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            // At x = 4 and y = 3 the channels reach 249, 155 and 164, so nothing wraps in a byte
            // and each pixel differs from its neighbours.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(60 * x + 9, 50 * y + 5, 255 - 13 * (x + y));
        }
    }
    return image;
}

TEST(Display, BeforeAnyResultBothResultViewsAreTheImageDimmedToATenth) {
    const cv::Mat image = gradient_image();
    const cv::Mat original = image.clone();
    const WindowViews views = compose_views(state_with(image));
    EXPECT_EQ(cv::norm(views.src, image, cv::NORM_INF), 0) << "no seeds: src is the image";
    for (const cv::Mat* view : {&views.result, &views.result_blur}) {
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                const cv::Vec3b in = image.at<cv::Vec3b>(y, x), out = view->at<cv::Vec3b>(y, x);
                // Integer division rounds down: 249 becomes 24, and values below 10 become 0.
                for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], in[c] / 10);
            }
        }
    }
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0) << "the source is never drawn on";
}

TEST(Display, DarkPixelsDimToBlack) {
    const cv::Mat image(2, 2, CV_8UC3, cv::Scalar(9, 0, 5));
    const WindowViews views = compose_views(state_with(image));
    // countNonZero takes one channel only, so the 2 x 2 colour view is read as 2 x 6 single
    // values.
    EXPECT_EQ(cv::countNonZero(views.result.reshape(1)), 0);
}

TEST(Display, SeedsAreDrawnOnlyWhereExactly255AndRedWins) {
    // One pixel per case: foreground, background, both, and a foreground value of 254, which must
    // not be drawn. In OpenCV's BGR order, (255, 0, 0) is blue and (0, 0, 255) is red.
    AppState state = state_with(cv::Mat(1, 4, CV_8UC3, cv::Scalar(100, 110, 120)));
    state.fg_seeds.at<uchar>(0, 0) = 255;
    state.bg_seeds.at<uchar>(0, 1) = 255;
    state.fg_seeds.at<uchar>(0, 2) = 255;
    state.bg_seeds.at<uchar>(0, 2) = 255;
    state.fg_seeds.at<uchar>(0, 3) = 254;
    const cv::Mat src = compose_views(state).src;
    EXPECT_EQ(src.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(src.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(src.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(src.at<cv::Vec3b>(0, 3), cv::Vec3b(100, 110, 120));
}

TEST(Display, EachResultViewFollowsItsOwnMaskAndOnlyZeroDims) {
    const cv::Mat image = gradient_image();
    AppState state = state_with(image);
    state.result_mask.setTo(255);
    state.result_blur_mask.at<uchar>(1, 2) = 255;
    // A mask value of 1 is enough to keep a pixel at full brightness, unlike seeds, which need
    // exactly 255.
    state.result_blur_mask.at<uchar>(2, 3) = 1;
    const WindowViews views = compose_views(state);
    EXPECT_EQ(cv::norm(views.result, image, cv::NORM_INF), 0) << "all-255 result: unchanged";
    EXPECT_EQ(views.result_blur.at<cv::Vec3b>(1, 2), image.at<cv::Vec3b>(1, 2));
    EXPECT_EQ(views.result_blur.at<cv::Vec3b>(2, 3), image.at<cv::Vec3b>(2, 3));
    const cv::Vec3b corner = image.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(views.result_blur.at<cv::Vec3b>(0, 0),
              cv::Vec3b(corner[0] / 10, corner[1] / 10, corner[2] / 10));
}

}  // namespace
}  // namespace strokecut
