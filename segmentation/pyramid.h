// Scale-space pyramids for the coarse-to-fine segmentation.
//
// A pyramid is a list of levels, each a list of images. Level 0 is a deep copy of the input.
// Further levels follow while the short side, halved with truncation after each level, is above
// 60 pixels: level k holds the input scaled by 0.5^(k-1) (bilinear), so level 1 has the full
// size. An image level holds six copies smoothed with Gaussian widths 1.0, 1.2, ..., 2.0 (7 x 7
// kernel, in pixels of the scaled image); a mask level holds the scaled mask alone. Every entry
// owns its pixels. The builders append to the pyramid they are given (expected empty).
//
// The builders are made of scaled_level and smoothed_level_image, the operations that the
// coarse-to-fine segmentation calls itself, one level and one width at a time, so that it
// never holds more of the pyramid than the cut at hand needs.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace strokecut {

using Pyramid = std::vector<std::vector<cv::Mat>>;

inline constexpr int kPyramidMinShortSide = 60;
inline constexpr int kSmoothingWidthCount = 6;

// Number of levels, level 0 included, for an input of this size.
int pyramid_level_count(int rows, int cols);

// `image`: CV_8UC3.
void build_image_pyramid(const cv::Mat& image, Pyramid& pyramid);
// `mask`: CV_8UC1.
void build_mask_pyramid(const cv::Mat& mask, Pyramid& pyramid);

// scaled_level is the input itself (not a copy) at levels 0 and 1 (scale 1, where the resize
// would copy it) and the input scaled by 0.5^(level-1) above; smoothed_level_image is entry
// `width` (0 .. kSmoothingWidthCount - 1) of an image level made from that scaled image.
cv::Mat scaled_level(const cv::Mat& input, int level);
cv::Mat smoothed_level_image(const cv::Mat& scaled, int width);

}  // namespace strokecut
