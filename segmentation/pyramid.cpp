/*
 * Derives each scaled level directly from the full-size input, not from the level before, so
 * resampling losses do not build up. Image levels are then blurred once per width; mask levels are
 * not. Both builders count levels from the size alone, so an image and a mask of one size match
 * level by level.
 */
#include "segmentation/pyramid.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace strokecut {
namespace {

static_assert(cv::INTER_LINEAR == 1 && cv::BORDER_DEFAULT == 4);

cv::Mat scale_by(const cv::Mat& input, double factor) {
    cv::Mat scaled;
    cv::resize(input, scaled, cv::Size(0, 0), factor, factor, cv::INTER_LINEAR);
    return scaled;
}

}  // namespace

int pyramid_level_count(int rows, int cols) {
    int levels = 1;
    // A short side of 500 passes as 500, 250, 125 and 62 and stops at 31, giving 5 levels; 60 or
    // less gives level 0 alone.
    for (int short_side = std::min(rows, cols); short_side > kPyramidMinShortSide;
         short_side = static_cast<int>(short_side * 0.5)) {
        ++levels;
    }
    return levels;
}

cv::Mat scaled_level(const cv::Mat& input, int level) {
    // The builders' factors 1, 0.5, 0.25, ... are exact powers of two; a resize by 1 copies.
    return level <= 1 ? input : scale_by(input, std::ldexp(1.0, 1 - level));
}

cv::Mat smoothed_level_image(const cv::Mat& scaled, int width) {
    const int i = 10 + 2 * width;  // widths 1.0, 1.2, ..., 2.0 as i / 10
    const double sigma = i * 0.1;
    cv::Mat smoothed;
    cv::GaussianBlur(scaled, smoothed, cv::Size(7, 7), sigma, sigma, cv::BORDER_DEFAULT);
    return smoothed;
}

void build_image_pyramid(const cv::Mat& image, Pyramid& pyramid) {
    pyramid.push_back({image.clone()});
    const int level_count = pyramid_level_count(image.rows, image.cols);
    for (int level = 1; level < level_count; ++level) {
        const cv::Mat scaled = scaled_level(image, level);
        std::vector<cv::Mat> entries;
        for (int width = 0; width < kSmoothingWidthCount; ++width) {
            entries.push_back(smoothed_level_image(scaled, width));
        }
        pyramid.push_back(std::move(entries));
    }
}

void build_mask_pyramid(const cv::Mat& mask, Pyramid& pyramid) {
    pyramid.push_back({mask.clone()});
    const int level_count = pyramid_level_count(mask.rows, mask.cols);
    for (int level = 1; level < level_count; ++level) {
        // At level 1 scaled_level returns a header on the caller's pixels; without the clone,
        // writing to this entry would change the input mask.
        pyramid.push_back({scaled_level(mask, level).clone()});
    }
}

}  // namespace strokecut
