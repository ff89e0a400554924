// The GUI's windows and which of their views are due: take_view_refresh tells, from the state's
// change counters, which views changed since the last ones shown, so that an idle window costs
// nothing.
#pragma once

#include <cstdint>

#include "strokecut/app_state.h"

namespace strokecut {

inline constexpr const char* kSourceWindow = "src";
inline constexpr const char* kResultWindow = "result";
inline constexpr const char* kResultBlurWindow = "result_blur";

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
