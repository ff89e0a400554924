/*
 * Runs both segmentations on the same image and seeds. The version rises once, after both masks
 * are stored, so an exception from either method leaves it unchanged.
 */
#include "app/segmentation_command.h"

#include "segmentation/single_scale.h"

namespace strokecut {

void run_segmentation_command(AppState& state, SegmentationObserver& observer) {
    state.result_blur_mask = state.segmenter.segment_coarse_to_fine(
        state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda, observer);
    state.result_mask = segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                             kSegmentationLambda, observer);
    ++state.results_version;
}

}  // namespace strokecut
