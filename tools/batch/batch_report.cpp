#include "tools/batch/batch_report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace strokecut::batch {

Scores score_mask(const cv::Mat& result, const cv::Mat& truth) {
    long intersection = 0, united = 0, known = 0, wrong = 0;
    for (std::size_t k = 0; k < truth.total(); ++k) {
        const unsigned char t = truth.data[k];
        if (t != 0 && t != 255) continue;
        const bool in_result = result.data[k] >= 128;
        const bool in_truth = t == 255;
        ++known;
        intersection += in_result && in_truth;
        united += in_result || in_truth;
        wrong += in_result != in_truth;
    }
    Scores scores;
    scores.iou = united == 0 ? 1.0 : double(intersection) / double(united);
    scores.error_rate_percent = known == 0 ? 0.0 : 100.0 * double(wrong) / double(known);
    return scores;
}

std::string summary_line(const MethodOutcome& outcome) {
    char text[256];
    int length = std::snprintf(text, sizeof text, "%s: %.3f s, %d cuts", outcome.name.c_str(),
                               outcome.record.seconds, outcome.record.cuts);
    if (outcome.scores) {
        std::snprintf(text + length, sizeof text - length, ", IoU %.4f, error %.2f%%",
                      outcome.scores->iou, outcome.scores->error_rate_percent);
    }
    return text;
}

namespace {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void write_method(std::ostream& out, const MethodOutcome& method) {
    const MethodRecord& record = method.record;
    out << "    {\n      \"method\": " << json_string(method.name)
        << ",\n      \"seconds\": " << json_number(record.seconds)
        << ",\n      \"cuts\": " << record.cuts << ",\n      \"stage_seconds\": {";
    for (std::size_t i = 0; i < record.stage_seconds.size(); ++i) {
        out << (i ? ", " : "") << json_string(record.stage_seconds[i].first) << ": "
            << json_number(record.stage_seconds[i].second);
    }
    out << "},\n      \"fits\": [";
    for (std::size_t i = 0; i < record.fits.size(); ++i) {
        out << (i ? ", " : "") << "{\"iterations\": " << record.fits[i].iterations
            << ", \"last_change\": " << json_number(record.fits[i].last_change) << "}";
    }
    out << "]";
    if (method.scores) {
        out << ",\n      \"iou\": " << json_number(method.scores->iou)
            << ",\n      \"error_rate_percent\": "
            << json_number(method.scores->error_rate_percent);
    }
    out << "\n    }";
}

}  // namespace

std::string report_json(const ReportInputs& report) {
    std::ostringstream out;
    out << "{\n  \"image\": " << json_string(report.image_path)
        << ",\n  \"width\": " << report.image_size.width
        << ",\n  \"height\": " << report.image_size.height
        << ",\n  \"foreground_seed_pixels\": " << report.foreground_seeds
        << ",\n  \"background_seed_pixels\": " << report.background_seeds
        << ",\n  \"methods\": [\n";
    for (std::size_t i = 0; i < report.methods.size(); ++i) {
        if (i) out << ",\n";
        write_method(out, report.methods[i]);
    }
    out << "\n  ]\n}\n";
    return out.str();
}

}  // namespace strokecut::batch
