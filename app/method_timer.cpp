/*
 * Records the seconds each method reports before forwarding the event; a later report for the same
 * method replaces the earlier one.
 */
#include "app/method_timer.h"

namespace strokecut {

std::optional<PressTimes> MethodTimer::press_times() const {
    if (!coarse_to_fine_ || !single_scale_) return std::nullopt;
    return PressTimes{*coarse_to_fine_, *single_scale_};
}

void MethodTimer::method_timed(Method method, double seconds) {
    if (method == Method::coarse_to_fine) coarse_to_fine_ = seconds;
    if (method == Method::single_scale) single_scale_ = seconds;
    forward_.method_timed(method, seconds);
}

}  // namespace strokecut
