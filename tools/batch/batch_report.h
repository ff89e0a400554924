// Scores against a ground truth, the summary lines and the JSON report of strokecut-batch.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/batch/stage_recorder.h"

namespace strokecut::batch {

struct Scores {
    double iou = 0;                 // |result and object| / |result or object|, known pixels only
    double error_rate_percent = 0;  // mislabelled known pixels, per cent of known pixels
};

// `truth`: 0 background, 255 foreground, other values unknown and left out. A result pixel of
// 128 or more counts as foreground. With no foreground in either, the IoU is 1.
Scores score_mask(const cv::Mat& result, const cv::Mat& truth);

struct MethodOutcome {
    std::string name;  // method_name(record.method)
    MethodRecord record;
    std::optional<Scores> scores;
};

// One line: method, time, and the scores when there are any.
std::string summary_line(const MethodOutcome& outcome);

struct ReportInputs {
    std::string image_path;
    cv::Size image_size;
    int foreground_seeds = 0;
    int background_seeds = 0;
    std::vector<MethodOutcome> methods;
};

std::string report_json(const ReportInputs& report);

// A JSON string literal of `text`: valid UTF-8 kept, every other byte as \u00XX of its value.
std::string json_string(const std::string& text);
// A JSON number with nine significant digits; null when not finite.
std::string json_number(double value);

}  // namespace strokecut::batch
