// What the GUI says on `r` when a class has no seed yet.
#pragma once

#include <string>

#include "strokecut/seed_check.h"

namespace strokecut {

// What the GUI says on `r` when a class has no seed: one line naming what to paint, with the
// key s when the class to paint is not the one being painted (`painting_foreground`); "" when
// both classes have seeds.
std::string painting_hint(const SeedCounts& counts, bool painting_foreground);

}  // namespace strokecut
