// Refined segmentation: an iterated graph cut that alternates colour-model fits and cuts, from
// seeds of both classes, of one class only, or a box (its outside given as background seeds).
//
// 1. Work image: the image itself, or when it has more than `work_pixels` pixels a copy reduced
//    by area averaging to about that many (a work pixel is a seed where a seed pixel falls in it).
// 2. Start: with seeds of both classes each model is fitted to its seeds alone; with seeds of
//    one class the other class's model takes every other pixel, except those nearer to the seeds
//    than `open_margin` of the farthest pixel's distance (a class's first model should not take
//    in the surroundings of the other class's seeds). The fits are fresh (drawing their initial
//    means from the random sequence, foreground model first) with `fg_components` and
//    `bg_components` components.
//    With a `second_start_share` above 0 a second start runs too, side by side when there are
//    threads. With seeds of both classes each of its models' first fits also takes an even
//    sample of the open pixels, `second_start_share` times its seed count, so that colours that
//    no seed shows are in both models and not decided by whichever model's tail is nearer; with
//    seeds of one class it is the same start with its own draws. Each start runs its rounds;
//    the labelling of lower energy (step 4, both at the first start's neighbour scale) is kept
//    with its models. The second start draws after the first's draws.
// 3. Rounds: up to `rounds` cuts, each after the first preceded by a refit of both models to the
//    seeds and the last cut's labels (every `sample_stride`-th pixel of every `sample_stride`-th
//    row), continuing from their parameters and stopping at a change of `refit_tolerance` in the
//    mean log-likelihood; a cut that changes at most `stop_changed_fraction` of the pixels ends
//    them. The first `rescale_rounds` cuts take their own neighbour scale (below); later cuts
//    keep it. Every cut after the first continues from the last cut's flow (a new scale becomes
//    terminal capacities scaled the other way), which gives the sides of a fresh cut.
// 4. The energy of a cut: every pixel pays -ln of its class's weighted mixture density, seeds are
//    hard; 8-neighbours with different labels pay s * exp(-beta * |colour difference|^2) /
//    distance, with beta = 1 / (2 * the image's mean squared difference of neighbours) and
//    s = `smoothness` times the mean over the open pixels of |difference of the two colour
//    costs| (each counted up to 20): the neighbour term follows the photo's contrast and how
//    clearly the models tell the classes apart. With `star_prior`, a foreground pixel whose
//    predecessor on a short geodesic path from the foreground seeds (steps cost their length
//    times 1 + `star_colour_weight` x colour distance) is background pays `star_strength` x s
//    (or cannot be, with a strength of 0): what the foreground seeds do not reach through the
//    object tends to stay background.
// 5. When the work image was reduced, the full image is cut once with the last models (and the
//    last neighbour scale, without the star prior) in a band of `band_radius` work pixels around
//    the work cut's boundary, plus the seeds it labelled wrongly; every other pixel keeps its
//    work label (band_labelling.h).
//
// With no seed at all the result is all background. Seeds are non-zero bytes of CV_8UC1 masks
// of the image's size (a pixel in both: background). The result is a new CV_8UC1 mask, 255 =
// foreground. It does not depend on the thread count; it depends on the random sequence that the
// fits draw their initial means from, as the other methods' fits do.
//
// Memory: the work image's neighbour weights and star links (65 bytes a pixel), and per start
// its grid (88 bytes a pixel), colour costs and kept terminal capacities (32); for a reduced
// image then the band cut's grid over the band's bounding box.
//
// Events (progress.h): seed_samples_started, fits_started, fit_finished...; per round
// (refit_started, fit_finished... from the second on), cut_started, cut_solved, round_finished;
// the band cut's cut_started, cut_solved when the image was reduced; then method_timed and
// result_ready with Method::refined. With two starts, the kept start's events up to its last
// round come once both have run, and the other's stage times with them (the observer receives
// every call on the calling thread; stage times of the first start come as they happen).
#pragma once

#include <opencv2/core.hpp>

#include "segmentation/progress.h"

namespace strokecut {

struct RefinedParameters {
    int work_pixels = 150000;              // larger images run their rounds reduced to this
    int rounds = 5;                        // cuts on the work image, at most
    double stop_changed_fraction = 0.002;  // a cut changing no more than this ends the rounds
    double smoothness = 10.0;              // the neighbour term per unit of mean evidence
    double refit_tolerance = 1e-3;         // a refit stops at this change of the log-likelihood
    int sample_stride = 1;                 // fits take every n-th pixel of every n-th row
    int band_radius = 2;                   // the full-size band: work pixels this near the boundary
    int fg_components = 5;                 // Gaussian components of the foreground model
    int bg_components = 8;                 // and of the background model
    bool star_prior = true;                // keep out what the foreground seeds do not reach
    double star_colour_weight = 1.0;       // colour distance's share of a geodesic step
    double star_strength = 2.0;            // a star link's weight per unit of the neighbour
                                           // term's scale (0: a hard constraint)
    double open_margin = 0.35;             // one-class starts: open pixels this near stay out
    int rescale_rounds = 2;                // later cuts keep the scale and continue the flow
    double second_start_share = 0.3;       // the second start's sample of open pixels per seed
                                           // pixel, with seeds of both classes (0: no second
                                           // start)
};

// The factor by which the refined method reduces an image of this size (1: not reduced).
double refined_work_scale(int rows, int cols, const RefinedParameters& parameters = {});

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        const RefinedParameters& parameters = {},
                        SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
