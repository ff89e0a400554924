// Application state of the interactive shell.
//
// The GUI keeps one AppState for its whole run: the source image, the two seed masks the user
// paints, the two result masks the segmentations produce, the stroke painter's flags, the
// coarse-to-fine segmenter and the times of the last press.
// Tests and the batch tool make their own instances. All five images are continuous; the masks
// are CV_8UC1 of the source image's size holding 0 (clear) or 255 (set).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "segmentation/scale_space_segmenter.h"

namespace strokecut {

// The seconds each method of one `r` press took.
struct PressTimes {
    double coarse_to_fine = 0;
    double single_scale = 0;
};

inline constexpr const char* kDefaultImagePath = "./INPUT_IMAGE/banana.jpg";

struct AppState {
    cv::Mat source_image;      // CV_8UC3, blue, green, red
    cv::Mat fg_seeds;          // painted foreground seeds
    cv::Mat bg_seeds;          // painted background seeds
    cv::Mat result_mask;       // single-scale result
    cv::Mat result_blur_mask;  // coarse-to-fine result
    bool paint_foreground = true;
    // Brush radius in pixels: a stamp paints every pixel within this distance of its centre.
    // The GUI keeps 1, its plus sign; replayed strokes may carry another (strokes_file.h).
    int brush_radius = 1;
    bool stroke_active = false;
    int last_x = 0;
    int last_y = 0;
    ScaleSpaceSegmenter segmenter;  // the one coarse-to-fine segmenter of the run
    // Change counters for the display: painting bumps seeds_version, the segmentation command
    // results_version, so the GUI composes and shows only the views whose inputs changed.
    std::uint64_t seeds_version = 0;
    std::uint64_t results_version = 0;
    // How long each method of the last `r` press took; none before the first.
    std::optional<PressTimes> last_press_times;
    // What the last `r` press said to paint first (seed_check.h's painting_hint); "" when it
    // had seeds of both classes.
    std::string last_press_hint;
};

// Exactly one argument is the image path; none, or more than one, selects the default path.
std::string choose_image_path(int argc, const char* const* argv);

// Makes `image` the source and allocates the four masks at its size, all 0, in the order
// fg_seeds, bg_seeds, result_mask, result_blur_mask. The painter's flags are left as they are.
void start_session(AppState& state, const cv::Mat& image);

}  // namespace strokecut
