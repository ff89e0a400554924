// The text of window "src"'s status bar.
//
// It names the class the brush paints and the key that switches it, and, once `r` has run, how
// long each method of the last press took: "painting: foreground (blue) — s switches", then
// " · last r: coarse-to-fine 12.3 s, single-scale 0.84 s". Seconds are written with two
// decimals below 10, one below 100, none from there on (as rounded). When the last press lacked
// the seeds of a class, its hint (what to paint) stands there instead of the times. While a
// press runs the text says so instead.
#pragma once

#include <optional>
#include <string>

#include "strokecut/app_state.h"

namespace strokecut {

std::string source_status_text(bool paint_foreground, const std::optional<PressTimes>& last_press,
                               const std::string& last_press_hint = "");

// While `r` runs, when the windows do not answer: "segmenting: coarse-to-fine, then
// single-scale …".
std::string segmenting_status_text();

}  // namespace strokecut
