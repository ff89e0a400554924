#include "segmentation/distance_prior.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "common/thread_pool.h"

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

// The priors of one side's pixels, from that side's distance map.
void set_side_priors(const cv::Mat& mask, bool inside, cv::Mat& fg_prior, cv::Mat& bg_prior) {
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

// Largest mask (in pixels: 1280 x 960) whose two sides are done side by side. On larger ones
// the second distance map would be held beside the first, on the way to the largest cuts.
constexpr std::size_t kSidesAtOnceMaxPixels = std::size_t{1280} * 960;

}  // namespace

// An inside pixel is at distance 0 from the inside and at least 1 from the outside, an outside
// pixel the other way round; so each side's prior needs only its own distance map, and each
// side writes only its own pixels.
void compute_distance_prior(const cv::Mat& mask, cv::Mat& fg_prior, cv::Mat& bg_prior) {
    const bool sides_at_once = mask.total() <= kSidesAtOnceMaxPixels;
    ThreadPool::shared().run(2, sides_at_once ? thread_count() : 1, [&](std::size_t side) {
        set_side_priors(mask, side == 1, fg_prior, bg_prior);
    });
}

}  // namespace strokecut
