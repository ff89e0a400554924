// Quality of the refined method, the single-scale method and grabCut-5 on photos with a ground
// truth, from one kind of input:
//
//   bench_quality --data DIR --input dense|sparse|box|clicks [--method NAME]... [--only NAME]...
//                 [--set FIELD=VALUE]... [--threads N] [--seed N] [--tsv]
//
// dense / sparse: the scribbles of DIR/scribbles or DIR/scribbles-sparse. box: the ground truth's
// bounding box (foreground and unknown band) grown by 5% of its width and height on each side and
// clipped to the photo; outside it is background, nothing else is given (grabCut starts with
// GC_INIT_WITH_RECT on the same box). clicks: the simulated user of robot_user.h, up to 20 clicks,
// every method run from all clicks so far; NoC@85 and NoC@90 are the clicks to reach that IoU
// (20 when never reached) and IoU@k the IoU after k clicks.
//
// Methods (default all three): refined, single-scale, grabcut. Each run starts from the random
// state of a freshly started tool: the fits' generator reseeded, OpenCV's generator set back to
// its default state (--seed N: both seeded with N instead, to see how much a draw moves the
// scores). --set gives a field of the refined method's parameters (the names of
// RefinedParameters). IoU leaves out the ground truth's unknown band. --tsv prints one
// tab-separated line per photo and method (name, method, then the scores) instead of the table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_scenes.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "robot_user.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/single_scale.h"
#include "strokecut/segmentation_command.h"

namespace {

using namespace strokecut;
using namespace strokecut::bench;

constexpr int kMostClicks = 20;

// The random state each run starts from: 1 is a freshly started tool's; --seed gives others.
std::uint32_t g_seed = 1;

enum class Input { dense, sparse, box, clicks };

bool set_parameter(RefinedParameters& p, const std::string& assignment) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos) return false;
    const std::string field = assignment.substr(0, equals);
    const double value = std::atof(assignment.c_str() + equals + 1);
    const std::map<std::string, std::function<void(double)>> fields = {
        {"work_pixels", [&](double v) { p.work_pixels = static_cast<int>(v); }},
        {"rounds", [&](double v) { p.rounds = static_cast<int>(v); }},
        {"stop_changed_fraction", [&](double v) { p.stop_changed_fraction = v; }},
        {"smoothness", [&](double v) { p.smoothness = v; }},
        {"refit_tolerance", [&](double v) { p.refit_tolerance = v; }},
        {"sample_stride", [&](double v) { p.sample_stride = static_cast<int>(v); }},
        {"band_radius", [&](double v) { p.band_radius = static_cast<int>(v); }},
        {"fg_components", [&](double v) { p.fg_components = static_cast<int>(v); }},
        {"bg_components", [&](double v) { p.bg_components = static_cast<int>(v); }},
        {"star_prior", [&](double v) { p.star_prior = v != 0.0; }},
        {"star_colour_weight", [&](double v) { p.star_colour_weight = v; }},
        {"star_strength", [&](double v) { p.star_strength = v; }},
        {"rescale_rounds", [&](double v) { p.rescale_rounds = static_cast<int>(v); }},
        {"open_margin", [&](double v) { p.open_margin = v; }},
        {"second_start_share", [&](double v) { p.second_start_share = v; }},
    };
    const auto found = fields.find(field);
    if (found == fields.end()) return false;
    found->second(value);
    return true;
}

cv::Rect grown_box(const cv::Mat& truth) {
    const cv::Rect tight = cv::boundingRect(truth != 0);
    const int gx = static_cast<int>(std::lround(0.05 * tight.width));
    const int gy = static_cast<int>(std::lround(0.05 * tight.height));
    const cv::Rect grown(tight.x - gx, tight.y - gy, tight.width + 2 * gx, tight.height + 2 * gy);
    return grown & cv::Rect(0, 0, truth.cols, truth.rows);
}

