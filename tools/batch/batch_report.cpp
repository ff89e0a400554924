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
    const int cuts = outcome.record.cuts;
    int length = std::snprintf(text, sizeof text, "%s: %.3f s, %d %s", outcome.name.c_str(),
                               outcome.record.seconds, cuts, cuts == 1 ? "cut" : "cuts");
    if (outcome.scores) {
        std::snprintf(text + length, sizeof text - length, ", IoU %.4f, error %.2f%%",
                      outcome.scores->iou, outcome.scores->error_rate_percent);
    }
    return text;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when the byte there does not
// start one (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short).
std::size_t utf8_sequence_length(const std::string& text, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (pos + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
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
    if (record.method == Method::refined) {
        out << ",\n      \"rounds\": [";
        for (std::size_t i = 0; i < record.round_changes.size(); ++i) {
            out << (i ? ", " : "")
                << "{\"changed_fraction\": " << json_number(record.round_changes[i]) << "}";
        }
        out << "]";
    }
    if (method.scores) {
        out << ",\n      \"iou\": " << json_number(method.scores->iou)
            << ",\n      \"error_rate_percent\": "
            << json_number(method.scores->error_rate_percent);
    }
    out << "\n    }";
}

}  // namespace

// A JSON string literal. Valid UTF-8 is kept as it is. A file name is bytes, not text, and may
// hold bytes that are not UTF-8, which a JSON text cannot carry: each such byte is written as
// \u00XX with the byte's value (the character the byte stands for in Latin-1). The report is
// then always valid JSON and keeps every byte's value; a reader sees U+00XX for such a byte.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    const auto escape = [&out](unsigned char c) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++pos;
        } else if (c < 0x20) {
            escape(c);
            ++pos;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++pos;
        } else if (const std::size_t length = utf8_sequence_length(text, pos); length > 0) {
            out.append(text, pos, length);
            pos += length;
        } else {
            escape(c);
            ++pos;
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

std::string report_json(const ReportInputs& report) {
    std::ostringstream out;
    // A failure inside the stream (memory running out) is thrown, never a report cut short.
    out.exceptions(std::ios::badbit | std::ios::failbit);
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
