// Command line of strokecut-batch.
//
//   strokecut-batch IMAGE SEEDS --out-dir DIR [--method both|single|coarse]
//                   [--ground-truth FILE] [--report FILE.json] [--quiet | --words]
//                   [--fg-colour B,G,R] [--bg-colour B,G,R] [--threads T]
//   SEEDS: --strokes FILE | --scribbles FILE | --fg-mask FILE --bg-mask FILE, and/or
//          --box X,Y,W,H (every pixel outside the rectangle is background, before the strokes)
//
// Options take their value as the next argument or after '='; --quiet, --words, --help and
// --version take none. Each option may be given once. "--" ends the options: every later argument
// is a path, even one that starts with '-'. Parsing checks the form only; the files are checked
// when they are read.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "strokecut/strokes_file.h"

namespace strokecut::batch {

enum class SeedSource { none, strokes, scribbles, masks };
// both: one press of r (coarse-to-fine, then single-scale); all: the press, then refined.
enum class MethodChoice { both, single, coarse, refined, all };

struct BatchOptions {
    std::string image_path;
    SeedSource seed_source = SeedSource::none;
    std::string strokes_path;
    std::string scribbles_path;
    std::string fg_mask_path;
    std::string bg_mask_path;
    std::optional<SeedBox> box;  // --box: background outside it
    // Scribble colours (blue, green, red); by default those that window "src" draws.
    cv::Vec3b fg_colour{255, 0, 0};
    cv::Vec3b bg_colour{0, 0, 255};
    std::string out_dir;
    MethodChoice methods = MethodChoice::both;
    std::string ground_truth_path;  // empty: no scores
    std::string report_path;        // empty: no report
    bool quiet = false;
    bool words = false;  // the progress words even on a terminal (not a bar)
    int threads = 0;     // threads of the segmentation; 0: one per core the process may use
    // Set by a many-photo run for each photo it runs (--child-of PID): the process ends with
    // that parent, and the output set gets the done-marker (done_marker.h).
    int parent_pid = 0;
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

// A command line read by the tools' common rules: options from `flags` (no value) or
// `with_value` (the next argument or after '='), each at most once; --help, -h and --version
// end the walk; "--" makes every later argument positional. `set` stores an option's value
// (flags get "") and returns "" or an error.
struct ArgumentWalk {
    std::vector<std::string> positional;
    std::vector<std::string> seen;  // options in the order given
    bool help = false;
    bool version = false;
    std::string error;  // the first problem; the walk stops there
};
using OptionSetter = std::function<std::string(const std::string& name, const std::string& value)>;
// `unknown_note` follows the name in "unknown option 'NAME'".
ArgumentWalk walk_arguments(const std::vector<std::string>& args,
                            const std::set<std::string>& flags,
                            const std::set<std::string>& with_value,
                            const std::string& unknown_note, const OptionSetter& set);

// "B,G,R" with each value 0..255.
bool parse_colour(const std::string& text, cv::Vec3b& colour);
// "both", "single" or "coarse".
bool parse_method(const std::string& text, MethodChoice& methods);
std::string method_name(MethodChoice methods);

// --method, --threads, --fg-colour and --bg-colour, which both command lines take: stores the
// value and returns true (`error` set when the value is bad), or returns false for other names.
struct SegmentationChoices {
    MethodChoice& methods;
    cv::Vec3b& fg_colour;
    cv::Vec3b& bg_colour;
    int& threads;
};
bool set_segmentation_option(const std::string& name, const std::string& value,
                             SegmentationChoices choices, std::string& error);
std::string colour_text(cv::Vec3b colour);  // "B,G,R"
// A positive whole number of at most `max` ("" and 0 are refused).
bool parse_count(const std::string& text, int max, int& value);

// True when the command line asks for a many-photo run (--manifest, --folder or
// --merge-summaries before any "--"); folder_options.h parses it.
bool is_many_photo_command(const std::vector<std::string>& args);

}  // namespace strokecut::batch
