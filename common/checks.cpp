#include "common/checks.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <opencv2/core.hpp>

namespace strokecut {

void report_failed_check(const char* expression, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

void fail_out_of_memory(ErrorCallback error_callback) {
    if (error_callback != nullptr) error_callback(kOutOfMemoryMessage);
    std::exit(kOutOfMemoryStatus);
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
