// Benchmark of one `r` press: both segmentations of one image with its strokes, timed by stage.
//
//   bench_segmentation [--image PATH] [--strokes PATH] [--repetitions N]
//
// Defaults to the bundled banana image and strokes. Each repetition first runs the real command
// (the total), then the same steps again from the same random state through the library's
// pieces with a clock around each stage: pyramids, seed and label sample collection, colour
// model fits (with their iteration counts), graph construction, max-flow, reading the cut,
// priors and prior resizing. The staged run must return the command's masks; the program says
// so. Progress words of the library are swallowed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/segmentation_command.h"
#include "app/strokes_file.h"
#include "color_model/random_draw.h"
#include "segmentation/distance_prior.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/pyramid.h"
#include "segmentation/seed_samples.h"

namespace {

using namespace strokecut;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct StageTimes {
    double pyramids = 0, seed_samples = 0, label_samples = 0, fits = 0, graph_construction = 0,
           max_flow = 0, read_cut = 0, priors = 0, prior_resizing = 0;
    std::vector<int> fit_iterations;
};

// Swallows the library's progress words for the lifetime of the object.
class QuietOutput {
  public:
    QuietOutput() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(previous_); }
    std::string take() {
        std::string text = sink_.str();
        sink_.str("");
        return text;
    }

  private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};

void timed_learn(GMM& model, StageTimes& times, QuietOutput& output) {
    output.take();
    const auto start = Clock::now();
    model.learn();
    times.fits += seconds_since(start);
    const std::string line = output.take();
    if (!line.empty()) times.fit_iterations.push_back(std::atoi(line.c_str()));
}

// The graph is kept across the cuts of one image size, as in the press.
cv::Mat timed_cut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                  const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                  const cv::Mat* bg_prior, LabellingGraph& kept, StageTimes& times) {
    const int count = image.rows * image.cols;
    auto start = Clock::now();
    Graph& graph = kept.neighbour_graph(image);
    add_terminal_links(graph, image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                       kSegmentationLambda);
    times.graph_construction += seconds_since(start);
    start = Clock::now();
    graph.max_flow();
    times.max_flow += seconds_since(start);
    start = Clock::now();
    cv::Mat mask(image.rows, image.cols, CV_8UC1);
    for (int k = 0; k < count; ++k) mask.data[k] = graph.node_side(k) == Graph::SINK ? 0 : 255;
    graph.release_residuals();
    times.read_cut += seconds_since(start);
    return mask;
}

void timed_seed_samples(const AppState& state, GMM& fg_model, GMM& bg_model, StageTimes& times) {
    const auto start = Clock::now();
    add_seed_samples(state.source_image, state.fg_seeds, state.bg_seeds, fg_model, bg_model);
    times.seed_samples += seconds_since(start);
}

cv::Mat timed_resize(const cv::Mat& image, cv::Size size, StageTimes& times) {
    const auto start = Clock::now();
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
    times.prior_resizing += seconds_since(start);
    return resized;
}

// The steps of the coarse-to-fine method, with clocks.
cv::Mat staged_coarse_to_fine(const AppState& state, StageTimes& times, QuietOutput& output) {
    const cv::Mat& source = state.source_image;
    auto start = Clock::now();
    Pyramid image_pyramid, fg_seed_pyramid, bg_seed_pyramid;
    build_image_pyramid(source, image_pyramid);
    build_mask_pyramid(state.fg_seeds, fg_seed_pyramid);
    build_mask_pyramid(state.bg_seeds, bg_seed_pyramid);
    times.pyramids += seconds_since(start);

    GMM fg_model, bg_model;
    fg_model.reset();
    bg_model.reset();
    timed_seed_samples(state, fg_model, bg_model, times);
    timed_learn(fg_model, times, output);
    timed_learn(bg_model, times, output);

    cv::Mat full_fg_prior(source.size(), CV_64FC1, cv::Scalar(0.0));
    cv::Mat full_bg_prior(source.size(), CV_64FC1, cv::Scalar(0.0));
    cv::Mat result;
    LabellingGraph kept;
    for (int level = static_cast<int>(image_pyramid.size()) - 1; level >= 0; --level) {
        const cv::Size level_size = image_pyramid[level][0].size();
        cv::Mat fg_prior = timed_resize(full_fg_prior, level_size, times);
        cv::Mat bg_prior = timed_resize(full_bg_prior, level_size, times);
        for (int width = static_cast<int>(image_pyramid[level].size()) - 1; width >= 0; --width) {
            const cv::Mat& level_image = image_pyramid[level][width];
            const cv::Mat mask =
                timed_cut(level_image, fg_seed_pyramid[level][0], bg_seed_pyramid[level][0],
                          fg_model, bg_model, &fg_prior, &bg_prior, kept, times);
            result = mask.clone();
            start = Clock::now();
            compute_distance_prior(mask, fg_prior, bg_prior);
            times.priors += seconds_since(start);
            fg_model.clear_samples();
            bg_model.clear_samples();
            timed_seed_samples(state, fg_model, bg_model, times);
            start = Clock::now();
            add_labelled_samples(level_image, mask, fg_model, bg_model);
            times.label_samples += seconds_since(start);
            timed_learn(fg_model, times, output);
            timed_learn(bg_model, times, output);
        }
        full_fg_prior = timed_resize(fg_prior, source.size(), times);
        full_bg_prior = timed_resize(bg_prior, source.size(), times);
    }
    return result;
}

