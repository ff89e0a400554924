// The refined method against the single-scale method and grabCut, over several random draws.
//
//   bench_refined [--data DIR] [--draws N] [--threads N] [--size own|WxH] [--only NAME]...
//                 [--rounds N] [--stop F] [--work-pixels N] [--smoothness F] [--stride N]
//                 [--refit-tolerance F] [--band-radius N]
//
// Scenes: the bundled banana, and with --data every photo of DIR with dense scribbles
// (DIR/scribbles, named NAME/d) and with sparse ones (DIR/scribbles-sparse, NAME/s) that has a
// ground truth; each at its own size or at the one --size names. Both methods' masks depend on
// the initial means that the colour-model fits draw, so each scene runs with the generator
// seeded 1 .. N (default 8): the single-scale method, then the refined method with the given
// parameters (the defaults where not given), from the same seed. Per scene the table gives
// grabCut-5's IoU, each method's IoU averaged over the draws, both methods' median times (as
// their calls report them) and the median of the per-draw ratios refined / single; then the
// mean IoU per kind of strokes (the banana counts in both) and the largest and the median of
// the per-scene ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_scenes.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "segmentation/progress.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/single_scale.h"
#include "strokecut/segmentation_command.h"

namespace {

using namespace strokecut;
using namespace strokecut::bench;

struct Row {
    double grab_cut_iou = 0.0, single_iou = 0.0, refined_iou = 0.0;
    double single_seconds = 0.0, refined_seconds = 0.0, ratio = 0.0;
};

Row run_scene(const Scene& scene, int draws, const RefinedParameters& parameters) {
    Row row;
    row.grab_cut_iou = iou(time_grab_cut(scene).foreground, scene.ground_truth);
    std::vector<double> single_times, refined_times, ratios;
    for (int draw = 1; draw <= draws; ++draw) {
        MethodTimes single_times_of, refined_times_of;
        process_random_generator().seed(static_cast<std::uint32_t>(draw));
        const cv::Mat single = segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                    kSegmentationLambda, single_times_of);
        process_random_generator().seed(static_cast<std::uint32_t>(draw));
        const cv::Mat refined = segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                parameters, refined_times_of);
        const double single_s = single_times_of.seconds[static_cast<int>(Method::single_scale)];
        const double refined_s = refined_times_of.seconds[static_cast<int>(Method::refined)];
        single_times.push_back(single_s);
        refined_times.push_back(refined_s);
        ratios.push_back(refined_s / single_s);
        row.single_iou += iou(single, scene.ground_truth) / draws;
        row.refined_iou += iou(refined, scene.ground_truth) / draws;
    }
    row.single_seconds = median(single_times);
    row.refined_seconds = median(refined_times);
    row.ratio = median(ratios);
    return row;
}

constexpr const char* kUsage =
    "usage: bench_refined [--data DIR] [--draws N] [--threads N] [--size own|WxH] "
    "[--only NAME]...\n"
    "                     [--rounds N] [--stop F] [--work-pixels N] [--smoothness F] "
    "[--stride N]\n"
    "                     [--refit-tolerance F] [--band-radius N]\n";

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path data;
    int draws = 8;
    int threads = 1;
    cv::Size size;
    std::vector<std::string> only;
    RefinedParameters parameters;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        const char* value = has_value ? argv[i + 1] : "";
        if (option == "--help" || option == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (!has_value) return std::fprintf(stderr, "%s", kUsage), 2;
        ++i;
        if (option == "--data") {
            data = value;
        } else if (option == "--draws") {
            draws = std::max(1, std::atoi(value));
        } else if (option == "--threads") {
            threads = std::max(1, std::atoi(value));
        } else if (option == "--size") {
            if (std::string(value) != "own" &&
                (std::sscanf(value, "%dx%d", &size.width, &size.height) != 2 || size.width < 1 ||
                 size.height < 1)) {
                return std::fprintf(stderr, "--size: own or WxH\n"), 2;
            }
        } else if (option == "--only") {
            only.push_back(value);
        } else if (option == "--rounds") {
            parameters.rounds = std::atoi(value);
        } else if (option == "--stop") {
            parameters.stop_changed_fraction = std::atof(value);
        } else if (option == "--work-pixels") {
            parameters.work_pixels = std::atoi(value);
        } else if (option == "--smoothness") {
            parameters.smoothness = std::atof(value);
        } else if (option == "--stride") {
            parameters.sample_stride = std::atoi(value);
        } else if (option == "--refit-tolerance") {
            parameters.refit_tolerance = std::atof(value);
        } else if (option == "--band-radius") {
            parameters.band_radius = std::atoi(value);
        } else {
            return std::fprintf(stderr, "%s", kUsage), 2;
        }
    }
    set_thread_count(threads);
    cv::setNumThreads(threads);

    struct Named {
        Scene scene;
        int kind;  // 0 dense, 1 sparse, 2 both (the banana's one set of strokes)
    };
    std::vector<Named> scenes;
    if (Scene banana = bundled_scene(); !banana.image.empty()) scenes.push_back({banana, 2});
    if (!data.empty()) {
        for (const int kind : {0, 1}) {
            for (Scene& scene : data_scenes(data, kind == 0 ? "scribbles" : "scribbles-sparse")) {
                scene.name += kind == 0 ? "/d" : "/s";
                scenes.push_back({std::move(scene), kind});
            }
        }
    }
    std::erase_if(scenes, [&](const Named& named) {
        const std::string& name = named.scene.name;
        const bool named_out =
            !only.empty() && std::none_of(only.begin(), only.end(), [&](auto& o) {
                return name == o || name.rfind(o + "/", 0) == 0;
            });
        return named.scene.ground_truth.empty() || named_out;
    });
    if (scenes.empty()) return std::fprintf(stderr, "no scene with a ground truth\n"), 2;

    std::printf(
        "refined against single-scale, %d draws, %d threads; IoU averaged over the draws\n"
        "| scene | size | grabCut-5 | single-scale | refined | single s | refined s | ratio |\n"
        "|---|---|---|---|---|---|---|---|\n",
        draws, threads);
    double sums[2][3] = {};
    int counts[2] = {};
    std::vector<double> ratios;
    for (Named& named : scenes) {
        if (size.width > 0) named.scene = resized(named.scene, size);
        const Row row = run_scene(named.scene, draws, parameters);
        std::printf("| %s | %d x %d | %.4f | %.4f | %.4f | %.4f | %.4f | %.2f |\n",
                    named.scene.name.c_str(), named.scene.image.cols, named.scene.image.rows,
                    row.grab_cut_iou, row.single_iou, row.refined_iou, row.single_seconds,
                    row.refined_seconds, row.ratio);
        std::fflush(stdout);
        for (int kind = 0; kind < 2; ++kind) {
            if (named.kind != kind && named.kind != 2) continue;
            sums[kind][0] += row.grab_cut_iou;
            sums[kind][1] += row.single_iou;
            sums[kind][2] += row.refined_iou;
            ++counts[kind];
        }
        ratios.push_back(row.ratio);
    }
    for (int kind = 0; kind < 2; ++kind) {
        if (counts[kind] == 0) continue;
        std::printf("| mean, %s | | %.4f | %.4f | %.4f | | | |\n", kind == 0 ? "dense" : "sparse",
                    sums[kind][0] / counts[kind], sums[kind][1] / counts[kind],
                    sums[kind][2] / counts[kind]);
    }
    std::printf("ratio refined / single over the scenes: median %.2f, largest %.2f\n",
                median(ratios), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
