// Composition of the three window views.
//
// "src" shows the source with foreground seeds in pure blue and background seeds in pure red
// (red wins where both are set); "result" and "result_blur" show the source with every pixel
// whose result mask is 0 dimmed to a tenth (each channel divided by 10, remainder dropped).
// Seeds are tested for exactly 255, results for exactly 0. The state is not changed.
// take_view_refresh tells, from the state's change counters, which views changed since the last
// ones shown, so that an idle window costs nothing.
#pragma once

#include <cstdint>

#include "strokecut/app_state.h"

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

// The views one at a time, each exactly as compose_views gives it: "src", and a result view of
// the source with `mask` (result_mask or result_blur_mask).
cv::Mat compose_source_view(const AppState& state);
cv::Mat compose_result_view(const AppState& state, const cv::Mat& mask);

// The cut-out the batch tool and the editor write: `source` (CV_8UC3) as BGRA with alpha 255
// where `mask` is 128 or more and 0 elsewhere.
cv::Mat compose_cutout(const cv::Mat& source, const cv::Mat& mask);

// The state's change counters as of the last views shown; `shown` false before the first.
struct ShownVersions {
    bool shown = false;
    std::uint64_t seeds_version = 0;
    std::uint64_t results_version = 0;
};

struct ViewRefresh {
    bool source = false;   // "src" needs composing and showing again
    bool results = false;  // "result" and "result_blur" do
};

// Which views changed since `last`, which is then brought up to date. Everything is due on the
// first call.
ViewRefresh take_view_refresh(const AppState& state, ShownVersions& last);

}  // namespace strokecut
