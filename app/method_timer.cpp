#include "app/method_timer.h"

namespace strokecut {

MethodTimer::MethodTimer(SegmentationObserver& forward)
    : forward_(forward), method_start_(Clock::now()) {}

std::optional<PressTimes> MethodTimer::press_times() const {
    if (!coarse_to_fine_ || !single_scale_) return std::nullopt;
    return PressTimes{*coarse_to_fine_, *single_scale_};
}

void MethodTimer::result_ready(Method method, const cv::Mat& mask) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - method_start_).count();
    (method == Method::coarse_to_fine ? coarse_to_fine_ : single_scale_) = seconds;
    method_start_ = now;
    forward_.result_ready(method, mask);
}

}  // namespace strokecut
