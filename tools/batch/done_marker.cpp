/*
 * Decides whether a photo's output folder is already up to date. done_marker_text renders the
 * options and the present state of the inputs as text, and photo_done compares that text byte for
 * byte with the marker in the folder before it looks for the files of the set. The marker is not
 * parsed, so a change in wording or order here makes earlier markers differ and their photos run
 * again.
 */
#include "tools/batch/done_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/batch/batch_report.h"

#ifndef STROKECUT_VERSION
// Must be a string literal, because done_marker_text joins it to its neighbours at compile time.
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut::batch {

namespace {

// One line of the marker: the input's option, path, size and modification time.
std::string input_line(const std::string& option, const std::string& path) {
    // The path is quoted as a JSON string, so a space or line break in it cannot be mistaken for
    // the end of the path or of the line.
    std::string line = "input " + option + " " + json_string(path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return line + " missing\n";
    char stamp[96];
    // Nanoseconds are padded to nine digits: 7 s and 5 ns give "7.000000005". Without the padding,
    // different times could look alike.
    std::snprintf(stamp, sizeof stamp, " size %lld mtime %lld.%09ld\n",
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    return line + stamp;
}

bool is_regular_file_at(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of an output does not count as that
    // output.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's bytes, at most `limit` of them; "" when it cannot be read.
std::string read_small_file(const std::string& path, std::size_t limit) {
    // O_NOFOLLOW makes the open fail on a symbolic link, which then reads as no marker.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // Stops once the text is longer than `limit`, so a huge file under the marker's name is not
    // read whole.
    while (text.size() <= limit && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text.size() <= limit ? text : "";
}

}  // namespace

std::vector<std::string> output_names_of(MethodChoice methods) {
    std::vector<std::string> names = {"src.png"};
    // `both` gives 7 names, `all` gives 10, and a single method gives 4.
    const bool press = methods == MethodChoice::both || methods == MethodChoice::all;
    if (press || methods == MethodChoice::single) {
        names.insert(names.end(), {"result.png", "result_mask.png", "cutout.png"});
    }
    if (press || methods == MethodChoice::coarse) {
        names.insert(names.end(), {"result_blur.png", "result_blur_mask.png", "cutout_blur.png"});
    }
    if (methods == MethodChoice::refined || methods == MethodChoice::all) {
        names.insert(names.end(),
                     {"result_refined.png", "result_refined_mask.png", "cutout_refined.png"});
    }
    return names;
}

std::string done_marker_text(const BatchOptions& options) {
    std::string text = "strokecut-batch " STROKECUT_VERSION " done\n";
    text += "method " + method_name(options.methods) + "\n";
    // The colours matter just for reading scribbles; with other seeds a changed colour does not
    // make the photo run again.
    if (options.seed_source == SeedSource::scribbles) {
        text += "fg-colour " + colour_text(options.fg_colour) + "\n";
        text += "bg-colour " + colour_text(options.bg_colour) + "\n";
    }
    if (options.box) text += "box " + seed_box_text(*options.box) + "\n";
    text += input_line("IMAGE", options.image_path);
    const std::pair<const char*, const std::string*> inputs[] = {
        {"--strokes", &options.strokes_path},
        {"--scribbles", &options.scribbles_path},
        {"--fg-mask", &options.fg_mask_path},
        {"--bg-mask", &options.bg_mask_path},
        {"--ground-truth", &options.ground_truth_path}};
    for (const auto& [option, path] : inputs) {
        // Inputs that were not given leave no line, so adding a ground truth later changes the
        // text.
        if (!path->empty()) text += input_line(option, *path);
    }
    return text;
}

bool photo_done(const BatchOptions& options, const std::vector<std::string>& set_files) {
    const std::string marker = options.out_dir + "/" + kDoneMarkerName;
    const std::string expected = done_marker_text(options);
    // The limit is one byte above the expected size, so a marker that merely starts with the
    // expected text still differs.
    if (read_small_file(marker, expected.size() + 1) != expected) return false;
    for (const std::string& name : set_files) {
        if (!is_regular_file_at(options.out_dir + "/" + name)) return false;
    }
    return true;
}

}  // namespace strokecut::batch
