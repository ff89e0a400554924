// Command line of the many-photo runs of strokecut-batch.
//
//   strokecut-batch --manifest FILE | --folder DIR [--seeds DIR] --out-dir DIR [--gt DIR]
//                   [--method M] [--fg-colour B,G,R] [--bg-colour B,G,R] [--jobs N]
//                   [--threads T] [--shard K/N] [--force] [--quiet]
//   strokecut-batch --merge-summaries DIR
//
// The same rules as the single-photo command line: a value as the next argument or after '=',
// each option once, unknown options named. Parsing checks the form only.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/batch/batch_options.h"

namespace strokecut::batch {

enum class ManyPhotoMode { manifest, folder, merge };

// Shard `index` of `count`: the photos whose position in the list is index modulo count.
struct Shard {
    int index = 0;
    int count = 1;
};

struct FolderOptions {
    ManyPhotoMode mode = ManyPhotoMode::manifest;
    std::string manifest_path;  // --manifest
    std::string folder_path;    // --folder
    std::string seeds_dir;      // --seeds: where the folder's seeds are; "" beside the photos
    std::string merge_dir;      // --merge-summaries
    std::string out_dir;
    std::string gt_dir;  // "" for no scores
    MethodChoice methods = MethodChoice::both;
    cv::Vec3b fg_colour{255, 0, 0};
    cv::Vec3b bg_colour{0, 0, 255};
    int jobs = 0;     // 0: not given
    int threads = 0;  // 0: not given
    bool sharded = false;
    Shard shard;
    bool force = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedFolderArguments {
    FolderOptions options;
    std::string error;  // empty when the command line is valid
    bool ok() const { return error.empty(); }
};

ParsedFolderArguments parse_folder_arguments(const std::vector<std::string>& args);

}  // namespace strokecut::batch
