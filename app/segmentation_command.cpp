#include "app/segmentation_command.h"

namespace strokecut {

// The segmentation methods are not wired in yet: `r` leaves the result masks as they are and
// the key loop only redraws.
void run_segmentation_command(AppState&) {}

}  // namespace strokecut
