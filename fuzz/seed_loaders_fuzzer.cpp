// Fuzzes the scribble and mask loaders (and the image reader under them) with arbitrary file
// contents: each either loads seeds of the image's size holding only 0 and 255, or returns a
// one-line error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>

#include "tools/batch/batch_inputs.h"

namespace {

using namespace strokecut;

// Aborting is what libFuzzer records as a finding, and unlike assert this still works under
// NDEBUG.
void require(bool condition) {
    if (!condition) std::abort();
}

const cv::Size kImageSize(8, 6);

// The process id keeps parallel fuzzing processes from overwriting each other's input.
std::string scratch_path() {
    static const std::string path = "/tmp/strokecut-fuzz-seeds-" + std::to_string(getpid());
    return path;
}

void check_one_line(const std::string& error) {
    require(!error.empty() && error.find('\n') == std::string::npos);
}

void check_seeds(const AppState& state) {
    for (const cv::Mat* seeds : {&state.fg_seeds, &state.bg_seeds}) {
        require(seeds->size() == kImageSize && seeds->type() == CV_8UC1);
        // A pixel can match only one of the two counts, so a sum of 8 * 6 = 48 rules out any third
        // value.
        require(cv::countNonZero(*seeds == 0) + cv::countNonZero(*seeds == 255) ==
                kImageSize.area());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_path();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    for (const batch::SeedSource source :
         {batch::SeedSource::scribbles, batch::SeedSource::masks}) {
        // A fresh state per source keeps seeds from the scribble pass out of the mask pass's
        // check.
        AppState state;
        start_session(state, cv::Mat(kImageSize, CV_8UC3, cv::Scalar(1, 2, 3)));
        batch::BatchOptions options;
        options.seed_source = source;
        // All three paths name the same file, so the input bytes reach the loader whichever source
        // is selected.
        options.scribbles_path = options.fg_mask_path = options.bg_mask_path = path;
        std::vector<std::string> warnings;
        const std::string error = batch::load_seeds(options, state, warnings);
        if (error.empty()) {
            check_seeds(state);
        } else {
            check_one_line(error);
        }
    }
    cv::Mat truth;
    const std::string error = batch::load_ground_truth(path, kImageSize, truth);
    if (error.empty()) {
        // Only size and type are required here; unlike the seeds, pixel values are not checked.
        require(truth.size() == kImageSize && truth.type() == CV_8UC1);
    } else {
        check_one_line(error);
    }
    // Removal keeps this input from being read again if the next run cannot open the file for
    // writing.
    std::remove(path.c_str());
    return 0;
}
