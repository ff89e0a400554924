/*
 * Cuts the image once per pyramid level and smoothing width, coarsest first, and feeds each mask
 * back into the next cut. The colour models and the two distance priors carry the state along: a
 * mask is turned into priors, then into samples for a refit, and the following cut reads both.
 * Between levels the priors pass through source-size images, because each level has its own size.
 */
#include "segmentation/scale_space_segmenter.h"

#include <opencv2/imgproc.hpp>

#include "segmentation/distance_prior.h"
#include "segmentation/model_fits.h"
#include "segmentation/pyramid.h"
#include "segmentation/seed_samples.h"
#include "segmentation/stage_timer.h"

namespace strokecut {
namespace {

// Bilinear resize; to the image's own size the resize is a plain copy, so the image itself is
// shared instead (the callers overwrite or drop the source afterwards).
cv::Mat resized_to(const cv::Mat& image, cv::Size size) {
    // The returned Mat shares its pixels with the argument here, so writing to one can change the
    // other.
    if (image.size() == size) return image;
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
    return resized;
}

}  // namespace

cv::Mat ScaleSpaceSegmenter::label_level(const cv::Mat& level_image, const cv::Mat& fg_level_seeds,
                                         const cv::Mat& bg_level_seeds, const GMM& fg_model,
                                         const GMM& bg_model, const cv::Mat& fg_prior,
                                         const cv::Mat& bg_prior) const {
    // A graph local to this call, so no flow carries over from an earlier cut.
    LabellingGraph graph;
    return label_level(level_image, fg_level_seeds, bg_level_seeds, fg_model, bg_model, fg_prior,
                       bg_prior, graph, SegmentationObserver::none());
}

cv::Mat ScaleSpaceSegmenter::label_level(const cv::Mat& level_image, const cv::Mat& fg_level_seeds,
                                         const cv::Mat& bg_level_seeds, const GMM& fg_model,
                                         const GMM& bg_model, const cv::Mat& fg_prior,
                                         const cv::Mat& bg_prior, LabellingGraph& graph,
                                         SegmentationObserver& observer) const {
    // `lambda` is the member here, so the weight must be in the field before a cut; the priors go
    // by pointer.
    return graph.label(level_image, fg_level_seeds, bg_level_seeds, fg_model, bg_model, &fg_prior,
                       &bg_prior, lambda, observer);
}

cv::Mat ScaleSpaceSegmenter::segment_coarse_to_fine(const cv::Mat& source, const cv::Mat& fg_seeds,
                                                    const cv::Mat& bg_seeds, double lambda,
                                                    SegmentationObserver& observer) {
    const MethodClock clock;
    // The parameter hides the field of the same name, hence `this->`; label_level reads only the
    // field.
    this->lambda = lambda;
    const int level_count = pyramid_level_count(source.rows, source.cols);

    observer.refit_started();
    GMM fg_model;
    GMM bg_model;
    // Only this start resets the models. Later rounds just clear the samples, so each refit
    // continues from the parameters of the fit before it.
    fg_model.reset();
    bg_model.reset();
    timed_stage(observer, Stage::samples,
                [&] { add_seed_samples(source, fg_seeds, bg_seeds, fg_model, bg_model); });
    fit_models(fg_model, bg_model, observer);

    // Both priors start at 0 everywhere, so the first cut gets equal priors for the two classes at
    // every pixel.
    cv::Mat full_fg_prior;
    cv::Mat full_bg_prior;
    timed_stage(observer, Stage::priors, [&] {
        full_fg_prior = cv::Mat(source.rows, source.cols, CV_64FC1, cv::Scalar(0.0));
        full_bg_prior = cv::Mat(source.rows, source.cols, CV_64FC1, cv::Scalar(0.0));
    });
    const cv::Size full_size = full_fg_prior.size();
    cv::Mat result;
    // One graph serves every cut of a level size; only its capacities change between cuts.
    LabellingGraph graph(source.total() <= kKeptFlowMaxPixels);
    for (int level = level_count - 1; level >= 0; --level) {
        cv::Mat scaled, fg_prior, bg_prior, fg_level_seeds, bg_level_seeds;
        timed_stage(observer, Stage::pyramids, [&] {
            scaled = scaled_level(source, level);
            fg_prior = resized_to(full_fg_prior, scaled.size());
            bg_prior = resized_to(full_bg_prior, scaled.size());
            fg_level_seeds = scaled_level(fg_seeds, level);
            bg_level_seeds = scaled_level(bg_seeds, level);
        });
        // The source itself is cut once, unsmoothed, so n levels make (n - 1) *
        // kSmoothingWidthCount + 1 cuts; a single level makes just one.
        const int width_count = level == 0 ? 1 : kSmoothingWidthCount;
        for (int width = width_count - 1; width >= 0; --width) {
            observer.level_started(level, width);
            const cv::Mat level_image = timed_stage(observer, Stage::pyramids, [&] {
                return level == 0 ? scaled : smoothed_level_image(scaled, width);
            });
            const cv::Mat mask = label_level(level_image, fg_level_seeds, bg_level_seeds, fg_model,
                                             bg_model, fg_prior, bg_prior, graph, observer);
            if (level == 0) {  // the last cut: free its graph before the fits
                timed_stage(observer, Stage::graph_building, [&] { graph.release(); });
            }
            // Each cut replaces the result, so what remains after the loops is the level 0 mask,
            // at the source's size.
            result = mask;
            observer.priors_started();
            // Overwrites this level's priors, so the next width is cut with the priors of the mask
            // just made.
            timed_stage(observer, Stage::priors,
                        [&] { compute_distance_prior(mask, fg_prior, bg_prior); });
            observer.refit_started();
            // Without the clearing, samples of earlier cuts would pile up. The seed colours are
            // added again from the unsmoothed source each time, so they stay in the models
            // whatever the mask says.
            timed_stage(observer, Stage::samples, [&] {
                fg_model.clear_samples();
                bg_model.clear_samples();
                add_seed_samples(source, fg_seeds, bg_seeds, fg_model, bg_model);
                add_labelled_samples(level_image, mask, fg_model, bg_model);
            });
            fit_models(fg_model, bg_model, observer);
        }
        // The priors now come from this level's last mask; they return to full size for the next
        // level to reduce. After level 0 no cut is left to read them.
        if (level > 0) {
            timed_stage(observer, Stage::pyramids, [&] {
                full_fg_prior = resized_to(fg_prior, full_size);
                full_bg_prior = resized_to(bg_prior, full_size);
            });
        }
    }
    // The time is taken before the result is handed over, so the observer's handling of the result
    // does not count.
    observer.method_timed(Method::coarse_to_fine, clock.seconds());
    observer.result_ready(Method::coarse_to_fine, result);
    return result;
}

}  // namespace strokecut
