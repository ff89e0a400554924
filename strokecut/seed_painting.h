// Seed painting: the mouse handler of window "src".
//
// A left-button drag paints a trail of brush marks into the seed masks. Each move event paints
// the segment from the last point towards the new one with 100 evenly spaced brush stamps (the
// end point itself is not stamped; it starts the next segment). A stamp covers the pixels within
// state.brush_radius of its centre (Euclidean, so radius 1 is the GUI's plus sign of five
// pixels), writes the painted class as 255 there and clears the other class; brush pixels outside
// the image are skipped. The event codes are the window library's.
#pragma once

#include "strokecut/app_state.h"

namespace strokecut {

// Largest brush radius that painting accepts (a larger one is treated as this).
inline constexpr int kMaxBrushRadius = 200;

inline constexpr int kEventMouseMove = 0;
inline constexpr int kEventLeftButtonDown = 1;
inline constexpr int kEventLeftButtonUp = 4;

// Handles one mouse event at window pixel (x, y) = image (column, row). Other events are ignored.
void on_mouse(AppState& state, int event, int x, int y);

// Inverts the painted class (what the key `s` does, without its output).
void toggle_paint_class(AppState& state);

}  // namespace strokecut
