// strokecut: cutting an object out of a colour photograph with graph cuts, from foreground and
// background seeds. The library's public face, for programs outside the project and for the
// project's own Python module.
//
// A photo is CV_8UC3 in OpenCV's channel order (blue, green, red), at most max_photo_pixels().
// Seeds are two CV_8UC1 masks of the photo's size, 255 where a pixel is a seed of that class and
// 0 elsewhere. A Segmenter runs any set of the three methods on them and gives a mask per method
// (CV_8UC1, 255 = foreground, 0 = background) and the seconds it took. The masks are those
// strokecut-batch writes for the same photo and seeds.
//
// Errors: input the library refuses throws InputError, whose one-line message names the file or
// the problem as the tools word it; running out of memory throws std::bad_alloc (once a
// Segmenter exists, also in the max-flow graph, which in the tools ends the process); a run that
// its stop predicate ends throws Stopped. Nothing is written to standard output or error.
//
// Threads: the colour models' random sequence belongs to a Segmenter, so Segmenters on different
// threads may segment at once; one Segmenter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace strokecut {

// The library's version, "MAJOR.MINOR.PATCH".
const char* version();

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Stopped : public std::runtime_error {
  public:
    Stopped() : std::runtime_error("the segmentation was stopped") {}
};

// Photos

// Largest photo, in pixels, that the library segments.
long long max_photo_pixels();

// Reads a photo file with the checks of the tools (a readable file, a known size within
// max_photo_pixels(), decodable); throws InputError naming the file and the problem.
cv::Mat load_photo(const std::string& path);

// Throws InputError unless `photo` is a non-empty CV_8UC3 image of at most max_photo_pixels().
void check_photo(const cv::Mat& photo);

// Seeds

struct Seeds {
    cv::Mat foreground;  // CV_8UC1, 0 or 255
    cv::Mat background;
};

// From two masks of the photo's size, CV_8UC1 or CV_8SC1 or CV_BoolC1: any non-zero pixel is a
// seed.
Seeds seeds_from_masks(const cv::Mat& foreground, const cv::Mat& background, cv::Size photo_size);

// From two mask files, as strokecut-batch --fg-mask/--bg-mask reads them: 8-bit single-channel
// images of the photo's size, a pixel of 128 or more being a seed.
Seeds seeds_from_mask_files(const std::string& foreground_path, const std::string& background_path,
                            cv::Size photo_size);

// From a strokes file (the format the GUI saves and strokecut-batch --strokes reads), painted
// with the GUI's brush; a box line in it makes every pixel outside the box background first.
Seeds seeds_from_strokes_file(const std::string& path, cv::Size photo_size);

// From a scribble image of the photo's size (CV_8UC3): pixels of the foreground colour (pure
// blue by default) and of the background colour (pure red), read as strokecut-batch
// --scribbles reads them (a lossily saved image within a tolerance).
Seeds seeds_from_scribbles(const cv::Mat& scribbles, cv::Vec3b foreground_colour = {255, 0, 0},
                           cv::Vec3b background_colour = {0, 0, 255});
Seeds seeds_from_scribble_file(const std::string& path, cv::Size photo_size,
                               cv::Vec3b foreground_colour = {255, 0, 0},
                               cv::Vec3b background_colour = {0, 0, 255});

// Checks that the seeds can give a useful cut: throws InputError when no pixel is a seed, when
// only one class has seeds, or when a pixel is a seed of both classes; returns the warnings
// (a class with very few pixels), one line each. `source` names the seeds in the messages.
std::vector<std::string> check_seeds(const Seeds& seeds, const std::string& source = "the seeds");

// Segmentation

enum class SegmentationMethod { single_scale, coarse_to_fine, refined };

// "single-scale", "coarse-to-fine", "refined": the names the tools use.
std::string method_name(SegmentationMethod method);
// The method of that name, or none.
std::optional<SegmentationMethod> method_from_name(const std::string& name);

// One step of a run, as the segmentations report it.
struct ProgressEvent {
    // "seed_samples_started", "fits_started", "refit_started", "fit_finished", "level_started",
    // "cut_started", "cut_solved", "priors_started", "round_finished", "method_timed" or
    // "result_ready".
    std::string name;
    std::string method;           // method_timed, result_ready: the method's name
    int iterations = 0;           // fit_finished: the fit's iterations
    double change = 0;            // fit_finished: its last change
    int level = 0;                // level_started: the pyramid level
    int width = 0;                // level_started: the smoothing width's index
    int round = 0;                // round_finished: the round, from 0
    double changed_fraction = 0;  // round_finished: the pixels that changed label
    double seconds = 0;           // method_timed
    std::string words;            // the progress line the tools print for it ("" for none)
};

// A rectangle of the photo around the object (width and height at least 1).
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct SegmentOptions {
    // Run in this order whatever the order given: coarse-to-fine, single-scale, refined.
    std::vector<SegmentationMethod> methods = {SegmentationMethod::refined};
    // Every pixel outside the box (clipped to the photo) is background, the seeds painted over
    // it keeping their class, as strokecut-batch --box does. With a box, seeds of one class are
    // accepted when the refined method runs alone (the others need both classes).
    std::optional<Box> box;
    int threads = 0;  // threads of the data-parallel passes; 0: every usable core
    // Called with every event, on the calling thread; an exception it throws ends the run.
    std::function<void(const ProgressEvent&)> on_progress;
    // Asked at every event; once it answers true the run ends by throwing Stopped.
    std::function<bool()> stop;
};

struct MethodResult {
    SegmentationMethod method = SegmentationMethod::refined;
    cv::Mat mask;        // CV_8UC1 of the photo's size, 255 = foreground
    double seconds = 0;  // the method's own time
};

class Segmenter {
  public:
    // A fresh random sequence: the first segment() gives what a fresh strokecut-batch run gives.
    Segmenter();
    ~Segmenter();
    Segmenter(Segmenter&&) noexcept;
    Segmenter& operator=(Segmenter&&) noexcept;

    // Checks the photo and the seeds (as check_photo and check_seeds, after the box; the
    // warnings are not reported; a box that misses the photo is an InputError) and runs the
    // chosen methods; one result per method, in the order they ran.
    // Each run draws on from the Segmenter's sequence, as successive presses of the GUI's `r`.
    std::vector<MethodResult> segment(const cv::Mat& photo, const Seeds& seeds,
                                      const SegmentOptions& options = {});

  private:
    std::vector<MethodResult> run(const cv::Mat& photo, const Seeds& seeds,
                                  const SegmentOptions& options);

    struct Draws;
    std::unique_ptr<Draws> draws_;
};

// The cut-out strokecut-batch writes: the photo as BGRA, alpha 255 where `mask` is 128 or more
// and 0 elsewhere.
cv::Mat cutout(const cv::Mat& photo, const cv::Mat& mask);

}  // namespace strokecut
