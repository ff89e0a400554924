// Distance-transform priors: linear in the distance to the other region, saturated from 15
// pixels on, summing to 1, with the mask read at the threshold 128.
#include "segmentation/distance_prior.h"

#include <gtest/gtest.h>

namespace strokecut {
namespace {

struct Priors {
    cv::Mat fg;
    cv::Mat bg;
};

Priors priors_of(const cv::Mat& mask) {
    Priors priors{cv::Mat(mask.size(), CV_64FC1, cv::Scalar(-7.0)),
                  cv::Mat(mask.size(), CV_64FC1, cv::Scalar(-7.0))};
    const uchar* fg_buffer = priors.fg.data;
    const uchar* bg_buffer = priors.bg.data;
    compute_distance_prior(mask, priors.fg, priors.bg);
    EXPECT_EQ(priors.fg.data, fg_buffer);
    EXPECT_EQ(priors.bg.data, bg_buffer);
    EXPECT_EQ(priors.fg.type(), CV_64FC1);
    return priors;
}

// Columns 0..19 outside (value `outside`), 20..49 inside (value `inside`).
cv::Mat vertical_edge(uchar outside, uchar inside) {
    cv::Mat mask(5, 50, CV_8UC1, cv::Scalar(outside));
    mask.colRange(20, 50).setTo(cv::Scalar(inside));
    return mask;
}

TEST(DistancePrior, RisesLinearlyFromTheEdgeAndSaturatesAtFifteen) {
    const Priors priors = priors_of(vertical_edge(0, 255));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 50; ++c) {
            EXPECT_EQ(priors.fg.at<double>(r, c) + priors.bg.at<double>(r, c), 1.0) << r << c;
        }
    }
    const int row = 2;
    // Inside, n pixels from the edge (n = 1 next to it); outside mirrors it.
    for (int n = 1; n <= 30; ++n) {
        const double inside_fg = priors.fg.at<double>(row, 19 + n);
        EXPECT_GT(inside_fg, 0.5) << n;
        if (n <= 20) {
            EXPECT_DOUBLE_EQ(priors.bg.at<double>(row, 20 - n), inside_fg) << n;
            EXPECT_DOUBLE_EQ(priors.fg.at<double>(row, 20 - n), 1.0 - inside_fg) << n;
        }
        if (n > 1) {
            EXPECT_GE(inside_fg, priors.fg.at<double>(row, 18 + n)) << n;
        }
    }
    // The first step is the transform's unit distance over 30, below one over 30 plus 0.5.
    const double first = priors.fg.at<double>(row, 20);
    EXPECT_GT(first, 0.5 + 0.9 / 30);
    EXPECT_LE(first, 0.5 + 1.0 / 30);
    // Strictly linear until saturation: equal steps.
    for (int c = 21; c < 30; ++c) {
        EXPECT_NEAR(priors.fg.at<double>(row, c) - priors.fg.at<double>(row, c - 1), first - 0.5,
                    1e-6)
            << c;
    }
    // Saturated exactly, from a distance of 15 on.
    EXPECT_LT(priors.fg.at<double>(row, 19 + 15), 1.0);
    for (int c = 19 + 17; c < 50; ++c) EXPECT_EQ(priors.fg.at<double>(row, c), 1.0) << c;
    for (int c = 0; c <= 20 - 17; ++c) EXPECT_EQ(priors.fg.at<double>(row, c), 0.0) << c;
}

TEST(DistancePrior, MaskIsReadAtTheThreshold128) {
    const Priors reference = priors_of(vertical_edge(0, 255));
    for (const auto& [outside, inside] :
         {std::pair<uchar, uchar>{1, 128}, {127, 254}, {100, 200}}) {
        const Priors priors = priors_of(vertical_edge(outside, inside));
        EXPECT_EQ(cv::norm(priors.fg, reference.fg, cv::NORM_INF), 0.0) << int{outside};
        EXPECT_EQ(cv::norm(priors.bg, reference.bg, cv::NORM_INF), 0.0) << int{outside};
    }
}

TEST(DistancePrior, SingleRegionMasksBindEveryPixel) {
    const struct {
        uchar value;
        double fg, bg;
    } cases[] = {{255, 1.0, 0.0}, {128, 1.0, 0.0}, {0, 0.0, 1.0}, {127, 0.0, 1.0}};
    for (const auto& c : cases) {
        const Priors priors = priors_of(cv::Mat(7, 9, CV_8UC1, cv::Scalar(c.value)));
        for (int k = 0; k < 63; ++k) {
            EXPECT_EQ(priors.fg.at<double>(k), c.fg) << int{c.value};
            EXPECT_EQ(priors.bg.at<double>(k), c.bg) << int{c.value};
        }
    }
}

TEST(DistancePrior, OwnSidePriorIsAboveHalfEverywhere) {
    cv::Mat mask(40, 40, CV_8UC1, cv::Scalar(0));
    mask.at<uchar>(20, 20) = 255;  // a one-pixel object
    mask.at<uchar>(0, 39) = 255;
    const Priors priors = priors_of(mask);
    for (int k = 0; k < 1600; ++k) {
        const bool inside = mask.at<uchar>(k) >= 128;
        EXPECT_GT(inside ? priors.fg.at<double>(k) : priors.bg.at<double>(k), 0.5) << k;
    }
}

}  // namespace
}  // namespace strokecut
