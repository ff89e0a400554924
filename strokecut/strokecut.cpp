// The public face over the library's own pieces: the same readers, seed checks and methods the
// tools call, with the random sequence and the thread count scoped to the calling thread.
#include "strokecut/strokecut.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>

#include "color_model/random_draw.h"
#include "common/checks.h"
#include "common/thread_pool.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/console_progress.h"
#include "strokecut/display.h"
#include "strokecut/image_file.h"
#include "strokecut/scribble_seeds.h"
#include "strokecut/seed_check.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"

#ifndef STROKECUT_VERSION
#define STROKECUT_VERSION "unknown"
#endif

namespace strokecut {

namespace {

// method_from_name searches this list, so a method left out of it could not be found by name.
constexpr SegmentationMethod kMethodOrder[] = {SegmentationMethod::coarse_to_fine,
                                               SegmentationMethod::single_scale,
                                               SegmentationMethod::refined};

// The public enumeration names the segmentation library's methods in its order.
static_assert(static_cast<int>(SegmentationMethod::single_scale) ==
                  static_cast<int>(Method::single_scale) &&
              static_cast<int>(SegmentationMethod::coarse_to_fine) ==
                  static_cast<int>(Method::coarse_to_fine) &&
              static_cast<int>(SegmentationMethod::refined) == static_cast<int>(Method::refined));

// Both casts rely on the assertion above, which ties the numeric values of the two enumerations
// together. A method added to one needs the same value in the other and its own line in that
// assertion.
Method internal_method(SegmentationMethod method) { return static_cast<Method>(method); }
SegmentationMethod public_method(Method method) { return static_cast<SegmentationMethod>(method); }

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The readers report failure as a text that is empty on success; this turns such a text into an
// exception.
void throw_if(const std::string& error) {
    if (!error.empty()) throw InputError(error);
}

// A blank session of the photo's size, for painting seeds into.
AppState blank_session(cv::Size photo_size) {
    if (photo_size.width <= 0 || photo_size.height <= 0) {
        throw InputError("the photo size " + size_text(photo_size) + " is empty");
    }
    AppState state;
    start_session(state, cv::Mat(photo_size, CV_8UC3, cv::Scalar::all(0)));
    return state;
}

// Accepts unsigned and signed 8-bit masks, CV_8U and CV_8S being the two lowest depths. Each
// non-zero value becomes 255, so a mask of 0 and 1 works too. The result has its own pixels, and
// the caller's mask is not changed.
cv::Mat seed_mask(const cv::Mat& mask, const char* what, cv::Size photo_size) {
    if (mask.empty() || mask.channels() != 1 || mask.depth() > CV_8S) {
        throw InputError(std::string(what) + " must be a one-channel 8-bit mask");
    }
    if (mask.size() != photo_size) {
        throw InputError(std::string(what) + " is " + size_text(mask.size()) +
                         " but the photo is " + size_text(photo_size));
    }
    cv::Mat seeds;
    cv::compare(mask, 0, seeds, cv::CMP_NE);
    return seeds;
}

// Passes the segmentations' events on as ProgressEvents, and stops the run when asked.
class EventRelay : public SegmentationObserver {
  public:
    // Keeps a reference to `options`, which has to outlive the relay. words_ is built on text_, so
    // text_ must stay declared before it: members are constructed in order of declaration.
    explicit EventRelay(const SegmentOptions& options) : options_(options), words_(text_) {}

    std::vector<MethodResult> results;

    void seed_samples_started() override {
        relay("seed_samples_started", [&] { words_.seed_samples_started(); });
    }
    void fits_started() override {
        relay("fits_started", [&] { words_.fits_started(); });
    }
    void refit_started() override {
        relay("refit_started", [&] { words_.refit_started(); });
    }
    void fit_finished(const FitResult& fit) override {
        // Fields are filled before calling relay, which sends event_ and then blanks it, so that a
        // value does not carry over into the next event.
        event_.iterations = fit.iterations;
        event_.change = fit.last_change;
        relay("fit_finished", [&] { words_.fit_finished(fit); });
    }
    void level_started(int level, int width) override {
        event_.level = level;
        event_.width = width;
        relay("level_started", [&] { words_.level_started(level, width); });
    }
    void cut_started() override {
        relay("cut_started", [&] { words_.cut_started(); });
    }
    void cut_solved() override {
        relay("cut_solved", [&] { words_.cut_solved(); });
    }
    void priors_started() override {
        relay("priors_started", [&] { words_.priors_started(); });
    }
    void round_finished(int round, double changed_fraction) override {
        event_.round = round;
        event_.changed_fraction = changed_fraction;
        relay("round_finished", [] {});
    }
    void method_timed(Method method, double seconds) override {
        // The entry starts with an empty mask, which result_ready fills in if the latest timed
        // method is its own. A method's time therefore has to be reported before its mask.
        results.push_back({public_method(method), cv::Mat(), seconds});
        event_.method = strokecut::method_name(method);
        event_.seconds = seconds;
        relay("method_timed", [] {});
    }
    // Stage times are no progress event, but a stop is asked for there too: some methods
    // send nothing else for a while (the refined method's starts, side by side).
    void stage_timed(Stage, double) override {
        if (options_.stop && options_.stop()) throw Stopped();
    }
    void result_ready(Method method, const cv::Mat& mask) override {
        if (!results.empty() && results.back().method == public_method(method)) {
            results.back().mask = mask;
        }
        event_.method = strokecut::method_name(method);
        relay("result_ready", [] {});
    }

