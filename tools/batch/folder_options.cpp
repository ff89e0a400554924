/*
 * Turns the command line of a many-photo run into FolderOptions, or into one error message.
 * walk_arguments splits the arguments and hands each option to a callback that fills the options
 * in place through set_option. Rules that involve several options wait for check_mode, which runs
 * after the walk because options may come in any order. Throughout, an empty string means success.
 */
#include "tools/batch/folder_options.h"

#include <map>
#include <set>

namespace strokecut::batch {

namespace {

constexpr int kMaxJobs = 1024;
constexpr int kMaxShards = 100000;

// "K/N" with 0 <= K < N.
bool parse_shard(const std::string& text, Shard& shard) {
    // The count is read first because the index is checked against it: 3/4 passes, 4/4 does not.
    // Without a slash there is nothing to split.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string index = text.substr(0, slash);
    int count = 0;
    if (!parse_count(text.substr(slash + 1), kMaxShards, count)) return false;
    // Zero has its own branch because parse_count is used here for numbers from 1 up, while shard
    // indexes start at 0.
    if (index == "0") {
        shard = {0, count};
        return true;
    }
    int k = 0;
    // A leading zero is refused, so 01/4 is an error and each shard has one spelling.
    if (index.starts_with('0') || !parse_count(index, kMaxShards, k) || k >= count) return false;
    shard = {k, count};
    return true;
}

// Stores one option's value and returns "" or the problem. The name must be one that
// parse_folder_arguments lists as taking a value, since whatever is left after the other branches
// is read as --shard.
std::string set_option(FolderOptions& options, const std::string& name, const std::string& value) {
    if (value.empty()) return name + " needs a non-empty value";
    const std::map<std::string, std::string*> paths = {{"--manifest", &options.manifest_path},
                                                       {"--folder", &options.folder_path},
                                                       {"--seeds", &options.seeds_dir},
                                                       {"--out-dir", &options.out_dir},
                                                       {"--gt", &options.gt_dir},
                                                       {"--merge-summaries", &options.merge_dir}};
    if (const auto path = paths.find(name); path != paths.end()) {
        *path->second = value;
        return "";
    }
    std::string error;
    // A true result means the name was one of the shared segmentation options; error then holds
    // the outcome, empty when the value was good.
    if (set_segmentation_option(
            name, value, {options.methods, options.fg_colour, options.bg_colour, options.threads},
            error)) {
        return error;
    }
    if (name == "--jobs") {
        if (!parse_count(value, kMaxJobs, options.jobs)) {
            return "--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                   value + "'";
        }
        return "";
    }
    // --shard
    if (!parse_shard(value, options.shard)) {
        return "--shard needs K/N with 0 <= K < N (N at most " + std::to_string(kMaxShards) +
               "), not '" + value + "'";
    }
    // Kept apart from the shard itself, because 0/1 equals the default shard and yet was asked
    // for.
    options.sharded = true;
    return "";
}

// The options that only some modes take, checked once the mode is known.
std::string check_mode(FolderOptions& options, const std::set<std::string>& seen) {
    // Each option adds 0 or 1, so none at all and two together both fail the test for exactly one.
    const int modes = int{seen.contains("--manifest")} + int{seen.contains("--folder")} +
                      int{seen.contains("--merge-summaries")};
    if (modes != 1) return "give one of --manifest, --folder and --merge-summaries";
    if (seen.contains("--merge-summaries")) {
        options.mode = ManyPhotoMode::merge;
        // Merging accepts only these two options and returns before the checks on --out-dir and
        // the colours. The set is sorted, so the error names the first offender in alphabetical
        // order, not in the order typed.
        for (const std::string& name : seen) {
            if (name != "--merge-summaries" && name != "--quiet") {
                return name + " does not go with --merge-summaries";
            }
        }
        return "";
    }
    options.mode = seen.contains("--folder") ? ManyPhotoMode::folder : ManyPhotoMode::manifest;
    if (options.mode == ManyPhotoMode::manifest && seen.contains("--seeds")) {
        return "--seeds goes with --folder; a manifest names each photo's seeds";
    }
    if (options.out_dir.empty()) return "--out-dir DIR is required";
    // This compares the final values, defaults included: --fg-colour 0,0,255 alone fails because
    // it equals the default background colour.
    if (options.fg_colour == options.bg_colour) {
        return "--fg-colour and --bg-colour must differ";
    }
    return "";
}

}  // namespace

ParsedFolderArguments parse_folder_arguments(const std::vector<std::string>& args) {
    const std::set<std::string> flags = {"--force", "--quiet"};
    const std::set<std::string> with_value = {
        "--manifest", "--folder",  "--seeds",     "--out-dir",   "--gt",    "--method",
        "--jobs",     "--threads", "--fg-colour", "--bg-colour", "--shard", "--merge-summaries"};
    ParsedFolderArguments parsed;
    FolderOptions& options = parsed.options;
    // The callback holds a reference to parsed.options, so options read before an error stay set
    // in the result.
    const ArgumentWalk walk =
        walk_arguments(args, flags, with_value, " for a run over many photos",
                       [&options](const std::string& name, const std::string& value) {
                           if (name == "--force" || name == "--quiet") {
                               (name == "--force" ? options.force : options.quiet) = true;
                               return std::string();
                           }
                           return set_option(options, name, value);
                       });
    options.help = walk.help;
    options.version = walk.version;
    parsed.error = walk.error;
    // Help and version return before the mode check, so --help needs no --manifest or --folder
    // beside it.
    if (!walk.error.empty() || walk.help || walk.version) return parsed;
    if (!walk.positional.empty()) {
        parsed.error = "unexpected '" + walk.positional[0] + "'";
        return parsed;
    }
    const std::set<std::string> seen(walk.seen.begin(), walk.seen.end());
    parsed.error = check_mode(options, seen);
    return parsed;
}

}  // namespace strokecut::batch
