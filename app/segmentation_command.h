// The segmentation command of the key `r`.
//
// Segments the source image and stores the masks in the state's result masks, where the next
// redraw picks them up. The seed masks are read, never changed.
#pragma once

#include "app/app_state.h"

namespace strokecut {

void run_segmentation_command(AppState& state);

}  // namespace strokecut
