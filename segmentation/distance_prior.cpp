#include "segmentation/distance_prior.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace strokecut {

void compute_distance_prior(const cv::Mat& mask, cv::Mat& fg_prior, cv::Mat& bg_prior) {
    // Zero on the inside (distances of outside pixels) and zero on the outside.
    cv::Mat inside_zero(mask.rows, mask.cols, CV_8UC1);
    cv::Mat outside_zero(mask.rows, mask.cols, CV_8UC1);
    const int count = mask.rows * mask.cols;
    const uchar* labels = mask.ptr<uchar>();
    uchar* first = inside_zero.ptr<uchar>();
    uchar* second = outside_zero.ptr<uchar>();
    for (int k = 0; k < count; ++k) {
        const bool inside = labels[k] >= 128;
        first[k] = inside ? 0 : 255;
        second[k] = inside ? 255 : 0;
    }
    cv::Mat outside_distance;
    cv::Mat inside_distance;
    static_assert(cv::DIST_L2 == 2 && cv::DIST_MASK_3 == 3);
    cv::distanceTransform(inside_zero, outside_distance, cv::DIST_L2, cv::DIST_MASK_3);
    cv::distanceTransform(outside_zero, inside_distance, cv::DIST_L2, cv::DIST_MASK_3);

    for (int r = 0; r < fg_prior.rows; ++r) {
        const float* outside_row = outside_distance.ptr<float>(r);
        const float* inside_row = inside_distance.ptr<float>(r);
        double* fg_row = fg_prior.ptr<double>(r);
        double* bg_row = bg_prior.ptr<double>(r);
        for (int c = 0; c < fg_prior.cols; ++c) {
            const double a = outside_row[c];
            const double b = inside_row[c];
            if (b > a) {
                const double d = std::min(b / kPriorSaturationDistance * 0.5, 0.5);
                fg_row[c] = 0.5 + d;
                bg_row[c] = 1.0 - fg_row[c];
            } else {
                const double d = std::min(a / kPriorSaturationDistance * 0.5, 0.5);
                bg_row[c] = 0.5 + d;
                fg_row[c] = 1.0 - bg_row[c];
            }
        }
    }
}

}  // namespace strokecut
