#include "tools/batch/batch_run.h"

#include <filesystem>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <stdexcept>

#include "app/console_progress.h"
#include "app/display.h"
#include "app/image_file.h"
#include "app/segmentation_command.h"
#include "common/checks.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_inputs.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/stage_recorder.h"

#ifndef STROKECUT_VERSION
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut::batch {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCoarseName = "coarse-to-fine";
constexpr const char* kSingleName = "single-scale";

struct InputError {
    std::string message;
};

// Runs the chosen methods on the state's seeds and records what each did. The progress words
// go to `out` unless `quiet`.
std::vector<MethodOutcome> run_methods(MethodChoice methods, AppState& state, bool quiet,
                                       std::ostream& out) {
    ConsoleProgress words(out);
    StageRecorder recorder(quiet ? SegmentationObserver::none() : words);
    if (methods == MethodChoice::both) {
        // The GUI's own command: coarse-to-fine, then single-scale, with the same draws.
        run_segmentation_command(state, recorder);
    } else if (methods == MethodChoice::coarse) {
        state.result_blur_mask = state.segmenter.segment_coarse_to_fine(
            state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda, recorder);
    } else {
        state.result_mask = segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                                 kSegmentationLambda, recorder);
    }
    out.flush();
    std::vector<MethodOutcome> outcomes;
    for (const MethodRecord& record : recorder.records()) {
        outcomes.push_back(
            {record.method == Method::coarse_to_fine ? kCoarseName : kSingleName, record, {}});
    }
    return outcomes;
}

std::vector<unsigned char> encode_png(const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return bytes;
}

// The source with alpha 255 on the object and 0 elsewhere.
cv::Mat cutout(const cv::Mat& source, const cv::Mat& mask) {
    cv::Mat bgra;
    cv::cvtColor(source, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat alpha = mask >= 128;
    cv::mixChannels(std::vector<cv::Mat>{alpha}, std::vector<cv::Mat>{bgra}, {0, 3});
    return bgra;
}

std::string output_path(const std::string& dir, const std::string& name) {
    return (fs::path(dir) / name).string();
}

// Refuses an output that would replace one of the inputs.
void check_not_an_input(const std::string& output, const std::vector<std::string>& inputs) {
    std::error_code ec;
    for (const std::string& input : inputs) {
        if (!input.empty() && fs::equivalent(output, input, ec)) {
            throw InputError{"output '" + output + "' would overwrite the input '" + input + "'"};
        }
    }
}

std::vector<PendingFile> collect_outputs(const BatchOptions& options, const AppState& state,
                                         const std::string& report_text) {
    const WindowViews views = compose_views(state);
    std::vector<PendingFile> files;
    auto add = [&](const std::string& name, const cv::Mat& image) {
        files.push_back({output_path(options.out_dir, name), encode_png(image)});
    };
    add("src.png", views.src);
    const bool single = options.methods != MethodChoice::coarse;
    const bool coarse = options.methods != MethodChoice::single;
    if (single) {
        add("result.png", views.result);
        add("result_mask.png", state.result_mask);
        add("cutout.png", cutout(state.source_image, state.result_mask));
    }
    if (coarse) {
        add("result_blur.png", views.result_blur);
        add("result_blur_mask.png", state.result_blur_mask);
        add("cutout_blur.png", cutout(state.source_image, state.result_blur_mask));
    }
    if (!options.report_path.empty()) {
        files.push_back({options.report_path, {report_text.begin(), report_text.end()}});
    }
    return files;
}

void prepare_out_dir(const std::string& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        throw InputError{"output directory '" + dir + "' exists and is not a directory"};
    }
    fs::create_directories(dir, ec);
    if (ec) throw InputError{"cannot create output directory '" + dir + "': " + ec.message()};
}

// Memory failures outside the graph (images, pyramids, colour samples) end like the graph's own.
int report_out_of_memory(std::ostream& out, std::ostream& err) {
    out.flush();
    err << kOutOfMemoryMessage << std::endl;
    return kOutOfMemoryStatus;
}

std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

int run(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    AppState state;
    cv::Mat image;
    if (std::string error = read_checked_source_image(options.image_path, image); !error.empty()) {
        throw InputError{error};
    }
    start_session(state, image);
    if (std::string error = load_seeds(options, state); !error.empty()) throw InputError{error};
    cv::Mat truth;
    if (!options.ground_truth_path.empty()) {
        if (std::string error = load_ground_truth(options.ground_truth_path, image.size(), truth);
            !error.empty()) {
            throw InputError{error};
        }
    }
    const int fg_count = cv::countNonZero(state.fg_seeds == 255);
    const int bg_count = cv::countNonZero(state.bg_seeds == 255);
    if (fg_count + bg_count == 0) {
        err << "strokecut-batch: warning: no seed pixel in the given seeds; segmenting without "
               "seeds\n";
    }
    const std::vector<std::string> inputs = {options.image_path,     options.strokes_path,
                                             options.scribbles_path, options.fg_mask_path,
                                             options.bg_mask_path,   options.ground_truth_path};
    if (!options.report_path.empty()) check_not_an_input(options.report_path, inputs);
    prepare_out_dir(options.out_dir);
    for (const char* name : {"src.png", "result.png", "result_blur.png", "result_mask.png",
                             "result_blur_mask.png", "cutout.png", "cutout_blur.png"}) {
        check_not_an_input(output_path(options.out_dir, name), inputs);
    }

    std::vector<MethodOutcome> outcomes = run_methods(options.methods, state, options.quiet, out);
    for (MethodOutcome& outcome : outcomes) {
        const cv::Mat& mask =
            outcome.name == kCoarseName ? state.result_blur_mask : state.result_mask;
        if (!truth.empty()) outcome.scores = score_mask(mask, truth);
    }
    const std::string report =
        report_json({options.image_path, image.size(), fg_count, bg_count, outcomes});
    if (std::string error = write_files_atomically(collect_outputs(options, state, report));
        !error.empty()) {
        throw InputError{error};
    }
    for (const MethodOutcome& outcome : outcomes) out << summary_line(outcome) << "\n";
    out << "results in " << options.out_dir << "\n";
    return 0;
}

}  // namespace

int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    const ParsedArguments parsed = parse_batch_arguments(args);
    if (parsed.options.help) {
        out << batch_usage();
        return 0;
    }
    if (parsed.options.version) {
        out << "strokecut-batch " << STROKECUT_VERSION << "\n";
        return 0;
    }
    if (!parsed.ok()) {
        err << "strokecut-batch: " << parsed.error << " (see strokecut-batch --help)\n";
        return 2;
    }
    try {
        return run(parsed.options, out, err);
    } catch (const InputError& error) {
        err << "strokecut-batch: " << error.message << "\n";
        return 2;
    } catch (const cv::Exception& error) {
        if (is_out_of_memory(error)) return report_out_of_memory(out, err);
        err << "strokecut-batch: cannot segment '" << parsed.options.image_path
            << "': " << one_line(error.what()) << "\n";
        return 2;
    } catch (const std::exception& error) {
        if (is_out_of_memory(error)) return report_out_of_memory(out, err);
        // For instance a thread that cannot be started: still one line, never an abort.
        err << "strokecut-batch: cannot segment '" << parsed.options.image_path
            << "': " << one_line(error.what()) << "\n";
        return 2;
    }
}

}  // namespace strokecut::batch
