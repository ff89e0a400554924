// Runs a piece of a segmentation's work and reports its duration to the observer as one
// stretch of a stage (see progress.h); MethodClock times a method's whole call.
#pragma once

#include <chrono>
#include <type_traits>
#include <utility>

#include "segmentation/progress.h"

namespace strokecut {

// Calls work() and then observer.stage_timed(stage, seconds); returns what work() returns.
// When work() throws, nothing is reported.
template <class Work>
decltype(auto) timed_stage(SegmentationObserver& observer, Stage stage, Work&& work) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto report = [&] {
        observer.stage_timed(stage, std::chrono::duration<double>(Clock::now() - start).count());
    };
    if constexpr (std::is_void_v<decltype(work())>) {
        std::forward<Work>(work)();
        report();
    } else {
        decltype(auto) result = std::forward<Work>(work)();
        report();
        return result;
    }
}

// Seconds since construction, for method_timed.
class MethodClock {
  public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace strokecut
