/*
 * Loads the photos, seeds and ground truths that the benchmarks run on, brings them to another
 * size, times cv::grabCut on them and scores masks. A scene starts either from the banana's
 * strokes, replayed through an application session, or from scribble images read pixel by pixel.
 * Both ways leave the ground truth empty when it is missing or differs in size from the photo, so
 * callers test for that before scoring. The scores walk the raw bytes of both masks with one
 * index, which needs continuous one-byte masks of equal size.
 */
#include "bench_scenes.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "strokecut/app_state.h"
#include "strokecut/image_file.h"
#include "strokecut/strokes_file.h"

namespace strokecut::bench {

namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. Needs at least one value. An even count
// averages the middle two: 10, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double iou(const cv::Mat& mask, const cv::Mat& truth) {
    long long both = 0, either = 0;
    for (std::size_t k = 0; k < truth.total(); ++k) {
        if (truth.data[k] == 128) continue;
        const bool a = mask.data[k] >= 128;
        const bool b = truth.data[k] >= 128;
        both += a && b;
        either += a || b;
    }
    // Two empty foregrounds agree fully and score 1, which also avoids dividing by zero.
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

double error_percent(const cv::Mat& mask, const cv::Mat& truth) {
    long long wrong = 0, known = 0;
    for (std::size_t k = 0; k < truth.total(); ++k) {
        // Stricter than iou, which leaves out only 128: here a truth byte of 200 is skipped too,
        // while iou counts it as foreground.
        if (truth.data[k] != 0 && truth.data[k] != 255) continue;
        ++known;
        wrong += (mask.data[k] >= 128) != (truth.data[k] == 255);
    }
    return known == 0 ? 0.0 : 100.0 * static_cast<double>(wrong) / static_cast<double>(known);
}

Scene bundled_scene() {
    const std::string dir = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/";
    Scene scene;
    scene.name = "banana";
    std::string error = read_checked_source_image(dir + "banana.jpg", scene.image);
    std::vector<Stroke> strokes;
    if (!error.empty() || !read_strokes_file(dir + "banana_strokes.txt", strokes, error)) {
        std::fprintf(stderr, "cannot read the bundled scene: %s\n", error.c_str());
        return {};
    }
    AppState state;
    start_session(state, scene.image);
    replay_strokes(state, strokes);
    scene.fg_seeds = state.fg_seeds.clone();
    scene.bg_seeds = state.bg_seeds.clone();
    const cv::Mat truth = cv::imread(dir + "banana_gt.png", cv::IMREAD_GRAYSCALE);
    // An unreadable file gives an empty matrix, so this one comparison covers both a missing truth
    // and one of another size.
    if (truth.size() == scene.image.size()) scene.ground_truth = truth;
    return scene;
}

std::vector<Scene> data_scenes(const fs::path& data, const std::string& scribbles_folder) {
    std::vector<Scene> scenes;
    std::vector<fs::path> images;
    std::error_code error;
    // With the error code, a missing folder yields no entries instead of an exception, and the
    // result is an empty list.
    for (const auto& entry : fs::directory_iterator(data / "images", error)) {
        images.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the scene order the same between runs.
    std::sort(images.begin(), images.end());
    for (const fs::path& path : images) {
        Scene scene;
        scene.name = path.stem().string();
        scene.image = cv::imread(path.string(), cv::IMREAD_COLOR);
        const cv::Mat scribbles = cv::imread(
            (data / scribbles_folder / (scene.name + ".png")).string(), cv::IMREAD_COLOR);
        if (scene.image.empty() || scribbles.size() != scene.image.size()) continue;
        scene.fg_seeds = cv::Mat(scene.image.size(), CV_8UC1, cv::Scalar(0));
        scene.bg_seeds = cv::Mat(scene.image.size(), CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < scribbles.rows; ++y) {
            for (int x = 0; x < scribbles.cols; ++x) {
                const cv::Vec3b colour = scribbles.at<cv::Vec3b>(y, x);
                // OpenCV stores blue first. The match is exact, so a blended pixel at a scribble's
                // edge seeds nothing.
                if (colour == cv::Vec3b(255, 0, 0)) scene.fg_seeds.at<uchar>(y, x) = 255;
                if (colour == cv::Vec3b(0, 0, 255)) scene.bg_seeds.at<uchar>(y, x) = 255;
            }
        }
        const cv::Mat truth =
            cv::imread((data / "gt" / (scene.name + ".png")).string(), cv::IMREAD_GRAYSCALE);
        if (truth.size() == scene.image.size()) scene.ground_truth = truth;
        scenes.push_back(scene);
    }
    return scenes;
}

Scene resized(const Scene& scene, cv::Size size) {
    if (scene.image.size() == size) return scene;
    Scene out;
    out.name = scene.name;
    cv::resize(scene.image, out.image, size, 0, 0, cv::INTER_LINEAR);
    // Nearest-neighbour keeps the bytes to values already present; blending 0 with 255 could
    // produce 128, which iou reads as unscored.
    cv::resize(scene.fg_seeds, out.fg_seeds, size, 0, 0, cv::INTER_NEAREST);
    cv::resize(scene.bg_seeds, out.bg_seeds, size, 0, 0, cv::INTER_NEAREST);
    if (!scene.ground_truth.empty()) {
        cv::resize(scene.ground_truth, out.ground_truth, size, 0, 0, cv::INTER_NEAREST);
    }
    return out;
}

GrabCutResult time_grab_cut(const Scene& scene) {
    // A pixel in both seed masks is background, as in the press.
    cv::Mat mask(scene.image.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    mask.setTo(cv::GC_FGD, scene.fg_seeds);
    mask.setTo(cv::GC_BGD, scene.bg_seeds);
    cv::Mat bgd_model, fgd_model;
    // The clock starts once the mask is ready, so only the grabCut call is timed.
    const auto start = Clock::now();
    cv::grabCut(scene.image, mask, cv::Rect(), bgd_model, fgd_model, 5, cv::GC_INIT_WITH_MASK);
    const double seconds = seconds_since(start);
    cv::Mat foreground = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    return {seconds, foreground};
}

}  // namespace strokecut::bench
