/*
 * Formats the status bar's texts purely from the values passed in, keeping no state between calls.
 */
#include "app/status_text.h"

#include <cstdio>

namespace strokecut {

namespace {

// Each limit is where rounding would add a digit: 9.99 gives "9.99 s", while 99.97 gives "100 s"
// rather than "100.0 s".
std::string seconds_text(double seconds) {
    // By the value as written: 9.996 is "10.0 s", not "10.00 s".
    const int decimals = seconds < 9.995 ? 2 : seconds < 99.95 ? 1 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}

}  // namespace

std::string source_status_text(bool paint_foreground, const std::optional<PressTimes>& last_press,
                               const std::string& last_press_hint) {
    std::string text =
        paint_foreground ? "painting: foreground (blue)" : "painting: background (red)";
    text += " \u2014 s switches";
    // The hint is tested first because a press that lacked seeds may still have left times behind.
    if (!last_press_hint.empty()) {
        text += " \u00b7 last r: " + last_press_hint;
    } else if (last_press) {
        text += " \u00b7 last r: coarse-to-fine " + seconds_text(last_press->coarse_to_fine) +
                ", single-scale " + seconds_text(last_press->single_scale);
    }
    return text;
}

std::string segmenting_status_text() {
    return "segmenting: coarse-to-fine, then single-scale \u2026";
}

}  // namespace strokecut
