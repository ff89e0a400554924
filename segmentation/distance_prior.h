// Distance-transform prior: turns a labelled mask into the two class priors of the next cut.
//
// A pixel is inside when its mask byte is 128 or more. With t its distance (3 x 3 approximation
// of the Euclidean distance) to the other region, the own side's prior is 0.5 + min(t / 30, 0.5)
// and the other side's 0.5 - min(t / 30, 0.5): the label is kept outright from a distance of 15
// pixels on. fg_prior and bg_prior (CV_64FC1, the mask's size, allocated by the caller) are
// written in place and always sum to 1.
#pragma once

#include <opencv2/core.hpp>

namespace strokecut {

inline constexpr double kPriorSaturationDistance = 15.0;

void compute_distance_prior(const cv::Mat& mask, cv::Mat& fg_prior, cv::Mat& bg_prior);

}  // namespace strokecut
