// Fitting the two colour models of a segmentation, as both methods do it: the foreground model
// first, then the background model (they draw on one random sequence, so the order matters).
// Each fit is timed as Stage::fits, and each model with samples reports fit_finished.
#pragma once

#include "color_model/gmm.h"
#include "segmentation/progress.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer);

}  // namespace strokecut
