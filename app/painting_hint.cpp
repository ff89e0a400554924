/*
 * Chooses the message from the two seed counts, testing for no seeds at all first because either
 * later test would also match that case.
 */
#include "app/painting_hint.h"

namespace strokecut {

std::string painting_hint(const SeedCounts& counts, bool painting_foreground) {
    const std::string then_run = ", then press r";
    if (counts.foreground == 0 && counts.background == 0) {
        return "no strokes yet: paint the object in blue (foreground) and some background in red "
               "(press s to switch)" +
               then_run;
    }
    if (counts.background == 0) {
        return std::string("only foreground strokes so far: ") +
               (painting_foreground ? "press s and paint" : "paint") + " some background in red" +
               then_run;
    }
    // With 0 foreground and 12 background seeds while background is being painted, the middle part
    // reads "press s and paint the object in blue".
    if (counts.foreground == 0) {
        return std::string("only background strokes so far: ") +
               (painting_foreground ? "paint" : "press s and paint") + " the object in blue" +
               then_run;
    }
    return "";
}

}  // namespace strokecut