// One method's mask from the seeds, from a fresh random state. grabCut with a box starts from
// the box instead of the seeds.
cv::Mat run_method(const std::string& method, const Scene& scene, const cv::Mat& fg,
                   const cv::Mat& bg, const RefinedParameters& parameters,
                   const cv::Rect* box = nullptr) {
    process_random_generator().seed(g_seed);
    cv::theRNG() = g_seed == 1 ? cv::RNG() : cv::RNG(g_seed);
    if (method == "refined") {
        return segment_refined(scene.image, fg, bg, parameters);
    }
    if (method == "single-scale") {
        return segment_single_scale(scene.image, fg, bg, kSegmentationLambda);
    }
    cv::Mat mask(scene.image.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    cv::Mat bgd_model, fgd_model;
    if (box) {
        // A box that leaves no background outside it gives grabCut nothing to learn from: it
        // refuses, and its answer counts as the box itself.
        try {
            cv::grabCut(scene.image, mask, *box, bgd_model, fgd_model, 5, cv::GC_INIT_WITH_RECT);
        } catch (const cv::Exception&) {
            mask.setTo(cv::GC_BGD);
            mask(*box).setTo(cv::GC_FGD);
        }
    } else {
        mask.setTo(cv::GC_FGD, fg);
        mask.setTo(cv::GC_BGD, bg);
        cv::grabCut(scene.image, mask, cv::Rect(), bgd_model, fgd_model, 5, cv::GC_INIT_WITH_MASK);
    }
    return (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
}

// The scores of one method on one scene: {IoU} for strokes and boxes; {NoC@85, NoC@90, IoU@2,
// IoU@3, IoU@5, IoU@10} for clicks.
std::vector<double> score(const std::string& method, const Scene& scene, Input input,
                          const RefinedParameters& parameters) {
    if (input == Input::dense || input == Input::sparse) {
        return {iou(run_method(method, scene, scene.fg_seeds, scene.bg_seeds, parameters),
                    scene.ground_truth)};
    }
    if (input == Input::box) {
        const cv::Rect box = grown_box(scene.ground_truth);
        cv::Mat fg(scene.image.size(), CV_8UC1, cv::Scalar(0));
        cv::Mat bg(scene.image.size(), CV_8UC1, cv::Scalar(255));
        bg(box).setTo(0);
        if (cv::countNonZero(bg) == 0) {
            // Nothing outside the box to learn the background from: every method's answer is the
            // box itself (grabCut refuses such a box, the refined method has no seed to start).
            return {iou(cv::Mat(scene.image.size(), CV_8UC1, cv::Scalar(255)), scene.ground_truth)};
        }
        return {iou(run_method(method, scene, fg, bg, parameters, &box), scene.ground_truth)};
    }
    cv::Mat fg(scene.image.size(), CV_8UC1, cv::Scalar(0)), bg = fg.clone(), result;
    double noc85 = kMostClicks, noc90 = kMostClicks;
    std::vector<double> at(kMostClicks + 1, 0.0);
    for (int clicks = 1; clicks <= kMostClicks; ++clicks) {
        const Click click = next_click(scene.ground_truth, result, clicks - 1);
        if (click.at.x >= 0) paint_click(click, fg, bg);
        result = run_method(method, scene, fg, bg, parameters);
        at[clicks] = iou(result, scene.ground_truth);
        if (at[clicks] >= 0.85 && noc85 == kMostClicks) noc85 = clicks;
        if (at[clicks] >= 0.90 && noc90 == kMostClicks) noc90 = clicks;
        if (noc90 < kMostClicks && clicks >= 10) break;
    }
    for (int k = 1; k <= kMostClicks; ++k) {
        if (at[k] == 0.0 && k > 1) at[k] = at[k - 1];  // reached 90% early: the IoU stays
    }
    return {noc85, noc90, at[2], at[3], at[5], at[10]};
}

constexpr const char* kUsage =
    "usage: bench_quality --data DIR --input dense|sparse|box|clicks [--method NAME]...\n"
    "                     [--only NAME]... [--set FIELD=VALUE]... [--threads N] [--seed N]\n"
    "                     [--tsv]\n";

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data;
    Input input = Input::dense;
    std::vector<std::string> methods, only;
    RefinedParameters parameters;
    int threads = 2;
    bool tsv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return std::printf("%s", kUsage), 0;
        if (option == "--tsv") {
            tsv = true;
            continue;
        }
        if (i + 1 >= argc) return std::fprintf(stderr, "%s", kUsage), 2;
        const std::string value = argv[++i];
        if (option == "--data") {
            data = value;
        } else if (option == "--input") {
            const std::map<std::string, Input> inputs = {{"dense", Input::dense},
                                                         {"sparse", Input::sparse},
                                                         {"box", Input::box},
                                                         {"clicks", Input::clicks}};
            if (!inputs.count(value)) return std::fprintf(stderr, "%s", kUsage), 2;
            input = inputs.at(value);
        } else if (option == "--method") {
            if (value != "refined" && value != "single-scale" && value != "grabcut") {
                return std::fprintf(stderr, "unknown method '%s'\n", value.c_str()), 2;
            }
            methods.push_back(value);
        } else if (option == "--only") {
            only.push_back(value);
        } else if (option == "--set") {
            if (!set_parameter(parameters, value)) {
                return std::fprintf(stderr, "--set: unknown field in '%s'\n", value.c_str()), 2;
            }
        } else if (option == "--seed") {
            g_seed = static_cast<std::uint32_t>(std::max(1, std::atoi(value.c_str())));
        } else if (option == "--threads") {
            threads = std::max(1, std::atoi(value.c_str()));
        } else {
            return std::fprintf(stderr, "%s", kUsage), 2;
        }
    }
    if (data.empty()) return std::fprintf(stderr, "%s", kUsage), 2;
    if (methods.empty()) methods = {"refined", "single-scale", "grabcut"};
    set_thread_count(threads);
    cv::setNumThreads(threads);

    std::vector<Scene> scenes =
        data_scenes(data, input == Input::sparse ? "scribbles-sparse" : "scribbles");
    std::erase_if(scenes, [&](const Scene& scene) {
        return scene.ground_truth.empty() ||
               (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end());
    });
    if (scenes.empty()) return std::fprintf(stderr, "no photo with a ground truth\n"), 2;

    const bool clicks = input == Input::clicks;
    const std::vector<std::string> columns =
        clicks ? std::vector<std::string>{"NoC@85", "NoC@90", "IoU@2", "IoU@3", "IoU@5", "IoU@10"}
               : std::vector<std::string>{"IoU"};
    if (!tsv) {
        std::printf("| photo |");
        for (const auto& m : methods) {
            for (const auto& c : columns) std::printf(" %s %s |", m.c_str(), c.c_str());
        }
        std::printf("\n|---|");
        for (std::size_t k = 0; k < methods.size() * columns.size(); ++k) std::printf("---|");
        std::printf("\n");
    }
    std::vector<std::vector<double>> sums(methods.size(), std::vector<double>(columns.size()));
    for (const Scene& scene : scenes) {
        if (!tsv) std::printf("| %s |", scene.name.c_str());
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const std::vector<double> scores = score(methods[m], scene, input, parameters);
            if (tsv) std::printf("%s\t%s", scene.name.c_str(), methods[m].c_str());
            for (std::size_t c = 0; c < scores.size(); ++c) {
                sums[m][c] += scores[c];
                std::printf(tsv ? "\t%.4f" : " %.4f |", scores[c]);
            }
            if (tsv) std::printf("\n");
        }
        if (!tsv) std::printf("\n");
        std::fflush(stdout);
    }
    if (!tsv) {
        std::printf("| mean |");
        for (const auto& method_sums : sums) {
            for (const double sum : method_sums) std::printf(" %.4f |", sum / scenes.size());
        }
        std::printf("\n");
    }
    return 0;
}
