// The photos that the benchmarks segment, and how they score them.
//
// A scene is a photo with its seeds (and its ground truth when there is one): the bundled banana
// with its strokes file, or a photo of a data folder laid out as DIR/images/NAME.(jpg|png) with
// DIR/SUBDIR/NAME.png scribbles (pure blue foreground, pure red background) and, when present,
// DIR/gt/NAME.png (0 background, 255 foreground, 128 unscored). Photos whose scribbles are
// missing or of another size are left out. The scores leave out the unscored pixels.
#pragma once

#include <chrono>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "segmentation/progress.h"

namespace strokecut::bench {

struct Scene {
    std::string name;
    cv::Mat image;         // CV_8UC3
    cv::Mat fg_seeds;      // CV_8UC1, 255 where set
    cv::Mat bg_seeds;      // CV_8UC1, 255 where set
    cv::Mat ground_truth;  // CV_8UC1 or empty
};

// The seconds each method's call reports (method_timed), by Method.
struct MethodTimes : SegmentationObserver {
    double seconds[3] = {0.0, 0.0, 0.0};
    void method_timed(Method method, double s) override { seconds[static_cast<int>(method)] = s; }
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start);
double median(std::vector<double> values);

// Intersection over union of the foregrounds (bytes of 128 or more).
double iou(const cv::Mat& mask, const cv::Mat& truth);
// Mislabelled known pixels, per cent of the known pixels.
double error_percent(const cv::Mat& mask, const cv::Mat& truth);

// The bundled banana with its strokes and ground truth; an empty scene (message on stderr) when
// its files cannot be read.
Scene bundled_scene();
// The photos of a data folder with the scribbles of DIR/scribbles_folder, by name.
std::vector<Scene> data_scenes(const std::filesystem::path& data,
                               const std::string& scribbles_folder);
// The scene at another size: image bilinear, seeds and ground truth nearest-neighbour.
Scene resized(const Scene& scene, cv::Size size);

// OpenCV's cv::grabCut with 5 iterations in mode GC_INIT_WITH_MASK on the scene's seeds
// (foreground strokes GC_FGD, background strokes GC_BGD, every other pixel GC_PR_BGD; a pixel in
// both seed masks is background, as in the press), timed.
struct GrabCutResult {
    double seconds = 0.0;
    cv::Mat foreground;  // CV_8UC1, 255 on the foreground
};
GrabCutResult time_grab_cut(const Scene& scene);

}  // namespace strokecut::bench
