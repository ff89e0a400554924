#include "tools/batch/batch_run.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "common/checks.h"
#include "common/thread_pool.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "strokecut/console_progress.h"
#include "strokecut/display.h"
#include "strokecut/image_file.h"
#include "strokecut/run_progress.h"
#include "strokecut/segmentation_command.h"
#include "tools/batch/atomic_files.h"
#include "tools/batch/batch_inputs.h"
#include "tools/batch/batch_report.h"
#include "tools/batch/done_marker.h"
#include "tools/batch/folder_run.h"
#include "tools/batch/stage_recorder.h"
#include "tools/batch/terminal_bar.h"

#ifndef STROKECUT_VERSION
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut::batch {

namespace {

struct InputError {
    std::string message;
};

// The methods a choice runs, in their order.
std::vector<Method> methods_of(MethodChoice methods) {
    switch (methods) {
        case MethodChoice::both:
            return {Method::coarse_to_fine, Method::single_scale};
        case MethodChoice::single:
            return {Method::single_scale};
        case MethodChoice::coarse:
            return {Method::coarse_to_fine};
        case MethodChoice::refined:
            return {Method::refined};
        case MethodChoice::all:
            break;
    }
    return {Method::coarse_to_fine, Method::single_scale, Method::refined};
}

// The width of the terminal `out` writes to, or 0 when it writes elsewhere.
int terminal_columns_of(std::ostream& out) {
    const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
    return descriptor != nullptr ? terminal_columns(descriptor->fd()) : 0;
}

// Runs the chosen methods on the state's seeds and records what each did; the refined method's
// mask goes to `refined_mask`. Progress goes to `out` unless `quiet`: a bar on a terminal
// (`columns` > 0) unless `words`, else the progress words.
std::vector<MethodOutcome> run_methods(MethodChoice methods, AppState& state, cv::Mat& refined_mask,
                                       bool quiet, bool words, int columns, std::ostream& out) {
    ConsoleProgress progress_words(out);
    TerminalBar bar(out, columns);
    WeightedProgress weighted(state.source_image.size(), methods_of(methods), bar);
    const bool show_bar = !quiet && !words && columns > 0;
    StageRecorder recorder(quiet      ? SegmentationObserver::none()
                           : show_bar ? static_cast<SegmentationObserver&>(weighted)
                                      : progress_words);
    switch (methods) {
        case MethodChoice::both:
        case MethodChoice::all:
            // The GUI's own command: coarse-to-fine, then single-scale, with the same draws.
            run_segmentation_command(state, recorder);
            break;
        case MethodChoice::coarse:
            state.result_blur_mask = state.segmenter.segment_coarse_to_fine(
                state.source_image, state.fg_seeds, state.bg_seeds, kSegmentationLambda, recorder);
            break;
        case MethodChoice::single:
            state.result_mask = segment_single_scale(state.source_image, state.fg_seeds,
                                                     state.bg_seeds, kSegmentationLambda, recorder);
            break;
        case MethodChoice::refined:
            break;
    }
    if (methods == MethodChoice::refined || methods == MethodChoice::all) {
        refined_mask = segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                       RefinedParameters{}, recorder);
    }
    bar.finish();
    out.flush();
    std::vector<MethodOutcome> outcomes;
    for (const MethodRecord& record : recorder.records()) {
        outcomes.push_back({method_name(record.method), record, {}});
    }
    return outcomes;
}

std::vector<unsigned char> encode_png(const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return bytes;
}

// Every name the tool writes into the output directory, whichever methods run. The done-marker
// is one of them, so that a run without it removes a marker that no longer fits the set.
const std::vector<std::string> kOutputNames = {"src.png",
                                               "result.png",
                                               "result_blur.png",
                                               "result_mask.png",
                                               "cutout.png",
                                               "result_blur_mask.png",
                                               "cutout_blur.png",
                                               "result_refined.png",
                                               "result_refined_mask.png",
                                               "cutout_refined.png",
                                               kDoneMarkerName};

// Appends one line to the file that STROKECUT_BATCH_PHOTO_LOG names, if it is set: the test
// hook through which the many-photo tests see when photo runs start and commit. One write of
// a short line with O_APPEND, so lines of runs at once do not mix.
void log_photo_event(const std::string& line) {
    const char* path = std::getenv("STROKECUT_BATCH_PHOTO_LOG");
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

std::vector<OutputFile> collect_outputs(const BatchOptions& options, const AppState& state,
                                        const cv::Mat& refined_mask) {
    const WindowViews views = compose_views(state);
    std::vector<std::pair<std::string, cv::Mat>> images;
    auto add = [&](const std::string& name, const cv::Mat& image) {
        images.emplace_back(name, image);
    };
    add("src.png", views.src);
    const MethodChoice methods = options.methods;
    const bool press = methods == MethodChoice::both || methods == MethodChoice::all;
    const bool single = press || methods == MethodChoice::single;
    const bool coarse = press || methods == MethodChoice::coarse;
    const bool refined = methods == MethodChoice::refined || methods == MethodChoice::all;
    if (single) {
        add("result.png", views.result);
        add("result_mask.png", state.result_mask);
        add("cutout.png", compose_cutout(state.source_image, state.result_mask));
    }
    if (coarse) {
        add("result_blur.png", views.result_blur);
        add("result_blur_mask.png", state.result_blur_mask);
        add("cutout_blur.png", compose_cutout(state.source_image, state.result_blur_mask));
    }
    if (refined) {
        add("result_refined.png", compose_result_view(state, refined_mask));
        add("result_refined_mask.png", refined_mask);
        add("cutout_refined.png", compose_cutout(state.source_image, refined_mask));
    }
    // The encodings do not depend on each other: they run on the segmentation's threads.
    std::vector<OutputFile> files(images.size());
    ThreadPool::shared().run(images.size(), thread_count(), [&](std::size_t i) {
        files[i] = {images[i].first, encode_png(images[i].second)};
    });
    return files;
}

OutputRequest output_request(const BatchOptions& options) {
    return {options.out_dir,
            kOutputNames,
            options.report_path,
            {{"IMAGE", options.image_path},
             {"--strokes", options.strokes_path},
             {"--scribbles", options.scribbles_path},
             {"--fg-mask", options.fg_mask_path},
             {"--bg-mask", options.bg_mask_path},
             {"--ground-truth", options.ground_truth_path}}};
}

void write_warnings(std::vector<std::string>& warnings, std::ostream& err) {
    for (const std::string& warning : warnings) {
        err << "strokecut-batch: warning: " << warning << "\n";
    }
    warnings.clear();
}

// "" when everything written to `out` so far has gone out, else the one-line error.
std::string output_failure(std::ostream& out) {
    out.flush();
    if (out) return "";
    const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
    const int error = descriptor != nullptr ? descriptor->error() : 0;
    return std::string("cannot write standard output: ") +
           (error != 0 ? std::strerror(error) : "write error");
}

// The exit status of a run whose last output went to `out`.
int checked_status(int status, std::ostream& out, std::ostream& err) {
    if (const std::string failure = output_failure(out); !failure.empty()) {
        err << "strokecut-batch: " << failure << "\n";
        return 2;
    }
    return status;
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

// A photo run of a many-photo run ends with its parent: the kernel sends SIGTERM when the
// parent dies, and a parent that died before the request took effect is seen by getppid.
void follow_parent(int parent_pid) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent_pid) {
        throw InputError{"the run that started this photo has ended"};
    }
}

int run(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    if (options.parent_pid != 0) follow_parent(options.parent_pid);
    if (options.threads > 0) set_thread_count(options.threads);
    // The marker describes the inputs as they were before they were read: one changed during
    // the run then no longer matches, and the photo runs again next time.
    std::vector<OutputFile> marker;
    if (options.parent_pid != 0) {
        const std::string text = done_marker_text(options);
        marker.push_back({kDoneMarkerName, std::vector<unsigned char>(text.begin(), text.end())});
        log_photo_event("start " + options.out_dir + " threads " + std::to_string(thread_count()) +
                        " pid " + std::to_string(getpid()));
    }
    AppState state;
    cv::Mat image;
    if (std::string error = read_checked_source_image(options.image_path, image); !error.empty()) {
        throw InputError{error};
    }
    start_session(state, image);
    std::vector<std::string> seed_warnings;
    if (std::string error = load_seeds(options, state, seed_warnings); !error.empty()) {
        throw InputError{error};
    }
    cv::Mat truth;
    if (!options.ground_truth_path.empty()) {
        if (std::string error = load_ground_truth(options.ground_truth_path, image.size(), truth);
            !error.empty()) {
            throw InputError{error};
        }
    }
    const int fg_count = cv::countNonZero(state.fg_seeds == 255);
    const int bg_count = cv::countNonZero(state.bg_seeds == 255);
    for (const std::string& warning : seed_warnings) {
        err << "strokecut-batch: warning: " << warning << "\n";
    }
    // Every output path is checked, and the temporaries made, before the segmentation.
    OutputSet outputs(output_request(options));
    std::vector<std::string> warnings;
    const std::string prepared = outputs.prepare(warnings);
    write_warnings(warnings, err);
    if (!prepared.empty()) throw InputError{prepared};

    cv::Mat refined_mask;
    std::vector<MethodOutcome> outcomes =
        run_methods(options.methods, state, refined_mask, options.quiet, options.words,
                    terminal_columns_of(out), out);
    for (MethodOutcome& outcome : outcomes) {
        const Method method = outcome.record.method;
        const cv::Mat& mask = method == Method::coarse_to_fine ? state.result_blur_mask
                              : method == Method::refined      ? refined_mask
                                                               : state.result_mask;
        if (!truth.empty()) outcome.scores = score_mask(mask, truth);
    }
    const std::string report =
        report_json({options.image_path, image.size(), fg_count, bg_count, outcomes});
    // The summary is made before the outputs go in place, so that running out of memory after
    // that cannot report a failure over a complete set.
    std::string summary;
    for (const MethodOutcome& outcome : outcomes) summary += summary_line(outcome) + "\n";
    summary += "results in " + options.out_dir + "\n";
    // Outputs go in place only while standard output works (the progress words went there).
    if (std::string failure = output_failure(out); !failure.empty()) throw InputError{failure};
    std::string committed =
        outputs.commit(collect_outputs(options, state, refined_mask), report, warnings, marker);
    write_warnings(warnings, err);
    if (!committed.empty()) throw InputError{std::move(committed)};
    if (!marker.empty()) log_photo_event("commit " + options.out_dir);
    out << summary;
    return checked_status(0, out, err);
}

// The whole command; memory may run out anywhere in it, even in the arguments' copies.
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    if (is_many_photo_command(args)) return run_many_photos(args, out, err);
    const ParsedArguments parsed = parse_batch_arguments(args);
    if (parsed.options.help) {
        out << batch_usage();
        return checked_status(0, out, err);
    }
    if (parsed.options.version) {
        out << "strokecut-batch " << STROKECUT_VERSION << "\n";
        return checked_status(0, out, err);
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

}  // namespace

int run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return run_command(args, out, err);
    } catch (const std::exception& error) {
        if (is_out_of_memory(error)) return report_out_of_memory(out, err);
        err << "strokecut-batch: " << error.what() << "\n";
        return 2;
    }
}

// Standard output.

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

DescriptorOutput::~DescriptorOutput() { flush_buffer(); }

bool DescriptorOutput::flush_buffer() {
    const char* data = pbase();
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    while (size > 0 && error_ == 0) {
        const ssize_t n = write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return error_ == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
    if (!flush_buffer()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int DescriptorOutput::sync() { return flush_buffer() ? 0 : -1; }

}  // namespace strokecut::batch
