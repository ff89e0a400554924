// Refined segmentation: an iterated graph cut that alternates colour-model fits and cuts, from
// seeds of either class, of one class only, or a box (the seeds outside it).
//
// 1. Work image: the image itself, or when it has more than `work_pixels` pixels a copy reduced
//    by area averaging to about that many (a work pixel is a seed where a seed pixel falls in it).
// 2. Starts. Each start labels every pixel that is no seed as one class, fits both colour models
//    to that labelling (fresh models, drawing their initial means in start order) and then runs up
//    to `rounds` rounds of cut and refit (continuing from the models' parameters, stopping at a
//    change of `refit_tolerance` in the mean log-likelihood), ending early once a cut changes at
//    most `stop_changed_fraction` of the pixels. Start "open background" gives the unlabelled
//    pixels to the background and needs foreground seeds; start "open foreground" gives them to
//    the foreground and needs background seeds. Of the starts that ran, the labelling of lower
//    energy wins (the same energy for both, under each start's own final models).
// 3. The energy of a labelling: every pixel pays -ln of its class's colour density (the weighted
//    mixture), seeds are hard; 8-neighbours with different labels pay
//    smoothness * exp(-beta * |colour difference|^2) / distance, beta = 1 / (2 * the mean squared
//    difference of neighbours), so the smoothness adapts to the photo's own contrast.
// 4. When the work image was reduced, the full image is cut once with the winning models in a
//    band of `band_radius` work pixels around the work cut's boundary (plus seeds it labelled
//    wrongly); every other pixel keeps its work label.
//
// With seeds of neither class the result is all background. Seeds are non-zero bytes of CV_8UC1
// masks of the image's size (a pixel in both: background). The result is a new CV_8UC1 mask,
// 255 = foreground. It does not depend on the thread count; it depends on the random sequence
// that the fits draw their initial means from.
//
// Events (progress.h): seed_samples_started, fits_started, then per start fit_finished... and
// per round cut_started, cut_solved, refit_started, fit_finished..., round_finished; the band cut
// (cut_started, cut_solved) when the image was reduced; method_timed and result_ready with
// Method::refined.
#pragma once

#include <opencv2/core.hpp>

#include "segmentation/progress.h"

namespace strokecut {

struct RefinedParameters {
    int work_pixels = 250000;              // larger images run their rounds reduced to this
    int rounds = 5;                        // cut-and-refit rounds of each start, at most
    double stop_changed_fraction = 0.002;  // a cut changing no more than this ends the rounds
    double smoothness = 10.0;              // weight of the neighbour term
    double refit_tolerance = 1e-3;         // a refit stops at this change of the log-likelihood
    int sample_stride = 1;                 // fits take every n-th pixel of every n-th row
    int band_radius = 2;                   // the full-size band: work pixels this near the boundary
    bool open_starts_with_both = false;
    bool adaptive_smoothness = true;
    bool deterministic_init = false;
    double background_floor = 0.0;
    bool star_prior = true;
    bool incremental = true;
    double open_margin = 0.35;
    double star_colour_weight = 1.0;
    int fg_components = 5;
    int bg_components = 8;  // seeds of both classes: also the open starts
};

// The factor by which the refined method reduces an image of this size (1: not reduced).
double refined_work_scale(int rows, int cols, const RefinedParameters& parameters = {});

// The most cuts the refined method makes with these parameters.
int refined_cut_count_at_most(const RefinedParameters& parameters = {});

// The lambda argument is kept for callers that pass the tools' lambda; the refined energy sets
// its own balance by `smoothness`.
cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double lambda, const RefinedParameters& parameters = {},
                        SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
