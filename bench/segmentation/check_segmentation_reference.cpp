// Compares both segmentations with reference results on a folder of photos.
//
//   check_segmentation_reference --data DIR [NAME...]
//
// DIR holds images/NAME.(jpg|png), scribbles/NAME.png (pure blue (B,G,R 255,0,0) marks the
// foreground, pure red (0,0,255) the background) and expected/NAME/ with result_blur_mask.png,
// result_mask.png and stdout.txt. For each photo the program runs one `r` press from the random
// generator's start-up state (coarse-to-fine, then single-scale) and prints, per method, the
// intersection over union of the foregrounds and the share of equal pixels, and how many
// progress lines match the expected ones. Without names it takes every folder in expected/.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "color_model/random_draw.h"
#include "strokecut/app_state.h"
#include "strokecut/console_progress.h"
#include "strokecut/segmentation_command.h"

namespace {

namespace fs = std::filesystem;

// Both values are fractions from 0 to 1; check_photo turns the equal share into per cent when
// printing.
struct Agreement {
    double iou = 0.0;
    double equal_share = 0.0;
};

// Needs masks of the same size with at least one pixel. For ours 255, 255, 0, 0 against expected
// 255, 0, 0, 0, both is 1, either 2 and equal 3, so the IoU is 0.5 and the equal share 0.75.
// Shared background raises only the equal share, so a small object's errors show mainly in the
// IoU.
Agreement compare_masks(const cv::Mat& ours, const cv::Mat& expected) {
    long long both = 0, either = 0, equal = 0;
    const long long count = static_cast<long long>(ours.total());
    for (long long k = 0; k < count; ++k) {
        const bool a = ours.data[k] >= 128;
        const bool b = expected.data[k] >= 128;
        both += a && b;
        either += a || b;
        equal += a == b;
    }
    return {either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either),
            static_cast<double>(equal) / static_cast<double>(count)};
}

// A newline at the end adds no empty last line, so texts that differ only there split alike; blank
// lines in between are kept and count.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened gives an empty string, so a missing stdout.txt counts as zero
// expected lines and does not fail the photo.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first extension that exists wins. The empty path returned otherwise makes the image read
// come back empty, which check_photo rejects.
fs::path find_image(const fs::path& data, const std::string& name) {
    for (const char* extension : {".jpg", ".png", ".jpeg", ".bmp"}) {
        const fs::path candidate = data / "images" / (name + extension);
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

// The result says only whether the inputs could be used. Masks or progress lines that differ from
// the expected ones are printed but still return true.
bool check_photo(const fs::path& data, const std::string& name) {
    const fs::path image_path = find_image(data, name);
    const cv::Mat image = cv::imread(image_path.string(), cv::IMREAD_COLOR);
    const cv::Mat scribbles =
        cv::imread((data / "scribbles" / (name + ".png")).string(), cv::IMREAD_COLOR);
    const fs::path expected_dir = data / "expected" / name;
    const cv::Mat expected_blur =
        cv::imread((expected_dir / "result_blur_mask.png").string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat expected_single =
        cv::imread((expected_dir / "result_mask.png").string(), cv::IMREAD_GRAYSCALE);
    if (image.empty() || scribbles.size() != image.size() || expected_blur.size() != image.size() ||
        expected_single.size() != image.size()) {
        std::cerr << name << ": missing or mismatched files\n";
        return false;
    }

    // The session has to start before the loop below, which writes the scribbles straight into the
    // state's seed masks instead of replaying strokes.
    strokecut::AppState state;
    strokecut::start_session(state, image);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b colour = scribbles.at<cv::Vec3b>(y, x);
            if (colour == cv::Vec3b(255, 0, 0)) state.fg_seeds.at<uchar>(y, x) = 255;
            if (colour == cv::Vec3b(0, 0, 255)) state.bg_seeds.at<uchar>(y, x) = 255;
        }
    }

    // Done for every photo, so its random draws do not depend on which photos ran before it.
    strokecut::reset_random_generator();
    std::ostringstream captured;
    strokecut::ConsoleProgress progress(captured);
    strokecut::run_segmentation_command(state, progress);

    const std::vector<std::string> ours = split_lines(captured.str());
    const std::vector<std::string> expected = split_lines(read_file(expected_dir / "stdout.txt"));
    std::size_t matching = 0;
    std::size_t first_difference = std::max(ours.size(), expected.size());
    for (std::size_t i = 0; i < std::max(ours.size(), expected.size()); ++i) {
        const bool same = i < ours.size() && i < expected.size() && ours[i] == expected[i];
        matching += same;
        if (!same && first_difference == std::max(ours.size(), expected.size())) {
            first_difference = i;
        }
    }

    const Agreement blur = compare_masks(state.result_blur_mask, expected_blur);
    const Agreement single = compare_masks(state.result_mask, expected_single);
    std::printf(
        "%-10s %4dx%-4d coarse-to-fine IoU %.4f equal %7.3f%% | single-scale IoU %.4f "
        "equal %7.3f%% | output lines %zu/%zu equal",
        name.c_str(), image.cols, image.rows, blur.iou, 100.0 * blur.equal_share, single.iou,
        100.0 * single.equal_share, matching, expected.size());
    if (matching != expected.size() || ours.size() != expected.size()) {
        std::printf(" (first difference at line %zu)", first_difference + 1);
    }
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path data;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else {
            names.push_back(argument);
        }
    }
    if (data.empty()) {
        std::cerr << "usage: check_segmentation_reference --data DIR [NAME...]\n";
        return 2;
    }
    if (names.empty()) {
        // A missing expected folder leaves the list empty instead of throwing, and the message
        // below reports it.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data / "expected", error)) {
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
    }
    if (names.empty()) {
        std::cerr << "no photos found under " << (data / "expected").string() << "\n";
        return 2;
    }
    bool all_read = true;
    // The call stands left of the && so that it runs for every name; the other way round, the
    // first failure would skip the remaining photos.
    for (const std::string& name : names) all_read = check_photo(data, name) && all_read;
    // Status 1 means some photo's files were missing or mismatched; poor agreement alone still
    // exits with 0.
    return all_read ? 0 : 1;
}
