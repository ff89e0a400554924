// Fuzzes the strokes-file parser: any text either parses or names a line; what parses is
// written back and read again unchanged, and replaying it paints only 0 and 255.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>

#include "strokecut/strokes_file.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strokecut;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const StrokesParse parse = parse_strokes(in);
    if (!parse.ok()) {
        require(parse.strokes.empty() && parse.error_line > 0 && !parse.error.empty());
        require(parse.error.find('\n') == std::string::npos);
        for (const char c : parse.error) require(static_cast<unsigned char>(c) >= 0x20);
        return 0;
    }
    std::ostringstream written;
    write_strokes(written, parse.strokes);
    std::istringstream again(written.str());
    const StrokesParse reparsed = parse_strokes(again);
    require(reparsed.ok() && reparsed.strokes == parse.strokes);

    AppState state;
    start_session(state, cv::Mat(5, 7, CV_8UC3, cv::Scalar(0)));
    replay_strokes(state, parse.strokes);
    for (const cv::Mat* seeds : {&state.fg_seeds, &state.bg_seeds}) {
        require(cv::countNonZero(*seeds == 0) + cv::countNonZero(*seeds == 255) == 35);
    }
    return 0;
}
