// Command line of strokecut-batch.
//
//   strokecut-batch IMAGE SEEDS --out-dir DIR [--method both|single|coarse]
//                   [--ground-truth FILE] [--report FILE.json] [--quiet]
//                   [--fg-colour B,G,R] [--bg-colour B,G,R]
//   SEEDS: --strokes FILE | --scribbles FILE | --fg-mask FILE --bg-mask FILE
//
// Options take their value as the next argument or after '='; --quiet, --help and --version
// take none. Each option may be given once. "--" ends the options: every later argument is a
// path, even one that starts with '-'. Parsing checks the form only; the files are checked
// when they are read.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace strokecut::batch {

enum class SeedSource { none, strokes, scribbles, masks };
enum class MethodChoice { both, single, coarse };

struct BatchOptions {
    std::string image_path;
    SeedSource seed_source = SeedSource::none;
    std::string strokes_path;
    std::string scribbles_path;
    std::string fg_mask_path;
    std::string bg_mask_path;
    // Scribble colours (blue, green, red); by default those that window "src" draws.
    cv::Vec3b fg_colour{255, 0, 0};
    cv::Vec3b bg_colour{0, 0, 255};
    std::string out_dir;
    MethodChoice methods = MethodChoice::both;
    std::string ground_truth_path;  // empty: no scores
    std::string report_path;        // empty: no report
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    BatchOptions options;
    std::string error;  // empty when the command line is valid
    bool ok() const { return error.empty(); }
};

ParsedArguments parse_batch_arguments(const std::vector<std::string>& args);

std::string batch_usage();

}  // namespace strokecut::batch
