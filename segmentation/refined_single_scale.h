// Refined single-scale segmentation: the colour models fitted to the seeds, rounds of cutting a
// coarse copy of the image and refitting both models to what the cut labelled, then one cut at
// full size in a band around the coarse boundary.
//
// 1. Both models are fitted to the seed colours exactly as the single-scale method fits them
//    (fresh models, the same draws).
// 2. The coarse level is the image reduced by area averaging to a shorter side of
//    `coarse_short_side` pixels (by the factor `scale`), or the image itself when its shorter
//    side is no longer than that (scale 1); a coarse pixel is a seed where a seed pixel falls in
//    it (pixel y, x in coarse pixel y * coarse rows / rows, x * coarse columns / columns, rounded
//    down). The coarse level is cut with the labelling energy, no priors, and lambda times
//    `coarse_lambda_factor` (the links weigh more there; chosen on the benchmark photos).
// 3. Each round refills both models with the full-size seed colours and the colours of every
//    `sample_stride`-th coarse pixel of every `sample_stride`-th coarse row, by the last coarse
//    cut's label; refits them continuing from their parameters (no new draws), stopping once the
//    mean log-likelihood changes by `refit_tolerance` or less; and cuts the coarse level again,
//    continuing from the last cut's flow. The rounds stop after `rounds`, or earlier once a round
//    changes the label of at most `stop_changed_fraction` of the coarse pixels.
// 4. When scale > 1, the full-size image is cut with lambda and the last models inside a band
//    around the coarse boundary, and every other pixel keeps its coarse label (band_labelling.h):
//    the band is made of the coarse pixels within `band_radius` coarse pixels (maximum norm) of
//    one of the other label, and of the seeds that the coarse cut gave the other label; the
//    coarse labels and the band are scaled up by nearest neighbour.
//
// Seeds are non-zero bytes of CV_8UC1 masks of the image's size (a pixel in both: background);
// the seed colours are those of bytes of 128 or more. The result is a new CV_8UC1 mask,
// 255 = foreground. It does not depend on the thread count.
//
// Memory: the coarse level's grid, a few one-byte masks of the image's size, and the band cut's
// grid and capacities (about 104 bytes a pixel of the band's bounding box, freed at the end).
//
// Events (progress.h): seed_samples_started, fits_started, fit_finished...; then cut_started,
// cut_solved for the first coarse cut; per round refit_started, fit_finished..., cut_started,
// cut_solved, round_finished; cut_started, cut_solved for the band cut when scale > 1; at the
// end method_timed and result_ready with Method::refined. The stage pyramids times the scaling.
#pragma once

#include <opencv2/core.hpp>

#include "segmentation/progress.h"

namespace strokecut {

struct RefinedParameters {
    int rounds = 2;                       // refit-and-cut rounds after the first cut, at most
    double stop_changed_fraction = 0.01;  // a round changing no more than this ends the rounds
    int coarse_short_side = 100;          // the coarse level's shorter side, in pixels
    double coarse_lambda_factor = 0.25;   // the coarse cuts' lambda over the method's
    int sample_stride = 2;                // refits take every n-th coarse pixel of every n-th row
    double refit_tolerance = 1e-3;        // a refit stops at this change of the log-likelihood
    int band_radius = 2;                  // the band: coarse pixels this near the other label
};

// The factor by which the refined method reduces an image of this size: its shorter side over
// coarse_short_side, or 1 (not reduced) when the shorter side is no longer than that.
double refined_coarse_scale(int rows, int cols, const RefinedParameters& parameters = {});

// The most cuts the refined method makes with these parameters (the first coarse cut, the
// rounds and the band cut).
int refined_cut_count_at_most(const RefinedParameters& parameters = {});

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double lambda, const RefinedParameters& parameters = {},
                        SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