cv::Mat staged_single_scale(const AppState& state, StageTimes& times, QuietOutput& output) {
    GMM fg_model, bg_model;
    fg_model.reset();
    bg_model.reset();
    timed_seed_samples(state, fg_model, bg_model, times);
    timed_learn(fg_model, times, output);
    timed_learn(bg_model, times, output);
    LabellingGraph kept;
    return timed_cut(state.source_image, state.fg_seeds, state.bg_seeds, fg_model, bg_model,
                     nullptr, nullptr, kept, times);
}

void print_times(const char* method, const StageTimes& t, bool scale_space) {
    std::printf("  %s\n", method);
    const struct {
        const char* name;
        double value;
        bool scale_space_only;
    } rows[] = {{"pyramids", t.pyramids, true},
                {"seed samples", t.seed_samples, false},
                {"label samples", t.label_samples, true},
                {"colour model fits", t.fits, false},
                {"graph construction", t.graph_construction, false},
                {"max-flow", t.max_flow, false},
                {"reading the cut", t.read_cut, false},
                {"distance priors", t.priors, true},
                {"prior resizing", t.prior_resizing, true}};
    double sum = 0;
    for (const auto& row : rows) {
        if (row.scale_space_only && !scale_space) continue;
        std::printf("    %-20s %9.3f s\n", row.name, row.value);
        sum += row.value;
    }
    std::printf("    %-20s %9.3f s\n", "sum of stages", sum);
    std::printf("    fits: %zu, iterations:", t.fit_iterations.size());
    int total = 0;
    for (int iterations : t.fit_iterations) {
        std::printf(" %d", iterations);
        total += iterations;
    }
    std::printf(" (total %d)\n", total);
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path = std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana.jpg";
    std::string strokes_path =
        std::string(STROKECUT_SOURCE_DIR) + "/INPUT_IMAGE/banana_strokes.txt";
    int repetitions = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--image") {
            image_path = argv[i + 1];
        } else if (option == "--strokes") {
            strokes_path = argv[i + 1];
        } else if (option == "--repetitions") {
            repetitions = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const cv::Mat image = read_source_image(image_path);
    std::vector<Stroke> strokes;
    std::string error;
    if (image.empty() || !read_strokes_file(strokes_path, strokes, error)) {
        std::fprintf(stderr, "cannot read %s\n",
                     image.empty() ? image_path.c_str() : error.c_str());
        return 2;
    }
    AppState state;
    start_session(state, image);
    replay_strokes(state, strokes);
    std::printf("one r press on %s (%d x %d), %zu strokes\n", image_path.c_str(), image.cols,
                image.rows, strokes.size());

    for (int repetition = 0; repetition < repetitions; ++repetition) {
        StageTimes coarse_to_fine, single_scale;
        double total = 0;
        bool same_masks = false;
        {
            QuietOutput output;
            reset_random_generator();
            const auto start = Clock::now();
            run_segmentation_command(state);
            total = seconds_since(start);

            reset_random_generator();
            const cv::Mat blur_mask = staged_coarse_to_fine(state, coarse_to_fine, output);
            const cv::Mat single_mask = staged_single_scale(state, single_scale, output);
            same_masks = cv::countNonZero(blur_mask != state.result_blur_mask) == 0 &&
                         cv::countNonZero(single_mask != state.result_mask) == 0;
        }
        std::printf("repetition %d: total %.3f s (run_segmentation_command)%s\n", repetition + 1,
                    total, same_masks ? "" : "  WARNING: staged run gave other masks");
        print_times("coarse-to-fine", coarse_to_fine, true);
        print_times("single-scale", single_scale, false);
    }
    return 0;
}
