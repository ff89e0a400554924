#include "common/checks.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <opencv2/core.hpp>
#include <thread>

namespace strokecut {

void report_failed_check(const char* expression, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

namespace {

std::atomic<bool> memory_failures_throw{false};

}  // namespace

void make_memory_failures_throw() { memory_failures_throw = true; }

void fail_out_of_memory(ErrorCallback error_callback) {
    if (memory_failures_throw) throw std::bad_alloc();
    // Other threads may still be at work: the first thread to fail ends the process without
    // running the destructors of static objects (which those threads may be using), and any
    // later one waits for the end.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set()) {
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (error_callback != nullptr) error_callback(kOutOfMemoryMessage);
    std::quick_exit(kOutOfMemoryStatus);
}

void write_out_of_memory_message(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
}

bool is_out_of_memory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return true;
    const auto* cv_error = dynamic_cast<const cv::Exception*>(&error);
    return cv_error != nullptr && cv_error->code == cv::Error::StsNoMem;
}

}  // namespace strokecut
