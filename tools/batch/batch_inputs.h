// Input files of strokecut-batch: seeds in their three forms, and the ground truth.
//
// Every loader checks the file against the image it belongs to and returns a one-line error
// naming the file and the problem ("" on success). Seeds end up in the state's fg_seeds and
// bg_seeds exactly as the GUI would hold them (0 or 255).
#pragma once

#include <string>

#include "app/app_state.h"
#include "tools/batch/batch_options.h"

namespace strokecut::batch {

// Fills state.fg_seeds and state.bg_seeds (already allocated by start_session).
std::string load_seeds(const BatchOptions& options, AppState& state);

// Reads a ground-truth mask of the given size: 8-bit, one channel; 0 background,
// 255 foreground, anything else unknown.
std::string load_ground_truth(const std::string& path, cv::Size size, cv::Mat& truth);

}  // namespace strokecut::batch
