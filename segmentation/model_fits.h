// Fitting the two colour models of a segmentation, as both methods do it: the foreground model
// first, then the background model (they draw on one random sequence, so the order matters).
// Both fits run together (learn_jointly, stopping at `tolerance`), timed as one Stage::fits; then
// each model with samples reports fit_finished, the foreground model first.
#pragma once

#include <opencv2/core.hpp>

#include "color_model/gmm.h"
#include "segmentation/progress.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer,
                double tolerance = FitConvergence::kFitTolerance);

// The start of the single-scale method (and of the refined one): both models reset, filled with
// the colours under the seeds (seed_samples_started, the samples timed) and fitted
// (fits_started, fit_models).
void fit_seed_models(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                     GMM& fg_model, GMM& bg_model, SegmentationObserver& observer);

}  // namespace strokecut