  private:
    template <typename Words>
    void relay(const char* name, Words write_words) {
        // Asked first, so a stop takes effect at each event even without a progress callback. The
        // exception unwinds through the running method.
        if (options_.stop && options_.stop()) throw Stopped();
        if (options_.on_progress) {
            event_.name = name;
            // The stream is shared by the events and has to be emptied first. One trailing newline
            // is cut below, so "done\n" would arrive as "done"; events with an empty write_words
            // carry no words.
            text_.str("");
            write_words();
            event_.words = text_.str();
            if (!event_.words.empty() && event_.words.back() == '\n') event_.words.pop_back();
            const ProgressEvent event = std::move(event_);
            event_ = {};
            options_.on_progress(event);
        } else {
            event_ = {};
        }
    }

    const SegmentOptions& options_;
    std::ostringstream text_;
    ConsoleProgress words_;
    ProgressEvent event_;
};

// A method listed twice still runs once, since run asks here per method instead of walking the
// list.
bool chosen(const SegmentOptions& options, SegmentationMethod method) {
    for (SegmentationMethod m : options.methods) {
        if (m == method) return true;
    }
    return false;
}

// Makes the box's outside background in `state`, whose seeds are then painted over it keeping
// their class (as strokecut-batch --box does), and checks the result: seeds of one class are
// no error when the refined method runs alone.
void apply_seed_box(AppState& state, const Box& box, const SegmentOptions& options) {
    const SeedBox seed_box{box.x, box.y, box.width, box.height};
    if (box.width < 1 || box.height < 1) {
        throw InputError("the box " + seed_box_text(seed_box) + " is empty");
    }
    // Has to come before the merge below: there a pixel of both classes would end up as background
    // and the conflict would go unreported.
    if (count_seeds(state.fg_seeds, state.bg_seeds).both > 0) {
        check_seeds(Seeds{state.fg_seeds, state.bg_seeds});  // throws for the pixels of both
    }
    // Deep copies, as apply_box writes to the state's masks and a plain cv::Mat copy shares its
    // pixels.
    const cv::Mat fg = state.fg_seeds.clone(), bg = state.bg_seeds.clone();
    if (!apply_box(state, seed_box)) {
        throw InputError("the box " + seed_box_text(seed_box) + " lies outside the photo");
    }
    if (cv::countNonZero(state.bg_seeds) == 0 && cv::countNonZero(bg) == 0) {
        throw InputError("the box " + seed_box_text(seed_box) +
                         " covers the whole photo: nothing outside it is background");
    }
    // Each class is set in its own mask and cleared in the other. A foreground seed outside the
    // box goes from fg 0, bg 255 to fg 255, bg 0; a background seed inside it becomes fg 0, bg
    // 255. The two pairs cannot clash, because the check above ruled out pixels in both masks.
    state.fg_seeds.setTo(255, fg);
    state.bg_seeds.setTo(0, fg);
    state.bg_seeds.setTo(255, bg);
    state.fg_seeds.setTo(0, bg);
    std::vector<SeedFinding> findings =
        check_seeds(count_seeds(state.fg_seeds, state.bg_seeds), "the seeds and the box");
    const bool refined_alone =
        options.methods.size() > 0 &&
        std::all_of(options.methods.begin(), options.methods.end(),
                    [](SegmentationMethod m) { return m == SegmentationMethod::refined; });
    if (refined_alone) {
        std::erase_if(findings, [](const SeedFinding& f) {
            return f.problem == SeedProblem::only_foreground ||
                   f.problem == SeedProblem::only_background;
        });
    }
    if (const SeedFinding* failure = first_error(findings)) {
        const bool one_class = failure->problem == SeedProblem::only_foreground ||
                               failure->problem == SeedProblem::only_background;
        throw InputError(failure->message +
                         (one_class ? "; the refined method alone segments from them" : ""));
    }
}

}  // namespace

const char* version() { return STROKECUT_VERSION; }

long long max_photo_pixels() { return kMaxImagePixels; }

cv::Mat load_photo(const std::string& path) {
    cv::Mat photo;
    throw_if(read_checked_source_image(path, photo));
    return photo;
}

// Shared by run and cutout. A 16-bit colour photo is refused with "3 channel(s) of 16 bits", as
// elemSize1 is the byte size of one channel, here 2.
void check_photo(const cv::Mat& photo) {
    if (photo.empty()) throw InputError("the photo is empty");
    if (photo.type() != CV_8UC3) {
        throw InputError("the photo must have three 8-bit channels (it has " +
                         std::to_string(photo.channels()) + " channel(s) of " +
                         std::to_string(8 * photo.elemSize1()) + " bits)");
    }
    if (static_cast<long long>(photo.total()) > kMaxImagePixels) {
        throw InputError("the photo is " + size_text(photo.size()) + ", more than " +
                         std::to_string(kMaxImagePixels) + " pixels");
    }
}

Seeds seeds_from_masks(const cv::Mat& foreground, const cv::Mat& background, cv::Size photo_size) {
    return {seed_mask(foreground, "the foreground mask", photo_size),
            seed_mask(background, "the background mask", photo_size)};
}

Seeds seeds_from_mask_files(const std::string& foreground_path, const std::string& background_path,
                            cv::Size photo_size) {
    cv::Mat foreground, background;
    throw_if(read_checked_mask_image(foreground_path, "foreground mask", photo_size, foreground));
    throw_if(read_checked_mask_image(background_path, "background mask", photo_size, background));
    // Files are read with a threshold, where seeds_from_masks takes any non-zero value: 127 is no
    // seed and 128 is one, so faint grey in a file does not count.
    Seeds seeds{foreground >= 128, background >= 128};
    return seeds;
}

Seeds seeds_from_strokes_file(const std::string& path, cv::Size photo_size) {
    // Strokes are painted into a session, so a blank one of the photo's size serves as the canvas;
    // only its two masks are returned.
    AppState state = blank_session(photo_size);
    std::vector<Stroke> strokes;
    std::optional<SeedBox> box;
    std::string error;
    if (!read_strokes_file(path, strokes, error, &box)) throw InputError(error);
    // The box goes first, so that the strokes are painted over the background it sets.
    if (box && !apply_box(state, *box)) {
        throw InputError("the box in '" + path + "' lies outside the image");
    }
    replay_strokes(state, strokes);
    return {state.fg_seeds, state.bg_seeds};
}

Seeds seeds_from_scribbles(const cv::Mat& scribbles, cv::Vec3b foreground_colour,
                           cv::Vec3b background_colour) {
    // Checked here to give an InputError; scribble_seeds asserts the same two conditions and would
    // raise a cv::Exception.
    if (scribbles.type() != CV_8UC3) throw InputError("scribbles must have three 8-bit channels");
    if (foreground_colour == background_colour) {
        throw InputError("the foreground and background colours must differ");
    }
    ScribbleSeeds seeds = scribble_seeds(scribbles, foreground_colour, background_colour);
    return {seeds.fg_seeds, seeds.bg_seeds};
}

Seeds seeds_from_scribble_file(const std::string& path, cv::Size photo_size,
                               cv::Vec3b foreground_colour, cv::Vec3b background_colour) {
    cv::Mat scribbles;
    // IMREAD_COLOR yields three 8-bit channels in blue, green, red order, so both colours have to
    // be given in that order as well.
    throw_if(read_image_file(path, "scribbles", cv::IMREAD_COLOR, scribbles, photo_size));
    return seeds_from_scribbles(scribbles, foreground_colour, background_colour);
}

std::vector<std::string> check_seeds(const Seeds& seeds, const std::string& source) {
    if (seeds.foreground.type() != CV_8UC1 || seeds.background.type() != CV_8UC1 ||
        seeds.foreground.size() != seeds.background.size()) {
        throw InputError(source + " must be two 8-bit masks of one size");
    }
    const std::vector<SeedFinding> findings =
        check_seeds(count_seeds(seeds.foreground, seeds.background), source);
    // Once the first error has thrown, whatever is left in the list is a warning. With 5
    // foreground and 400 background pixels the caller gets one message, about the foreground.
    if (const SeedFinding* failure = first_error(findings)) throw InputError(failure->message);
    std::vector<std::string> warnings;
    for (const SeedFinding& finding : findings) warnings.push_back(finding.message);
    return warnings;
}

std::string method_name(SegmentationMethod method) {
    // The cast picks the overload for Method; without it this function would call itself.
    return strokecut::method_name(internal_method(method));
}

std::optional<SegmentationMethod> method_from_name(const std::string& name) {
    for (SegmentationMethod method : kMethodOrder) {
        if (method_name(method) == name) return method;
    }
    return std::nullopt;
}

struct Segmenter::Draws {
    // Lives as long as the Segmenter, so a second call to segment goes on where the first one
    // stopped drawing instead of repeating its random values.
    AdditiveFeedbackRandom sequence;
};

Segmenter::Segmenter() : draws_(std::make_unique<Draws>()) { make_memory_failures_throw(); }
// Defined here because std::unique_ptr needs the full type of Draws to destroy it. A move leaves
// the source with a null draws_, which run dereferences, so a moved-from Segmenter must not be
// asked to segment.
Segmenter::~Segmenter() = default;
Segmenter::Segmenter(Segmenter&&) noexcept = default;
Segmenter& Segmenter::operator=(Segmenter&&) noexcept = default;

// Gives callers one kind of memory failure: OpenCV's own becomes std::bad_alloc, and its other
// exceptions pass through unchanged.
std::vector<MethodResult> Segmenter::segment(const cv::Mat& photo, const Seeds& seeds,
                                             const SegmentOptions& options) {
    try {
        return run(photo, seeds, options);
    } catch (const cv::Exception& error) {
        if (is_out_of_memory(error)) throw std::bad_alloc();
        throw;
    }
}

// Checks the input, copies the seeds into a new session, runs the chosen methods and returns what
// the relay collected. The methods are taken as coarse-to-fine, single-scale, refined, whatever
// their order in options.methods; with none chosen the list is empty.
std::vector<MethodResult> Segmenter::run(const cv::Mat& photo, const Seeds& seeds,
                                         const SegmentOptions& options) {
    check_photo(photo);
    if (seeds.foreground.size() != photo.size() || seeds.background.size() != photo.size()) {
        throw InputError("the seeds are " + size_text(seeds.foreground.size()) +
                         " but the photo is " + size_text(photo.size()));
    }
    // With a box the check waits for apply_seed_box, since the box may supply the background that
    // the seeds lack.
    if (!options.box) check_seeds(seeds);
    if (options.threads < 0) throw InputError("the thread count must not be negative");

    AppState state;
    // A view into a larger image has gaps between its rows; the clone packs them.
    start_session(state, photo.isContinuous() ? photo : photo.clone());
    // setTo writes 255 wherever the seed is non-zero. has_seed counts values from 128 up, so a
    // seed of 1 copied as it is would be missed there.
    state.fg_seeds.setTo(255, seeds.foreground);
    state.bg_seeds.setTo(255, seeds.background);
    if (options.box) apply_seed_box(state, *options.box, options);

    // This scope and the next end when run returns or throws, so both must stay named objects and
    // be made before the first method runs.
    const ScopedRandomSource draws(draws_->sequence);
    const ScopedThreadCount threads(options.threads);
    EventRelay relay(options);
    const bool coarse = chosen(options, SegmentationMethod::coarse_to_fine);
    const bool single = chosen(options, SegmentationMethod::single_scale);
    if (coarse && single) {
        // When both are chosen, the shared command may run them side by side. The masks returned
        // to the caller are those the relay received, not the ones stored in `state`.
        run_segmentation_command(state, relay);
    } else if (coarse) {
        state.segmenter.segment_coarse_to_fine(state.source_image, state.fg_seeds, state.bg_seeds,
                                               kSegmentationLambda, relay);
    } else if (single) {
        segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                             kSegmentationLambda, relay);
    }
    if (chosen(options, SegmentationMethod::refined)) {
        segment_refined(state.source_image, state.fg_seeds, state.bg_seeds, RefinedParameters{},
                        relay);
    }
    // `relay.results` is a member, which the return statement would copy without the move.
    return std::move(relay.results);
}

cv::Mat cutout(const cv::Mat& photo, const cv::Mat& mask) {
    check_photo(photo);
    if (mask.type() != CV_8UC1 || mask.size() != photo.size()) {
        throw InputError("the mask must be an 8-bit mask of the photo's size");
    }
    return compose_cutout(photo, mask);
}

}  // namespace strokecut
