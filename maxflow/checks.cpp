/*
 * Both functions end the process, but differently: abort skips atexit handlers and static
 * destructors, while exit runs them after the optional callback has returned.
 */
#include "maxflow/checks.h"

#include <cstdio>
#include <cstdlib>

namespace strokecut {

void report_failed_check(const char* expression, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

void fail_out_of_memory(ErrorCallback error_callback) {
    if (error_callback != nullptr) error_callback("Not enough memory!");
    std::exit(1);
}

}  // namespace strokecut
