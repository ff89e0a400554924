// Seed checks shared by the GUI's `r` and the batch tool.
//
// Seeds that cannot give a useful cut, found before a segmentation runs:
//   - error: no seed pixel at all; seeds of one class only (the other class has no colour
//     model, so the mask comes out empty or full); pixels seeded as both classes (the cut would
//     silently give them to the background).
//   - warning: a class with fewer than kFewSeedPixels pixels; its colour model rests on a
//     handful of samples.
// The batch tool turns an error into exit status 2 and prints warnings; the GUI prints a hint
// (app/painting_hint.h) and segments all the same.
//
// A seed pixel is any non-zero byte of fg_seeds or bg_seeds (CV_8UC1, same size).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "strokecut/strokes_file.h"

namespace strokecut {

// A class with 1 to kFewSeedPixels - 1 seed pixels draws a warning.
inline constexpr int kFewSeedPixels = 20;

struct SeedCounts {
    int foreground = 0;  // pixels set in fg_seeds
    int background = 0;  // pixels set in bg_seeds
    int both = 0;        // pixels set in both
    bool operator==(const SeedCounts&) const = default;
};

enum class SeedSeverity { warning, error };

enum class SeedProblem {
    no_seeds,
    only_foreground,
    only_background,
    both_classes,  // pixels seeded as foreground and background
    few_foreground,
    few_background,
};

struct SeedFinding {
    SeedSeverity severity = SeedSeverity::error;
    SeedProblem problem = SeedProblem::no_seeds;
    std::string message;  // one line, no program name
};

SeedCounts count_seeds(const cv::Mat& fg_seeds, const cv::Mat& bg_seeds);

// The findings for `counts`, errors first; empty when the seeds are fine. `source` names the
// seeds and starts every message, for example "the seeds in 'strokes.txt'".
std::vector<SeedFinding> check_seeds(const SeedCounts& counts, const std::string& source);

// The first error among `findings`, or nullptr.
const SeedFinding* first_error(const std::vector<SeedFinding>& findings);

// Points of strokes that lie outside an image: they paint nothing themselves (the segments
// between points are still painted where they cross the image).
struct PointsOutside {
    std::int64_t points = 0;            // points outside the image
    std::int64_t total_points = 0;      // points in all strokes
    std::int64_t strokes_entirely = 0;  // strokes with every point outside
    std::int64_t strokes_partly = 0;    // strokes with some points outside, not all
    bool operator==(const PointsOutside&) const = default;
};

PointsOutside count_points_outside(const std::vector<Stroke>& strokes, cv::Size image_size);

}  // namespace strokecut
