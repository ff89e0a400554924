#include "tools/batch/batch_inputs.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/image_file.h"
#include "app/strokes_file.h"

namespace strokecut::batch {

namespace {

// Reads an 8-bit single-channel image of the given size.
std::string read_mask_file(const std::string& what, const std::string& path, cv::Size size,
                           cv::Mat& mask) {
    if (std::string error = read_image_file(path, what, cv::IMREAD_UNCHANGED, mask, size);
        !error.empty()) {
        return error;
    }
    if (mask.type() != CV_8UC1) {
        return what + " '" + path + "' must be an 8-bit single-channel image (it has " +
               std::to_string(mask.channels()) + " channel(s) of " +
               std::to_string(8 * mask.elemSize1()) + " bits)";
    }
    return "";
}

std::string load_strokes(const std::string& path, AppState& state) {
    std::vector<Stroke> strokes;
    std::string error;
    if (!read_strokes_file(path, strokes, error)) return error;
    replay_strokes(state, strokes);
    return "";
}

std::string load_scribbles(const BatchOptions& options, AppState& state) {
    const std::string& path = options.scribbles_path;
    cv::Mat scribbles;
    if (std::string error = read_image_file(path, "scribbles", cv::IMREAD_COLOR, scribbles,
                                            state.source_image.size());
        !error.empty()) {
        return error;
    }
    cv::inRange(scribbles, options.fg_colour, options.fg_colour, state.fg_seeds);
    cv::inRange(scribbles, options.bg_colour, options.bg_colour, state.bg_seeds);
    return "";
}

std::string load_masks(const BatchOptions& options, AppState& state) {
    const cv::Size size = state.source_image.size();
    cv::Mat fg, bg;
    if (std::string error = read_mask_file("foreground mask", options.fg_mask_path, size, fg);
        !error.empty()) {
        return error;
    }
    if (std::string error = read_mask_file("background mask", options.bg_mask_path, size, bg);
        !error.empty()) {
        return error;
    }
    state.fg_seeds.setTo(255, fg >= 128);
    state.bg_seeds.setTo(255, bg >= 128);
    return "";
}

}  // namespace

std::string load_seeds(const BatchOptions& options, AppState& state) {
    switch (options.seed_source) {
        case SeedSource::strokes:
            return load_strokes(options.strokes_path, state);
        case SeedSource::scribbles:
            return load_scribbles(options, state);
        case SeedSource::masks:
            return load_masks(options, state);
        case SeedSource::none:
            break;
    }
    return "no seeds given";
}

std::string load_ground_truth(const std::string& path, cv::Size size, cv::Mat& truth) {
    return read_mask_file("ground truth", path, size, truth);
}

}  // namespace strokecut::batch
