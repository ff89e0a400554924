// Key dispatch of the shell's key loop.
//
// `q` (113) ends the loop without a redraw; `r` (114) runs the segmentation command, its
// progress words (console_progress.h) written to `out` and the time of each method kept in the
// state's last_press_times; when a class has no seed yet it first writes one line to `err`
// saying what to paint (seed_check.h, kept in the state's last_press_hint for the status bar),
// then segments all the same; `s` (115) inverts the painted class and writes its new value as "1"
// (foreground) or "0" (background), with no line end, flushed. Every key but `q`, including -1 for
// "no key", asks for a redraw.
#pragma once

#include <iostream>
#include <ostream>

#include "strokecut/app_state.h"

namespace strokecut {

inline constexpr int kKeyQuit = 113;
inline constexpr int kKeyRun = 114;
inline constexpr int kKeySwitchClass = 115;

enum class KeyOutcome { quit, redraw };

KeyOutcome handle_key(AppState& state, int key, std::ostream& out, std::ostream& err = std::cerr);

}  // namespace strokecut
