/*
 * Maps methods and stages to fixed display names and supplies a shared observer that does nothing.
 */
#include "segmentation/progress.h"

namespace strokecut {

const char* method_name(Method method) {
    switch (method) {
        case Method::single_scale:
            return "single-scale";
        case Method::coarse_to_fine:
            return "coarse-to-fine";
        case Method::refined:
            return "refined";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new enumerator lacks its name.
    return "";
}

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::pyramids:
            return "pyramids";
        case Stage::samples:
            return "samples";
        case Stage::fits:
            return "fits";
        case Stage::graph_building:
            return "graph building";
        case Stage::max_flow:
            return "max-flow";
        case Stage::mask_readout:
            return "mask readout";
        case Stage::priors:
            return "priors";
    }
    return "";
}

SegmentationObserver& SegmentationObserver::none() {
    // Built on the first call and shared by every caller; it has no data members, so nothing
    // carries over between segmentations.
    static SegmentationObserver ignoring;
    return ignoring;
}

}  // namespace strokecut
