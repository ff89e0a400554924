/*
 * Runs the colour-model steps in a fixed order (reset, sampling, joint fit) and sends the events
 * outside the timed stretches, so an observer's own time is not counted.
 */
#include "segmentation/model_fits.h"

#include "segmentation/seed_samples.h"
#include "segmentation/stage_timer.h"

namespace strokecut {

void fit_models(GMM& fg_model, GMM& bg_model, SegmentationObserver& observer, double tolerance) {
    GMM* const models[] = {&fg_model, &bg_model};
    const std::vector<FitResult> fits =
        timed_stage(observer, Stage::fits, [&] { return learn_jointly(models, tolerance); });
    for (const FitResult& fit : fits) {
        // Zero iterations marks a model that had no samples, which sends no event; reports wait
        // until both fits have ended.
        if (fit.iterations > 0) observer.fit_finished(fit);
    }
}

void fit_seed_models(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                     GMM& fg_model, GMM& bg_model, SegmentationObserver& observer) {
    fg_model.reset();
    bg_model.reset();
    observer.seed_samples_started();
    timed_stage(observer, Stage::samples,
                [&] { add_seed_samples(image, fg_seeds, bg_seeds, fg_model, bg_model); });
    observer.fits_started();
    fit_models(fg_model, bg_model, observer);
}

}  // namespace strokecut
