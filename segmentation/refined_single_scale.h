// Refined single-scale segmentation: the single-scale cut, then rounds of refitting both colour
// models to what the last cut labelled and cutting again.
//
// The first cut is the single-scale method's (fresh models fitted to the seed colours, one cut
// of the whole image with the labelling energy, no priors). Each round then refills both models
// with the seed colours and the colours of every `sample_stride`-th pixel of every
// `sample_stride`-th row, by the last cut's label (a seed pixel counts once more, for its own
// class), refits them continuing from their parameters (no new draws), and cuts the whole image
// again on the same graph, continuing from the last cut's flow. The rounds stop after `rounds`, or
// earlier once a round changes the label of at most `stop_changed_fraction` of the pixels. Seeds
// are bytes of 128 or more of CV_8UC1 masks of the image's size; the result is a new CV_8UC1 mask,
// 255 = foreground.
//
// Memory: the solved grid and each pixel's terminal capacities (about 104 bytes a pixel) stay
// allocated through the rounds' refits, and are freed at the end.
//
// Events (progress.h): as the single-scale method for the first cut (seed_samples_started,
// fits_started, fit_finished..., cut_started, cut_solved), then per round refit_started,
// fit_finished..., cut_started, cut_solved, round_finished; at the end method_timed and
// result_ready with Method::refined. The random draws are those of one single-scale run.
#pragma once

#include <opencv2/core.hpp>

#include "segmentation/progress.h"

namespace strokecut {

struct RefinedParameters {
    int rounds = 2;                       // refit-and-cut rounds after the first cut, at most
    double stop_changed_fraction = 0.01;  // a round changing no more than this ends the rounds
    int sample_stride = 4;                // the refits take every n-th pixel of every n-th row
};

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double lambda, const RefinedParameters& parameters = {},
                        SegmentationObserver& observer = SegmentationObserver::none());

}  // namespace strokecut
