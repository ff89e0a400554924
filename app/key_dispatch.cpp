#include "app/key_dispatch.h"

#include "app/console_progress.h"
#include "app/seed_painting.h"
#include "app/segmentation_command.h"

namespace strokecut {

KeyOutcome handle_key(AppState& state, int key, std::ostream& out) {
    if (key == kKeyQuit) return KeyOutcome::quit;
    if (key == kKeyRun) {
        ConsoleProgress progress(out);
        run_segmentation_command(state, progress);
    } else if (key == kKeySwitchClass) {
        toggle_paint_class(state);
        out << (state.paint_foreground ? "1" : "0") << std::flush;
    }
    return KeyOutcome::redraw;
}

}  // namespace strokecut
