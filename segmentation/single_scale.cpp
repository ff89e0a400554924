#include "segmentation/single_scale.h"

#include <iostream>

#include "color_model/gmm.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/seed_samples.h"

namespace strokecut {

cv::Mat segment_single_scale(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                             double lambda) {
    GMM fg_model;
    GMM bg_model;
    fg_model.reset();
    bg_model.reset();
    std::cout << "set seed" << std::endl;
    add_seed_samples(image, fg_seeds, bg_seeds, fg_model, bg_model);
    std::cout << "Fitting GMM" << std::endl;
    fg_model.learn();
    bg_model.learn();
    return label_by_graph_cut(image, fg_seeds, bg_seeds, fg_model, bg_model, nullptr, nullptr,
                              lambda);
}

}  // namespace strokecut
