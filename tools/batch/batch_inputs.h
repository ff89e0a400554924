// Input files of strokecut-batch: seeds in their three forms, and the ground truth.
//
// Every loader checks the file against the image it belongs to and returns a one-line error
// naming the file and the problem ("" on success). Seeds end up in the state's fg_seeds and
// bg_seeds exactly as the GUI would hold them (0 or 255).
//
// Loaded seeds are then checked (strokecut/seed_check.h): no seed pixel, seeds of one class only,
// or mask pixels seeded as both classes are errors; a class with fewer than kFewSeedPixels pixels,
// stroke points outside the image, and lossy scribbles are warnings.
//
// Scribbles: a pixel is a seed of a class when it has exactly that class's colour. A scribble
// image saved lossily (JPEG) holds almost no exact stroke colour, only colours near them; such
// an image is read with a tolerance instead. A pixel is "near" a class colour when its largest
// channel difference from it is at most kScribbleTolerance and it is strictly closer to it, by
// that distance, than to the other class colour. The image counts as lossy when the near pixels
// that are not exact outnumber the exact ones (both classes together); its seeds are then all
// near pixels, and a warning names the file. Otherwise only exact pixels are seeds, so a
// lossless scribble image, even one drawn over the photo, gives exactly its stroke pixels.
#pragma once

#include <string>
#include <vector>

#include "strokecut/app_state.h"
#include "tools/batch/batch_options.h"

namespace strokecut::batch {

inline constexpr int kScribbleTolerance = 40;

// Fills state.fg_seeds and state.bg_seeds (already allocated by start_session) and checks them.
// Warnings (one line each, without the program's name) are appended to `warnings`.
std::string load_seeds(const BatchOptions& options, AppState& state,
                       std::vector<std::string>& warnings);

struct ScribbleSeeds {
    cv::Mat fg_seeds;  // CV_8UC1, 0 or 255
    cv::Mat bg_seeds;
    int exact = 0;  // pixels of exactly one of the two colours
    int near = 0;   // pixels near one of them (see above) but not exactly it
    bool lossy = false;
};

// Reads the seeds of a CV_8UC3 scribble image by the rule above; the colours must differ.
ScribbleSeeds scribble_seeds(const cv::Mat& scribbles, cv::Vec3b fg_colour, cv::Vec3b bg_colour);

// Reads a ground-truth mask of the given size: 8-bit, one channel; 0 background,
// 255 foreground, anything else unknown.
std::string load_ground_truth(const std::string& path, cv::Size size, cv::Mat& truth);

}  // namespace strokecut::batch
