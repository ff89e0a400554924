// The simulated user's click rule: the first click at the object's deepest point, then each click
// at the deepest point of the larger error (the photo's edge counting as non-error), of the
// error's class; the unknown band is never an error; a click paints a disk of its class and
// clears the other.
#include "robot_user.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace strokecut::bench {
namespace {

// 40 x 60: the object is the 21 x 21 square at x 20 .. 40, y 5 .. 25, with an unknown band of
// one pixel around it.
cv::Mat ground_truth() {
    cv::Mat truth(40, 60, CV_8UC1, cv::Scalar(0));
    truth(cv::Rect(19, 4, 23, 23)).setTo(128);
    truth(cv::Rect(20, 5, 21, 21)).setTo(255);
    return truth;
}

TEST(RobotUser, ClicksTheDeepestPointOfTheLargerError) {
    const cv::Mat truth = ground_truth();
    EXPECT_EQ(next_click(truth, {}, 0).at, cv::Point(30, 15)) << "the object's centre";
    EXPECT_TRUE(next_click(truth, {}, 0).foreground);

    struct Case {
        const char* name;
        cv::Rect missed, spilled;  // set to the wrong class in a result that is otherwise right
        cv::Point at;
        bool foreground;
    };
    for (const Case& c : {
             Case{"missed is larger", {25, 10, 9, 9}, {2, 30, 5, 5}, {29, 14}, true},
             // The spilled block touches the photo's left edge: measured from the edge too.
             Case{"spilled at the edge is larger", {28, 14, 3, 3}, {0, 28, 9, 9}, {4, 32}, false},
             Case{"nothing wrong", {}, {}, {-1, -1}, true},
         }) {
        SCOPED_TRACE(c.name);
        cv::Mat result = (truth == 255) | (truth == 128);  // the band counts as either
        result(c.missed).setTo(0);
        result(c.spilled).setTo(255);
        const Click click = next_click(truth, result, 2);
        EXPECT_EQ(click.at, c.at);
        if (c.at.x >= 0) {
            EXPECT_EQ(click.foreground, c.foreground);
        }
    }
}

TEST(RobotUser, AClickPaintsADiskOfItsClassAndClearsTheOther) {
    cv::Mat fg(40, 60, CV_8UC1, cv::Scalar(0)), bg(40, 60, CV_8UC1, cv::Scalar(255));
    paint_click({{30, 20}, true}, fg, bg);
    cv::Mat disk(40, 60, CV_8UC1, cv::Scalar(0));
    cv::circle(disk, {30, 20}, kClickRadius, cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(cv::countNonZero(fg != disk), 0);
    EXPECT_EQ(cv::countNonZero(bg & disk), 0);
    EXPECT_EQ(cv::countNonZero(bg), 40 * 60 - cv::countNonZero(disk));
}

}  // namespace
}  // namespace strokecut::bench
