// The segmentation command of the key `r`.
//
// Segments the source image twice with the weight kSegmentationLambda: first coarse-to-fine on
// the state's segmenter (its mask replaces result_blur_mask), then single-scale (its mask
// replaces result_mask); the next redraw picks both up. The seed masks are read, never
// changed, so strokes accumulate over the run. The order is fixed: both methods draw on the
// same random sequence of the colour model. Both report their progress to `observer`.
#pragma once

#include "app/app_state.h"
#include "segmentation/progress.h"

namespace strokecut {

inline constexpr double kSegmentationLambda = 0.001;

void run_segmentation_command(AppState& state,
                              SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
