/*
 * Compares change counters for inequality, then overwrites the caller's record of them.
 */
#include "app/view_refresh.h"

namespace strokecut {

ViewRefresh take_view_refresh(const AppState& state, ShownVersions& last) {
    ViewRefresh refresh;
    refresh.source = !last.shown || last.seeds_version != state.seeds_version;
    refresh.results = !last.shown || last.results_version != state.results_version;
    // Must follow both comparisons, which read the old `shown` and counters.
    last = {true, state.seeds_version, state.results_version};
    return refresh;
}

}  // namespace strokecut
