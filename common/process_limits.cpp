/*
 * Applies two process-wide settings: a glibc-only arena cap, which an existing environment
 * variable suppresses, and sequential OpenCV execution on every platform.
 */
#include "common/process_limits.h"

#include <cstdlib>
#include <opencv2/core.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace strokecut {

namespace {

constexpr int kArenaLimit = 2;

}  // namespace

void limit_process_resources() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenaLimit);
#endif
    cv::setNumThreads(0);
}

}  // namespace strokecut
