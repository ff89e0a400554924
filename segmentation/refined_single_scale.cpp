#include "segmentation/refined_single_scale.h"

#include <algorithm>

#include "color_model/gmm.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/model_fits.h"
#include "segmentation/seed_samples.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

cv::Mat segment_refined(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                        double lambda, const RefinedParameters& parameters,
                        SegmentationObserver& observer) {
    const MethodClock clock;
    GMM fg_model;
    GMM bg_model;
    fit_seed_models(image, fg_seeds, bg_seeds, fg_model, bg_model, observer);
    LabellingGraph graph;
    // The rounds change only the terminal capacities: each cut continues from the last one's
    // flow on the kept grid.
    cv::Mat mask =
        graph.label_and_keep(image, fg_seeds, bg_seeds, fg_model, bg_model, lambda, observer);
    const double pixel_count = static_cast<double>(image.total());
    const int stride = std::max(1, parameters.sample_stride);
    for (int round = 0; round < parameters.rounds; ++round) {
        observer.refit_started();
        timed_stage(observer, Stage::samples, [&] {
            fg_model.clear_samples();
            bg_model.clear_samples();
            add_seed_samples(image, fg_seeds, bg_seeds, fg_model, bg_model);
            add_labelled_samples(image, mask, fg_model, bg_model, stride);
        });
        fit_models(fg_model, bg_model, observer);
        cv::Mat next =
            graph.label_again(image, fg_seeds, bg_seeds, fg_model, bg_model, lambda, observer);
        const double changed = cv::countNonZero(next != mask) / pixel_count;
        mask = next;
        observer.round_finished(round, changed);
        if (changed <= parameters.stop_changed_fraction) break;
    }
    timed_stage(observer, Stage::graph_building, [&] { graph.release(); });
    observer.method_timed(Method::refined, clock.seconds());
    observer.result_ready(Method::refined, mask);
    return mask;
}

}  // namespace strokecut
