// Fitting the two colour models of a segmentation, as both methods do it: the foreground model
// first, then the background model (they draw on one random sequence, so the order matters).
// Both fits run together (learn_jointly), timed as one Stage::fits; then each model with
// samples reports fit_finished, the foreground model first.
#pragma once

#include "color_model/gmm.h"
#include "segmentation/progress.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer);

}  // namespace strokecut
