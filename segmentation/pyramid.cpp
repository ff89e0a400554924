#include "segmentation/pyramid.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace strokecut {
namespace {

static_assert(cv::INTER_LINEAR == 1 && cv::BORDER_DEFAULT == 4);

// Appends level 0 and then one level per factor 1, 0.5, 0.25, ... while the short side allows.
template <typename MakeLevel>
void build_pyramid(const cv::Mat& input, Pyramid& pyramid, MakeLevel make_level) {
    int short_side = std::min(input.rows, input.cols);
    double level_scale = 1.0;
    pyramid.push_back({input.clone()});
    while (short_side > kPyramidMinShortSide) {
        pyramid.push_back(make_level(level_scale));
        short_side = static_cast<int>(short_side * 0.5);
        level_scale *= 0.5;
    }
}

cv::Mat scale_by(const cv::Mat& input, double factor) {
    cv::Mat scaled;
    cv::resize(input, scaled, cv::Size(0, 0), factor, factor, cv::INTER_LINEAR);
    return scaled;
}

}  // namespace

int pyramid_level_count(int rows, int cols) {
    int levels = 1;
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
    build_pyramid(image, pyramid, [&image](double factor) {
        const cv::Mat scaled = scale_by(image, factor);
        std::vector<cv::Mat> level;
        for (int width = 0; width < kSmoothingWidthCount; ++width) {
            level.push_back(smoothed_level_image(scaled, width));
        }
        return level;
    });
}

void build_mask_pyramid(const cv::Mat& mask, Pyramid& pyramid) {
    build_pyramid(mask, pyramid,
                  [&mask](double factor) { return std::vector<cv::Mat>{scale_by(mask, factor)}; });
}

}  // namespace strokecut
