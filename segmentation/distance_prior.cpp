#include "segmentation/distance_prior.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace strokecut {

namespace {

// Distance of every pixel to the nearest pixel on the other side of `mask` from the side given
// by `inside`: 0 on that other side itself.
cv::Mat distance_from_other_side(const cv::Mat& mask, bool inside) {
    cv::Mat zero_on_other_side(mask.rows, mask.cols, CV_8UC1);
    const int count = mask.rows * mask.cols;
    const uchar* labels = mask.ptr<uchar>();
    uchar* out = zero_on_other_side.ptr<uchar>();
    for (int k = 0; k < count; ++k) out[k] = (labels[k] >= 128) == inside ? 255 : 0;
    cv::Mat distance;
    static_assert(cv::DIST_L2 == 2 && cv::DIST_MASK_3 == 3);
    cv::distanceTransform(zero_on_other_side, distance, cv::DIST_L2, cv::DIST_MASK_3);
    return distance;
}

}  // namespace

// An inside pixel is at distance 0 from the inside and at least 1 from the outside, an outside
// pixel the other way round; so each side's prior needs only its own distance map, and the two
// maps are made and used one after the other.
void compute_distance_prior(const cv::Mat& mask, cv::Mat& fg_prior, cv::Mat& bg_prior) {
    for (const bool inside : {false, true}) {
        const cv::Mat distance = distance_from_other_side(mask, inside);
        for (int r = 0; r < fg_prior.rows; ++r) {
            const uchar* labels = mask.ptr<uchar>(r);
            const float* distance_row = distance.ptr<float>(r);
            double* fg_row = fg_prior.ptr<double>(r);
            double* bg_row = bg_prior.ptr<double>(r);
            for (int c = 0; c < fg_prior.cols; ++c) {
                if ((labels[c] >= 128) != inside) continue;
                const double t = distance_row[c];
                const double d = std::min(t / kPriorSaturationDistance * 0.5, 0.5);
                if (inside) {
                    fg_row[c] = 0.5 + d;
                    bg_row[c] = 1.0 - fg_row[c];
                } else {
                    bg_row[c] = 0.5 + d;
                    fg_row[c] = 1.0 - bg_row[c];
                }
            }
        }
    }
}

}  // namespace strokecut
