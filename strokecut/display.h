// Composition of the three window views.
//
// "src" shows the source with foreground seeds in pure blue and background seeds in pure red
// (red wins where both are set); "result" and "result_blur" show the source with every pixel
// whose result mask is 0 dimmed to a tenth (each channel divided by 10, remainder dropped).
// Seeds are tested for exactly 255, results for exactly 0. The state is not changed. The GUI
// shows them in its windows; the batch tool and the editor write them as images.
#pragma once

#include "strokecut/app_state.h"

namespace strokecut {

struct WindowViews {
    cv::Mat src;          // for window "src"
    cv::Mat result;       // for window "result" (single-scale)
    cv::Mat result_blur;  // for window "result_blur" (coarse-to-fine)
};

WindowViews compose_views(const AppState& state);

// The views one at a time, each exactly as compose_views gives it: "src", and a result view of
// the source with `mask` (result_mask or result_blur_mask).
cv::Mat compose_source_view(const AppState& state);
cv::Mat compose_result_view(const AppState& state, const cv::Mat& mask);

// The cut-out the batch tool and the editor write: `source` (CV_8UC3) as BGRA with alpha 255
// where `mask` is 128 or more and 0 elsewhere.
cv::Mat compose_cutout(const cv::Mat& source, const cv::Mat& mask);

}  // namespace strokecut
