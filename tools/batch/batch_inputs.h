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
// Scribble images are read by the rule of strokecut/scribble_seeds.h.
#pragma once

#include <string>
#include <vector>

#include "strokecut/app_state.h"
#include "strokecut/scribble_seeds.h"
#include "tools/batch/batch_options.h"

namespace strokecut::batch {

// Fills state.fg_seeds and state.bg_seeds (already allocated by start_session) and checks them.
// Warnings (one line each, without the program's name) are appended to `warnings`.
std::string load_seeds(const BatchOptions& options, AppState& state,
                       std::vector<std::string>& warnings);

// Reads a ground-truth mask of the given size: 8-bit, one channel; 0 background,
// 255 foreground, anything else unknown.
std::string load_ground_truth(const std::string& path, cv::Size size, cv::Mat& truth);

}  // namespace strokecut::batch
