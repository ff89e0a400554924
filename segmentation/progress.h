// Progress of a segmentation, reported as typed events to an observer.
//
// The segmentations never write anything themselves: they call the observer they are given, on
// the calling thread, at fixed points of their work, in the order below. Every callback does
// nothing by default, so an observer overrides only what it needs; an exception thrown by a
// callback ends the segmentation and reaches its caller.
//
// Single-scale:   seed_samples_started, fits_started, fit_finished (per model with samples),
//                 cut_started, cut_solved, method_timed, result_ready.
// Refined:        see refined_single_scale.h.
// Coarse-to-fine: refit_started, fit_finished..., then per cut: level_started, cut_started,
//                 cut_solved, priors_started, refit_started, fit_finished..., and at the end
//                 method_timed, result_ready.
// stage_timed reports the seconds of each stretch of work as it ends (several times per
// stage); the stretches of one call cover all of its work but the events themselves.
#pragma once

#include <opencv2/core.hpp>

#include "color_model/gmm.h"

namespace strokecut {

enum class Method { single_scale, coarse_to_fine, refined };

// "single-scale", "coarse-to-fine", "refined": the names the tools show and write.
const char* method_name(Method method);

enum class Stage {
    pyramids,        // scaling and smoothing the levels, scaling the seeds and priors
    samples,         // collecting the colour samples of the models
    fits,            // fitting the colour models
    graph_building,  // the graph's links and capacities
    max_flow,        // solving the graph
    mask_readout,    // reading the cut into a mask
    priors,          // the distance-transform priors
};
inline constexpr int kStageCount = 7;

// "pyramids", "samples", "fits", "graph building", "max-flow", "mask readout", "priors".
const char* stage_name(Stage stage);

class SegmentationObserver {
  public:
    virtual ~SegmentationObserver() = default;

    // The shell read its image (the segmentations do not send this).
    virtual void image_loaded(cv::Size /*size*/) {}
    // Single-scale: the seed colours are about to be collected.
    virtual void seed_samples_started() {}
    // Single-scale: its two models are about to be fitted.
    virtual void fits_started() {}
    // Coarse-to-fine: both models are about to be refilled and fitted (also before the first
    // fit of a call).
    virtual void refit_started() {}
    // A model with samples was fitted (models without samples send nothing).
    virtual void fit_finished(const FitResult& /*fit*/) {}
    // Coarse-to-fine: the cut of pyramid level `level` at smoothing width index `width` begins.
    virtual void level_started(int /*level*/, int /*width*/) {}
    // The graph is built and its max-flow is about to be computed.
    virtual void cut_started() {}
    // The max-flow is computed.
    virtual void cut_solved() {}
    // Coarse-to-fine: the priors of the cut just made are about to be computed.
    virtual void priors_started() {}
    // Refined single-scale: refit-and-cut round `round` (from 0) changed the label of this
    // fraction of the pixels.
    virtual void round_finished(int /*round*/, double /*changed_fraction*/) {}
    // The method's call took `seconds` from its start to its result; sent just before
    // result_ready.
    virtual void method_timed(Method /*method*/, double /*seconds*/) {}
    // The method's result mask (CV_8UC1, 255 = foreground), just before the call returns it.
    virtual void result_ready(Method /*method*/, const cv::Mat& /*mask*/) {}
    // A stretch of work of `stage` ended after `seconds`.
    virtual void stage_timed(Stage /*stage*/, double /*seconds*/) {}

    // An observer that ignores every event.
    static SegmentationObserver& none();
};

}  // namespace strokecut
