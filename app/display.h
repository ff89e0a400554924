// Composition of the three window views.
//
// "src" shows the source with foreground seeds in pure blue and background seeds in pure red
// (red wins where both are set); "result" and "result_blur" show the source with every pixel
// whose result mask is 0 dimmed to a tenth (each channel divided by 10, remainder dropped).
// Seeds are tested for exactly 255, results for exactly 0. The state is not changed.
#pragma once

#include "app/app_state.h"

namespace strokecut {

inline constexpr const char* kSourceWindow = "src";
inline constexpr const char* kResultWindow = "result";
inline constexpr const char* kResultBlurWindow = "result_blur";

struct WindowViews {
    cv::Mat src;          // for window "src"
    cv::Mat result;       // for window "result" (single-scale)
    cv::Mat result_blur;  // for window "result_blur" (coarse-to-fine)
};

WindowViews compose_views(const AppState& state);

}  // namespace strokecut
