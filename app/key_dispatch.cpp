/*
 * Turns one key code into a change of the state and tells the caller whether to go on. During a
 * run, events pass from the segmentation through the timer to the console words, and the times are
 * read back once the run returns.
 */
#include "app/key_dispatch.h"

#include "app/method_timer.h"
#include "app/painting_hint.h"
#include "strokecut/console_progress.h"
#include "strokecut/seed_check.h"
#include "strokecut/seed_painting.h"
#include "strokecut/segmentation_command.h"

namespace strokecut {

KeyOutcome handle_key(AppState& state, int key, std::ostream& out, std::ostream& err) {
    if (key == kKeyQuit) return KeyOutcome::quit;
    if (key == kKeyRun) {
        const SeedCounts counts = count_seeds(state.fg_seeds, state.bg_seeds);
        // Replaced on every run, so an earlier press's hint vanishes once both classes have seeds.
        state.last_press_hint = painting_hint(counts, state.paint_foreground);
        if (!state.last_press_hint.empty()) {
            err << "strokecut: " << state.last_press_hint << std::endl;
        }
        ConsoleProgress progress(out);
        // The timer keeps a reference to progress, which must therefore be declared first and
        // outlive it.
        MethodTimer timer(progress);
        run_segmentation_command(state, timer);
        state.last_press_times = timer.press_times();
    } else if (key == kKeySwitchClass) {
        toggle_paint_class(state);
        out << (state.paint_foreground ? "1" : "0") << std::flush;
    }
    return KeyOutcome::redraw;
}

}  // namespace strokecut
