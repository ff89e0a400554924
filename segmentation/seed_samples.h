// Colour samples for the two colour models, as both segmentation methods collect them.
//
// A colour sample is a pixel's blue, green and red bytes as doubles (0..255). Full-size seed
// masks count a byte of 128 or more as set; a pixel set in both masks feeds both models.
#pragma once

#include <opencv2/core.hpp>

#include "color_model/gmm.h"

namespace strokecut {

// One row-major pass over `image` (CV_8UC3): seed pixels go to their models.
void add_seed_samples(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                      GMM& fg_model, GMM& bg_model);

// One row-major pass over `image`: every pixel (or every stride-th pixel of every stride-th
// row) goes to fg_model where `labels` is 128 or more, to bg_model elsewhere.
void add_labelled_samples(const cv::Mat& image, const cv::Mat& labels, GMM& fg_model, GMM& bg_model,
                          int stride = 1);

}  // namespace strokecut
