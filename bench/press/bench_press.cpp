// Times one `r` press (coarse-to-fine, then single-scale, through run_segmentation_command)
// against OpenCV's cv::grabCut with 5 iterations in mode GC_INIT_WITH_MASK on the same seeds
// (foreground strokes GC_FGD, background strokes GC_BGD, every other pixel GC_PR_BGD), and the
// refined method after the press.
//
//   bench_press [--data DIR] [--scribbles SUBDIR] [--runs N] [--threads N]... [--only NAME]...
//               [--size own|1280x960] [--no-bundled] [--quality]
//
// Images: the bundled banana with its strokes (and its ground truth) unless --no-bundled, and,
// with --data, every DIR/images/NAME.(jpg|png) that has DIR/SUBDIR/NAME.png (SUBDIR: scribbles
// unless --scribbles names another; pure blue foreground, pure red background) and, when
// present, DIR/gt/NAME.png (0 background, 255 foreground, 128 unscored). Each image (or only
// those named with --only) runs at its own size and at 1280 x 960 (or at the one --size names;
// image resized bilinearly, seeds and ground truth nearest-neighbour). Thread counts default to
// 2 and every core; both sides get the same count (cv::setNumThreads and set_thread_count). Per
// image, size and thread count the two run alternately N times (default 5); the table gives
// both medians, the median and the largest of the per-pair ratios (press / grabCut), the peak
// resident memory of one strokecut-batch run of the same image and seeds on the same thread
// count (the batch tool from this program's folder, in a child process), the intersection over
// union of each result with the ground truth, and the median of the refined method's time over
// the single-scale method's (each run alone from the start-up draws, as its call reports it).
// --quality runs each image once at its own size on the first thread count and prints only the IoU
// and error rate of the three methods and grabCut, with their means.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_scenes.h"
#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/image_file.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"

namespace {

namespace fs = std::filesystem;
using namespace strokecut;
using namespace strokecut::bench;

struct PressResult {
    double seconds = 0.0;          // the press: coarse-to-fine, then single-scale
    double single_seconds = 0.0;   // the single-scale method alone, from the start-up draws
    double refined_seconds = 0.0;  // the refined method alone, from the start-up draws
    cv::Mat coarse_to_fine;
    cv::Mat single_scale;
    cv::Mat refined;  // run after the press, as strokecut-batch --method all runs it
};

// One press, then the refined method on the same seeds with the draws that follow the press's
// (as strokecut-batch --method all runs them); then the single-scale and the refined method
// each alone from the start-up draws (the same first cut), timed as their calls report it.
PressResult time_press(const Scene& scene) {
    AppState state;
    start_session(state, scene.image);
    scene.fg_seeds.copyTo(state.fg_seeds);
    scene.bg_seeds.copyTo(state.bg_seeds);
    reset_random_generator();
    MethodTimes times;
    const auto start = Clock::now();
    run_segmentation_command(state, times);
    const double seconds = seconds_since(start);
    const cv::Mat refined = segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                            RefinedParameters{}, times);
    MethodTimes alone;
    reset_random_generator();
    segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda,
                         alone);
    reset_random_generator();
    segment_refined(state.source_image, state.fg_seeds, state.bg_seeds, RefinedParameters{}, alone);
    return {seconds,
            alone.seconds[static_cast<int>(Method::single_scale)],
            alone.seconds[static_cast<int>(Method::refined)],
            state.result_blur_mask,
            state.result_mask,
            refined};
}

