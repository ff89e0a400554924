// Precondition checks and the one memory failure path of the programs.
//
// STROKECUT_CHECK tests a precondition in every build type: the checks guard memory safety, so
// they do not depend on NDEBUG. A failed check writes the file, line, function and the quoted
// expression text to stderr and aborts.
//
// Memory exhaustion ends a program with kOutOfMemoryMessage on stderr and kOutOfMemoryStatus.
// Code that cannot unwind (the max-flow graph) calls fail_out_of_memory(), which hands the
// message to an error callback and exits; everywhere else an allocation failure travels as
// std::bad_alloc (or OpenCV's StsNoMem) up to the program's entry point, which writes
// kOutOfMemoryMessage (write_out_of_memory_message) and returns kOutOfMemoryStatus, so that
// nothing half-made is written.
#pragma once

#include <exception>

namespace strokecut {

inline constexpr const char* kOutOfMemoryMessage = "Not enough memory!";
inline constexpr int kOutOfMemoryStatus = 1;

// Called with a message text just before the process ends on a memory failure.
using ErrorCallback = void (*)(const char* message);

[[noreturn]] void report_failed_check(const char* expression, const char* file, int line,
                                      const char* function);

// Calls error_callback (if any) with kOutOfMemoryMessage, then ends the process with
// kOutOfMemoryStatus by std::quick_exit: the at_quick_exit handlers run, static objects are not
// destroyed (other threads may still use them) and stdio buffers are not flushed (the callback
// flushes what it writes). Safe to call from several threads at once: the first one ends it.
[[noreturn]] void fail_out_of_memory(ErrorCallback error_callback);

// From then on fail_out_of_memory throws std::bad_alloc instead (without calling the callback),
// for a process that hosts the library and must outlive a failed segmentation. Process-wide.
void make_memory_failures_throw();

// Writes kOutOfMemoryMessage and a line end to stderr, flushed. An ErrorCallback.
void write_out_of_memory_message(const char* message = kOutOfMemoryMessage);

// Whether `error` says that memory ran out: std::bad_alloc, or an OpenCV error with StsNoMem.
bool is_out_of_memory(const std::exception& error);

}  // namespace strokecut

#define STROKECUT_CHECK(expression)      \
    ((expression) ? static_cast<void>(0) \
                  : ::strokecut::report_failed_check(#expression, __FILE__, __LINE__, __func__))
