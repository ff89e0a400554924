// Coarse-to-fine segmentation over a scale space of the source image.
//
// segment_coarse_to_fine cuts every pyramid level and smoothing width, from the coarsest and
// most smoothed down to the source itself. After each cut the mask becomes two priors by
// distance transforms, and both colour models are refitted (continuing from their last fit) to
// the full-size seed colours and to every pixel of the level image just cut, by its new label.
// The priors travel between levels as source-size images. It returns the last cut's mask:
// CV_8UC1 of the source's size, 255 = foreground. Seed masks are CV_8UC1 of the source's size
// (a byte of 128 or more is set) and are not changed. Its progress goes to the observer
// (progress.h); the pyramid is built one level and one width at a time, as the cuts need it.
//
// label_level makes one cut of one level with the labelling energy, weighted by `lambda`; its
// seed masks count any non-zero byte as a seed (reduced masks have soft stroke edges). The
// segmentation makes every cut through it, keeping one graph for all cuts of a level's size;
// up to kKeptFlowMaxPixels source pixels a cut continues from the last cut's flow.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

#include "color_model/gmm.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/progress.h"

namespace strokecut {

// Above this many source pixels the cuts of one level size start from zero: the flow kept
// between them would add to the peak memory, which at that size the full-size grid sets.
inline constexpr std::size_t kKeptFlowMaxPixels = std::size_t{1} << 22;

class ScaleSpaceSegmenter {
  public:
    double lambda = 0.001;

    // Stores `lambda` in the field first; it keeps that value after the call.
    cv::Mat segment_coarse_to_fine(const cv::Mat& source, const cv::Mat& fg_seeds,
                                   const cv::Mat& bg_seeds, double lambda,
                                   SegmentationObserver& observer = SegmentationObserver::none());

    // All inputs have the level image's size; priors are CV_64FC1 with values in [0, 1].
    cv::Mat label_level(const cv::Mat& level_image, const cv::Mat& fg_level_seeds,
                        const cv::Mat& bg_level_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat& fg_prior, const cv::Mat& bg_prior) const;
    // The same cut on a kept graph (see LabellingGraph), reporting to `observer`.
    cv::Mat label_level(const cv::Mat& level_image, const cv::Mat& fg_level_seeds,
                        const cv::Mat& bg_level_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat& fg_prior, const cv::Mat& bg_prior, LabellingGraph& graph,
                        SegmentationObserver& observer) const;
};

}  // namespace strokecut
