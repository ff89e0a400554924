/*
 * Fits both colour models to the seeds, then labels every pixel with a single graph cut that uses
 * them.
 */
#include "segmentation/single_scale.h"

#include "color_model/gmm.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

cv::Mat segment_single_scale(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                             double lambda, SegmentationObserver& observer) {
    const MethodClock clock;
    GMM fg_model;
    GMM bg_model;
    fit_seed_models(image, fg_seeds, bg_seeds, fg_model, bg_model, observer);
    cv::Mat mask = label_by_graph_cut(image, fg_seeds, bg_seeds, fg_model, bg_model, nullptr,
                                      nullptr, lambda, observer);
    // Read before the result is handed over, so the time covers the fits and the cut but not the
    // observer's work on the mask.
    observer.method_timed(Method::single_scale, clock.seconds());
    observer.result_ready(Method::single_scale, mask);
    return mask;
}

}  // namespace strokecut
