#include "segmentation/scale_space_segmenter.h"

#include <iostream>
#include <opencv2/imgproc.hpp>

#include "segmentation/distance_prior.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/pyramid.h"
#include "segmentation/seed_samples.h"

namespace strokecut {
namespace {

// Bilinear resize; to the image's own size the resize is a plain copy, so the image itself is
// shared instead (the callers overwrite or drop the source afterwards).
cv::Mat resized_to(const cv::Mat& image, cv::Size size) {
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
    return label_by_graph_cut(level_image, fg_level_seeds, bg_level_seeds, fg_model, bg_model,
                              &fg_prior, &bg_prior, lambda);
}

cv::Mat ScaleSpaceSegmenter::segment_coarse_to_fine(const cv::Mat& source, const cv::Mat& fg_seeds,
                                                    const cv::Mat& bg_seeds, double lambda) {
    this->lambda = lambda;
    // The pyramids are made one level at a time and one smoothing width at a time.
    const int level_count = pyramid_level_count(source.rows, source.cols);

    std::cout << "GMM learn" << std::endl;
    GMM fg_model;
    GMM bg_model;
    fg_model.reset();
    bg_model.reset();
    add_seed_samples(source, fg_seeds, bg_seeds, fg_model, bg_model);
    fg_model.learn();
    bg_model.learn();

    cv::Mat full_fg_prior(source.rows, source.cols, CV_64FC1, cv::Scalar(0.0));
    cv::Mat full_bg_prior(source.rows, source.cols, CV_64FC1, cv::Scalar(0.0));
    const cv::Size full_size = full_fg_prior.size();
    cv::Mat result;
    // One graph serves every cut of a level size; only its capacities change between cuts.
    LabellingGraph graph;
    for (int level = level_count - 1; level >= 0; --level) {
        const cv::Mat scaled = scaled_level(source, level);
        const cv::Size level_size = scaled.size();
        cv::Mat fg_prior = resized_to(full_fg_prior, level_size);
        cv::Mat bg_prior = resized_to(full_bg_prior, level_size);
        const cv::Mat fg_level_seeds = scaled_level(fg_seeds, level);
        const cv::Mat bg_level_seeds = scaled_level(bg_seeds, level);
        const int width_count = level == 0 ? 1 : kSmoothingWidthCount;
        for (int width = width_count - 1; width >= 0; --width) {
            std::cout << "segmenetaion, level:" << level << " sigma:" << width << std::endl;
            const cv::Mat level_image = level == 0 ? scaled : smoothed_level_image(scaled, width);
            const cv::Mat mask = graph.label(level_image, fg_level_seeds, bg_level_seeds, fg_model,
                                             bg_model, &fg_prior, &bg_prior, lambda);
            if (level == 0) graph.release();  // the last cut: free it before the fits
            result = mask;
            std::cout << "distance transform" << std::endl;
            compute_distance_prior(mask, fg_prior, bg_prior);
            std::cout << "GMM learn" << std::endl;
            fg_model.clear_samples();
            bg_model.clear_samples();
            add_seed_samples(source, fg_seeds, bg_seeds, fg_model, bg_model);
            add_labelled_samples(level_image, mask, fg_model, bg_model);
            fg_model.learn();
            bg_model.learn();
        }
        if (level > 0) {
            full_fg_prior = resized_to(fg_prior, full_size);
            full_bg_prior = resized_to(bg_prior, full_size);
        }
    }
    return result;
}

}  // namespace strokecut
