// The server's segmentations: the live preview and the full run of one `r` press.
//
// The segmentations share process-wide state (the thread pool and the colour model's random
// generator), so every segmentation of the server runs under one lock, one at a time. Both take
// a `stop` predicate that is asked at every observer event and while waiting for the lock; once
// it answers true the work ends with SegmentationStopped, unwinding through the segmentation
// (nothing is left half-done: the caller just gets no result).
//
// - Preview: a rough single-scale cut of a reduced copy of the photo (longest side
//   kPreviewLongestSide), with the strokes scaled alike; the mask comes back at the photo's size.
// - Full run: exactly what strokecut-batch does with --strokes: a fresh state on the photo, the
//   box's outside made background (when there is a box), the strokes replayed over it through
//   the GUI's painting code, the random generator reset to its start-up state, then the GUI's
//   command (coarse-to-fine, then single-scale), then the refined method (as strokecut-batch
//   --method all), or the refined method alone (as --method refined) for seeds of one class.
//   Its progress goes to a RunProgress as the fraction of the expected work done and the step
//   at hand.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "segmentation/progress.h"
#include "strokecut/app_state.h"
#include "strokecut/run_progress.h"
#include "strokecut/strokes_file.h"

namespace strokecut::web {

inline constexpr int kPreviewLongestSide = 200;

struct SegmentationStopped : std::exception {
    const char* what() const noexcept override { return "the segmentation was stopped"; }
};

// Another segmentation kept the lock for longer than a caller would wait.
struct SegmentationBusy : std::exception {
    const char* what() const noexcept override { return "another segmentation is at work"; }
};

// How long a preview waits for the segmentation lock before it gives up with SegmentationBusy.
inline constexpr std::chrono::milliseconds kPreviewLockWait{1000};

using StopRequested = std::function<bool()>;

// The photo as the preview segments it: at most kPreviewLongestSide on its longest side
// (area-averaged), and the factor from photo to reduced coordinates (1 for a small photo).
struct PreviewPhoto {
    cv::Mat image;
    double scale = 1;
};
PreviewPhoto reduce_for_preview(const cv::Mat& photo);

// The strokes at the reduced photo's scale: points scaled and truncated, radii scaled and
// rounded, at least 1.
std::vector<Stroke> scale_strokes(const std::vector<Stroke>& strokes, double scale);

// The box at the reduced photo's scale: its corners scaled outwards (the top left truncated,
// the bottom right rounded up), at least one pixel wide and high.
SeedBox scale_box(const SeedBox& box, double scale);

// A fresh state on `photo` with the box's outside made background (apply_box) and then
// `strokes` replayed over it through the GUI's painting code, as strokecut-batch does with a
// strokes file: what the preview and the run segment. The callers paint once and check the
// seeds on the same state.
AppState painted_state(const cv::Mat& photo, const std::vector<Stroke>& strokes,
                       const std::optional<SeedBox>& box = std::nullopt);

// The preview's mask (CV_8UC1 of `full_size`, 255 = foreground), from a state painted on the
// reduced photo with the scaled strokes, or from the strokes at the photo's scale: a
// single-scale cut, or with `refined` the refined method's (which also starts from seeds of one
// class). Waits at most kPreviewLockWait for the lock (SegmentationBusy after that), so that a
// long run elsewhere never holds the caller.
cv::Mat preview_mask(const AppState& painted, cv::Size full_size, const StopRequested& stop,
                     bool refined = false);
cv::Mat preview_mask(const PreviewPhoto& reduced, cv::Size full_size,
                     const std::vector<Stroke>& strokes, const StopRequested& stop);

// What a run reports while it works (run_progress.h). Callbacks come on the run's thread.
using strokecut::RunProgress;

struct MethodResult {
    Method method = Method::single_scale;
    cv::Mat mask;  // CV_8UC1 of the photo's size, 255 = foreground
    double seconds = 0;
    int cuts = 0;
};

// Which methods a full run makes: the three, or the refined method alone (for seeds of one
// class, from which the other two cannot cut).
enum class RunMethods { all, refined_alone };

// The methods in the order they ran (coarse-to-fine, single-scale, refined), from a state
// painted on the photo, or from the photo and the strokes.
std::vector<MethodResult> run_full_segmentation(AppState painted, RunProgress& progress,
                                                const StopRequested& stop,
                                                RunMethods methods = RunMethods::all);
std::vector<MethodResult> run_full_segmentation(const cv::Mat& photo,
                                                const std::vector<Stroke>& strokes,
                                                RunProgress& progress, const StopRequested& stop);

// The lock every segmentation of the process is made under. Waits in short steps, asking
// `stop` between them; throws SegmentationStopped when it answers true, and SegmentationBusy
// once `max_wait` has passed.
std::unique_lock<std::timed_mutex> lock_segmentation(
    const StopRequested& stop,
    std::chrono::milliseconds max_wait = std::chrono::milliseconds::max());

}  // namespace strokecut::web