// Peak resident memory (MiB) of one strokecut-batch run of the scene (seeds as masks) on
// `threads` threads: the batch tool beside this program, in a process of its own started by
// resource_probe (a process spawned from this one would count this one's memory as its own);
// 0 when it cannot be run.
double batch_peak_mib(const Scene& scene, int threads) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 0.0;
    self[length] = '\0';
    const fs::path bin = fs::path(self).parent_path();
    std::string pattern = (fs::temp_directory_path() / "bench_press.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 0.0;
    const fs::path dir = pattern;
    cv::imwrite((dir / "image.png").string(), scene.image);
    cv::imwrite((dir / "fg.png").string(), scene.fg_seeds);
    cv::imwrite((dir / "bg.png").string(), scene.bg_seeds);
    std::vector<std::string> args = {(bin / "resource_probe").string(),
                                     "run",
                                     (bin / "strokecut-batch").string(),
                                     (dir / "image.png").string(),
                                     "--fg-mask",
                                     (dir / "fg.png").string(),
                                     "--bg-mask",
                                     (dir / "bg.png").string(),
                                     "--out-dir",
                                     (dir / "out").string(),
                                     "--threads",
                                     std::to_string(threads),
                                     "--quiet"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    double mib = 0.0;
    if (pipe(pipe_ends) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        pid_t pid = 0;
        const bool started =
            posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        std::string output;
        char buffer[4096];
        ssize_t n = 0;
        while (started && (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipe_ends[0]);
        int status = 0;
        if (started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            const std::size_t at = output.rfind("peak_rss_mb=");
            if (at != std::string::npos) mib = std::atof(output.c_str() + at + 12);
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return mib;
}

void run_case(const Scene& scene, int threads, int runs) {
    cv::setNumThreads(threads);
    set_thread_count(threads);
    std::vector<double> press_times, grab_cut_times, ratios, refined_ratios;
    PressResult press;
    GrabCutResult grab_cut;
    for (int run = 0; run < runs; ++run) {
        press = time_press(scene);
        grab_cut = time_grab_cut(scene);
        press_times.push_back(press.seconds);
        grab_cut_times.push_back(grab_cut.seconds);
        ratios.push_back(press.seconds / grab_cut.seconds);
        refined_ratios.push_back(press.refined_seconds / press.single_seconds);
    }
    char quality[96] = "      -       -       -       -";
    if (!scene.ground_truth.empty()) {
        std::snprintf(quality, sizeof quality, "%7.4f %7.4f %7.4f %7.4f",
                      iou(press.coarse_to_fine, scene.ground_truth),
                      iou(press.single_scale, scene.ground_truth),
                      iou(press.refined, scene.ground_truth),
                      iou(grab_cut.foreground, scene.ground_truth));
    }
    std::printf(
        "| %-8s | %4d x %-4d | %2d | %7.3f | %7.3f | %5.2f | %5.2f | %6.0f | %s | %5.2f |\n",
        scene.name.c_str(), scene.image.cols, scene.image.rows, threads, median(press_times),
        median(grab_cut_times), median(ratios), *std::max_element(ratios.begin(), ratios.end()),
        batch_peak_mib(scene, threads), quality, median(refined_ratios));
    std::fflush(stdout);
}

constexpr const char* kUsage =
    "usage: bench_press [--data DIR] [--scribbles SUBDIR] [--runs N] [--threads N]... "
    "[--only NAME]... [--size own|1280x960] [--no-bundled] [--quality]\n";

}  // namespace

int main(int argc, char** argv) {
    fs::path data;
    int runs = 5;
    std::vector<int> thread_counts;
    std::vector<std::string> only;
    std::string scribbles_folder = "scribbles";
    bool with_bundled = true;
    bool quality_only = false;
    bool own_size = true;
    bool large_size = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (option == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--threads" && i + 1 < argc) {
            thread_counts.push_back(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--scribbles" && i + 1 < argc) {
            scribbles_folder = argv[++i];
        } else if (option == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (option == "--size" && i + 1 < argc) {
            const std::string size = argv[++i];
            own_size = size == "own";
            large_size = size == "1280x960";
            if (!own_size && !large_size)
                return std::fprintf(stderr, "--size: own or 1280x960\n"), 2;
        } else if (option == "--quality") {
            quality_only = true;
        } else if (option == "--no-bundled") {
            with_bundled = false;
        } else if (option == "--help" || option == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    if (thread_counts.empty()) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        thread_counts = {2};
        if (cores != 2) thread_counts.push_back(cores);
    }

    std::vector<Scene> scenes;
    if (with_bundled) {
        Scene bundled = bundled_scene();
        if (!bundled.image.empty()) scenes.push_back(bundled);
    }
    if (!data.empty()) {
        for (Scene& scene : data_scenes(data, scribbles_folder)) scenes.push_back(std::move(scene));
    }
    if (!only.empty()) {
        std::erase_if(scenes, [&](const Scene& scene) {
            return std::find(only.begin(), only.end(), scene.name) == only.end();
        });
    }
    if (scenes.empty()) return 2;

    if (quality_only) {
        // One press, the refined method and grabCut per image at its own size: IoU and error.
        const int threads = thread_counts.front();
        cv::setNumThreads(threads);
        set_thread_count(threads);
        std::printf("IoU and error (%% of known pixels) against the ground truth, %s\n",
                    scribbles_folder.c_str());
        std::printf(
            "| image | coarse-to-fine | single-scale | refined | grabCut-5 | refined s / "
            "single s |\n|---|---|---|---|---|---|\n");
        double sums[8] = {};
        int scored = 0;
        for (const Scene& scene : scenes) {
            if (scene.ground_truth.empty()) continue;
            const PressResult press = time_press(scene);
            const GrabCutResult grab_cut = time_grab_cut(scene);
            const cv::Mat* masks[4] = {&press.coarse_to_fine, &press.single_scale, &press.refined,
                                       &grab_cut.foreground};
            std::printf("| %s |", scene.name.c_str());
            for (int m = 0; m < 4; ++m) {
                const double i = iou(*masks[m], scene.ground_truth);
                const double e = error_percent(*masks[m], scene.ground_truth);
                sums[2 * m] += i;
                sums[2 * m + 1] += e;
                std::printf(" %.4f / %.2f%% |", i, e);
            }
            std::printf(" %.2f |\n", press.refined_seconds / press.single_seconds);
            ++scored;
        }
        std::printf("| mean |");
        for (int m = 0; m < 4; ++m) {
            std::printf(" %.4f / %.2f%% |", sums[2 * m] / scored, sums[2 * m + 1] / scored);
        }
        std::printf(" |\n");
        return 0;
    }

    std::printf("one r press against grabCut (5 iterations), %d alternating runs each\n", runs);
    std::printf(
        "| image    | size        | th | press s | grabCut s | ratio | worst | peak MiB | "
        "IoU c2f  single refined grabCut | refined / single |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Scene& scene : scenes) {
        for (const cv::Size size : {scene.image.size(), cv::Size(1280, 960)}) {
            if (size == scene.image.size() ? !own_size : !large_size) continue;
            const Scene sized = resized(scene, size);
            for (int threads : thread_counts) run_case(sized, threads, runs);
        }
    }
    return 0;
}
