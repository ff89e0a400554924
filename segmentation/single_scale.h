// Single-scale segmentation: one graph cut over the whole image.
//
// Fits a fresh foreground and background colour model to the colours under the seeds (bytes of
// 128 or more), then cuts the image once with the labelling energy, no priors, the seeds as hard
// constraints. Reports seed_samples_started, fits_started, fit_finished (per model with
// samples), cut_started, cut_solved and result_ready to the observer (progress.h). Returns a new
// CV_8UC1 mask of the image's size, 255 = foreground. The seed masks are CV_8UC1 of the image's
// size and are not changed.
#pragma once

#include <opencv2/core.hpp>

#include "segmentation/progress.h"

namespace strokecut {

cv::Mat segment_single_scale(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                             double lambda,
                             SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
