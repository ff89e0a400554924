// Failure reporting of the max-flow library.
//
// STROKECUT_CHECK tests a precondition in every build type: the checks guard memory safety, so
// they do not depend on NDEBUG. A failed check writes the file, line, function and the quoted
// expression text to stderr and aborts. Memory exhaustion calls the graph's error callback, if
// one is set, with "Not enough memory!" and ends the process with exit status 1.
#pragma once

namespace strokecut {

// Called with a message text just before the process ends on a memory failure.
using ErrorCallback = void (*)(const char* message);

[[noreturn]] void report_failed_check(const char* expression, const char* file, int line,
                                      const char* function);

[[noreturn]] void fail_out_of_memory(ErrorCallback error_callback);

}  // namespace strokecut

#define STROKECUT_CHECK(expression)      \
    ((expression) ? static_cast<void>(0) \
                  : ::strokecut::report_failed_check(#expression, __FILE__, __LINE__, __func__))
