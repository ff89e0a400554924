#include "segmentation/scale_space_segmenter.h"

#include <iostream>
#include <opencv2/imgproc.hpp>

#include "segmentation/distance_prior.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/pyramid.h"
#include "segmentation/seed_samples.h"

namespace strokecut {
namespace {

cv::Mat resized_to(const cv::Mat& image, cv::Size size) {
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
    Pyramid image_pyramid;
    Pyramid fg_seed_pyramid;
    Pyramid bg_seed_pyramid;
    build_image_pyramid(source, image_pyramid);
    build_mask_pyramid(fg_seeds, fg_seed_pyramid);
    build_mask_pyramid(bg_seeds, bg_seed_pyramid);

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
    for (int level = static_cast<int>(image_pyramid.size()) - 1; level >= 0; --level) {
        const std::vector<cv::Mat>& level_images = image_pyramid[level];
        const cv::Size level_size = level_images[0].size();
        cv::Mat fg_prior = resized_to(full_fg_prior, level_size);
        cv::Mat bg_prior = resized_to(full_bg_prior, level_size);
        const cv::Mat& fg_level_seeds = fg_seed_pyramid[level][0];
        const cv::Mat& bg_level_seeds = bg_seed_pyramid[level][0];
        for (int width = static_cast<int>(level_images.size()) - 1; width >= 0; --width) {
            std::cout << "segmenetaion, level:" << level << " sigma:" << width << std::endl;
            const cv::Mat& level_image = level_images[width];
            const cv::Mat mask = label_level(level_image, fg_level_seeds, bg_level_seeds, fg_model,
                                             bg_model, fg_prior, bg_prior);
            result = mask.clone();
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
        full_fg_prior = resized_to(fg_prior, full_size);
        full_bg_prior = resized_to(bg_prior, full_size);
    }
    return result;
}

}  // namespace strokecut
