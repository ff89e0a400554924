/*
 * Caps glibc's malloc arenas at two through mallopt, unless the environment variable exists, even
 * with an empty value.
 */
#include "common/allocator_limits.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace strokecut {

namespace {

constexpr int kArenaLimit = 2;

}  // namespace

void limit_allocator_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenaLimit);
#endif
}

}  // namespace strokecut
