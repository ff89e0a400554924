// Benchmark of one `r` press: both segmentations of one image with its strokes, timed by stage.
//
//   bench_segmentation [--image PATH] [--strokes PATH] [--repetitions N]
//
// Defaults to the bundled banana image and strokes. Each repetition runs the real command once
// from the random generator's start-up state and prints its total time and, per method, the
// seconds the methods themselves report for each stage (pyramids, samples, fits, graph
// building, max-flow, mask readout, priors), their sum, and the iteration counts of the colour
// model fits. The progress words are not shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "color_model/random_draw.h"
#include "segmentation/progress.h"
#include "strokecut/app_state.h"
#include "strokecut/image_file.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"
#include "tools/batch/stage_recorder.h"

namespace {

using namespace strokecut;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The stages the method reported, in the order of the Stage list.
void print_times(const batch::MethodRecord& record) {
    std::printf("  %s\n", method_name(record.method));
    double sum = 0;
    for (int stage = 0; stage < kStageCount; ++stage) {
        const std::string name = stage_name(static_cast<Stage>(stage));
        const auto entry = std::find_if(record.stage_seconds.begin(), record.stage_seconds.end(),
                                        [&name](const auto& e) { return e.first == name; });
        if (entry == record.stage_seconds.end()) continue;
        std::printf("    %-20s %9.3f s\n", name.c_str(), entry->second);
        sum += entry->second;
    }
    std::printf("    %-20s %9.3f s\n", "sum of stages", sum);
    std::printf("    fits: %zu, iterations:", record.fits.size());
    int total = 0;
    for (const FitResult& fit : record.fits) {
        std::printf(" %d", fit.iterations);
        total += fit.iterations;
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
    cv::Mat image;
    std::string error = read_checked_source_image(image_path, image);
    std::vector<Stroke> strokes;
    if (!error.empty() || !read_strokes_file(strokes_path, strokes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    AppState state;
    start_session(state, image);
    replay_strokes(state, strokes);
    std::printf("one r press on %s (%d x %d), %zu strokes\n", image_path.c_str(), image.cols,
                image.rows, strokes.size());

    for (int repetition = 0; repetition < repetitions; ++repetition) {
        reset_random_generator();
        batch::StageRecorder recorder(SegmentationObserver::none());
        const auto start = Clock::now();
        run_segmentation_command(state, recorder);
        const double total = seconds_since(start);
        std::printf("repetition %d: total %.3f s (run_segmentation_command)\n", repetition + 1,
                    total);
        for (const batch::MethodRecord& record : recorder.records()) print_times(record);
    }
    return 0;
}
