/*
 * Fills the state's foreground and background seed masks from the one seed form the options chose,
 * merges in a box when one is given, and refuses seeds the segmentation cannot start from.
 * load_seeds picks a loader, which writes the masks and leaves its wording for messages in a
 * SeedForm; the box and the seed check then work on the same masks whatever the form was. The
 * state must already hold the source image, because sizes are checked against it. A failure at any
 * step returns a message at once, and the warnings reach the caller only when the whole load
 * succeeds.
 */
#include "tools/batch/batch_inputs.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "strokecut/image_file.h"
#include "strokecut/seed_check.h"
#include "strokecut/strokes_file.h"

namespace strokecut::batch {

namespace {

std::string count_of(std::int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string colour_text(cv::Vec3b colour) {
    return std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
           std::to_string(colour[2]);
}

// "3 of 40 points lie outside the 120 x 90 image (1 stroke entirely, 1 partly)", or "" when
// every point lies inside.
std::string outside_text(const PointsOutside& outside, cv::Size size) {
    if (outside.points == 0) return "";
    std::string strokes;
    // The noun goes only into the first part that is present: 1 and 1 give "1 stroke entirely, 1
    // partly", while 0 and 2 give "2 strokes partly".
    if (outside.strokes_entirely > 0) {
        strokes = count_of(outside.strokes_entirely, "stroke", "strokes") + " entirely";
    }
    if (outside.strokes_partly > 0) {
        strokes += strokes.empty() ? count_of(outside.strokes_partly, "stroke", "strokes")
                                   : ", " + std::to_string(outside.strokes_partly);
        strokes += " partly";
    }
    return std::to_string(outside.points) + " of " +
           count_of(outside.total_points, "point", "points") + " lie outside the " +
           size_text(size) + " image (" + strokes + ")";
}

// What a seed form adds to the seed check: the name of the seeds in messages, a note for an
// error, warnings of its own.
struct SeedForm {
    std::string source;
    std::string error_note;
    std::vector<std::string> warnings;
};

// given_box serves only to refuse a second box; painting the --box rectangle is left to
// load_seeds. A box from the file is applied here, before the replay, so that the strokes are laid
// over it.
std::string load_strokes(const std::string& path, const std::optional<SeedBox>& given_box,
                         AppState& state, SeedForm& form) {
    std::vector<Stroke> strokes;
    std::optional<SeedBox> box;
    std::string error;
    if (!read_strokes_file(path, strokes, error, &box)) return error;
    if (box && given_box) return "a box is given twice: by --box and in '" + path + "'";
    if (box && !apply_box(state, *box)) return "the box in '" + path + "' lies outside the image";
    replay_strokes(state, strokes);
    form.source = "the seeds in '" + path + "'";
    const cv::Size size = state.source_image.size();
    // The same text serves twice: it explains a failed seed check, since points outside the image
    // may be why a class is empty, and it becomes a warning when the check passes.
    form.error_note = outside_text(count_points_outside(strokes, size), size);
    if (!form.error_note.empty()) form.warnings.push_back("in '" + path + "', " + form.error_note);
    return "";
}

std::string load_scribbles(const BatchOptions& options, AppState& state, SeedForm& form) {
    const std::string& path = options.scribbles_path;
    cv::Mat scribbles;
    if (std::string error = read_image_file(path, "scribbles", cv::IMREAD_COLOR, scribbles,
                                            state.source_image.size());
        !error.empty()) {
        return error;
    }
    // The masks made here replace those in the state instead of being painted into them. The note
    // on the colours is set even for good scribbles, as only the seed check in load_seeds can tell
    // whether it is needed.
    ScribbleSeeds seeds = scribble_seeds(scribbles, options.fg_colour, options.bg_colour);
    state.fg_seeds = seeds.fg_seeds;
    state.bg_seeds = seeds.bg_seeds;
    form.source = "the seeds in '" + path + "'";
    form.error_note = "the colours looked for are " + colour_text(options.fg_colour) +
                      " (foreground) and " + colour_text(options.bg_colour) + " (background)";
    if (seeds.lossy) {
        form.warnings.push_back(
            "scribbles '" + path + "' look lossily compressed (as JPEG is): " +
            count_of(seeds.near, "pixel is", "pixels are") + " near the stroke colours, " +
            std::to_string(seeds.exact) + " exactly them; read within " +
            std::to_string(kScribbleTolerance) +
            " per channel of each colour; save the scribbles as PNG for exact seeds");
    }
    return "";
}

std::string load_masks(const BatchOptions& options, AppState& state, SeedForm& form) {
    const cv::Size size = state.source_image.size();
    cv::Mat fg, bg;
    if (std::string error =
            read_checked_mask_image(options.fg_mask_path, "foreground mask", size, fg);
        !error.empty()) {
        return error;
    }
    if (std::string error =
            read_checked_mask_image(options.bg_mask_path, "background mask", size, bg);
        !error.empty()) {
        return error;
    }
    // A mask value of 128 becomes a seed and 127 does not. setTo writes only the selected pixels,
    // so the others keep the blank state's value, and a pixel selected in both masks is left for
    // the seed check to refuse.
    state.fg_seeds.setTo(255, fg >= 128);
    state.bg_seeds.setTo(255, bg >= 128);
    form.source = "the masks '" + options.fg_mask_path + "' and '" + options.bg_mask_path + "'";
    return "";
}

}  // namespace

std::string load_seeds(const BatchOptions& options, AppState& state,
                       std::vector<std::string>& warnings) {
    SeedForm form;
    std::string error;
    switch (options.seed_source) {
        case SeedSource::strokes:
            error = load_strokes(options.strokes_path, options.box, state, form);
            break;
        case SeedSource::scribbles:
            error = load_scribbles(options, state, form);
            break;
        case SeedSource::masks:
            error = load_masks(options, state, form);
            break;
        // No file is read here: the box supplies the seeds further down. The note is shown only if
        // the check then fails, for instance when a method that needs both classes gets background
        // alone.
        case SeedSource::none:
            if (!options.box) error = "no seeds given";
            form.source = "the seeds of the box";
            form.error_note = "--method refined segments from a box alone";
            break;
    }
    if (!error.empty()) return error;
    // The form's seeds are kept as clones because assigning a cv::Mat shares its pixels, and later
    // writes to the state's masks would then change the kept copies too.
    if (options.box) {
        // The box is painted first; the seeds of the form above were loaded onto a blank state
        // and keep precedence inside the box and over it (a stroke corrects the box).
        const cv::Mat fg = state.fg_seeds.clone(), bg = state.bg_seeds.clone();
        if (!apply_box(state, *options.box)) return "--box lies outside the image";
        // A box over the whole image is accepted when the form brought background seeds of its
        // own, so both the state's mask and the kept copy have to be empty here.
        if (cv::countNonZero(state.bg_seeds) == 0 && cv::countNonZero(bg) == 0) {
            return "--box " + seed_box_text(*options.box) +
                   " covers the whole image: nothing outside it is background";
        }
        // A pixel that the form seeds as both classes stays in both, so the check below still
        // refuses it.
        state.fg_seeds.setTo(255, fg);
        // A pixel with fg 255 and bg 0 loses the background the box gave it, and the mirrored line
        // below does the same for bg. Pixels the form left at 0 in both masks keep what the box
        // painted.
        state.bg_seeds.setTo(0, fg & (bg == 0));
        state.bg_seeds.setTo(255, bg);
        state.fg_seeds.setTo(0, bg & (fg == 0));
    }
    std::vector<SeedFinding> findings =
        check_seeds(count_seeds(state.fg_seeds, state.bg_seeds), form.source);
    // This holds for refined alone; with the choice all, the findings about a single class stay in
    // the list.
    if (options.methods == MethodChoice::refined) {
        // The refined method starts from seeds of one class too: the other class is open.
        std::erase_if(findings, [](const SeedFinding& f) {
            return f.problem == SeedProblem::only_foreground ||
                   f.problem == SeedProblem::only_background;
        });
    }
    // The form's warnings are not passed on when the check fails; the error note carries the
    // explanation instead.
    if (const SeedFinding* failure = first_error(findings)) {
        return form.error_note.empty() ? failure->message
                                       : failure->message + "; " + form.error_note;
    }
    warnings.insert(warnings.end(), form.warnings.begin(), form.warnings.end());
    for (const SeedFinding& finding : findings) warnings.push_back(finding.message);
    return "";
}

// The values are not thresholded here, unlike those of the seed masks, because values other than 0
// and 255 mean unknown.
std::string load_ground_truth(const std::string& path, cv::Size size, cv::Mat& truth) {
    return read_checked_mask_image(path, "ground truth", size, truth);
}

}  // namespace strokecut::batch
