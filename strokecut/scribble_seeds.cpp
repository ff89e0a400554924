/*
 * Turns a picture with strokes in two colours into two seed masks, in two passes. The first pass
 * counts exact and near pixels over the whole image, because only the totals tell whether it is
 * read exactly or with a tolerance. The second pass labels each pixel under that choice and writes
 * 255 into at most one of the masks.
 */
#include "strokecut/scribble_seeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace strokecut {

namespace {

int max_channel_difference(cv::Vec3b a, cv::Vec3b b) {
    int difference = 0;
    for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(int{a[c]} - int{b[c]}));
    return difference;
}

}  // namespace

ScribbleSeeds scribble_seeds(const cv::Mat& scribbles, cv::Vec3b fg_colour, cv::Vec3b bg_colour) {
    CV_Assert(scribbles.type() == CV_8UC3 && fg_colour != bg_colour);
    // 0: neither, 1: near foreground, 2: near background; exact pixels are near by definition.
    auto nearest = [&](cv::Vec3b pixel) {
        const int to_fg = max_channel_difference(pixel, fg_colour);
        const int to_bg = max_channel_difference(pixel, bg_colour);
        // The strict comparison leaves a pixel equally far from both colours unlabelled. Distances
        // of 10 and 200 give 1; distances of 45 and 200 give 0, as 45 exceeds the tolerance of 40.
        if (to_fg <= kScribbleTolerance && to_fg < to_bg) return 1;
        if (to_bg <= kScribbleTolerance && to_bg < to_fg) return 2;
        return 0;
    };
    ScribbleSeeds seeds;
    for (int y = 0; y < scribbles.rows; ++y) {
        const cv::Vec3b* row = scribbles.ptr<cv::Vec3b>(y);
        for (int x = 0; x < scribbles.cols; ++x) {
            if (row[x] == fg_colour || row[x] == bg_colour) {
                ++seeds.exact;
            } else if (nearest(row[x]) != 0) {
                ++seeds.near;
            }
        }
    }
    // A tie is not lossy: 100 near and 100 exact pixels keep the exact reading.
    seeds.lossy = seeds.near > seeds.exact;
    seeds.fg_seeds = cv::Mat(scribbles.size(), CV_8UC1, cv::Scalar(0));
    seeds.bg_seeds = cv::Mat(scribbles.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < scribbles.rows; ++y) {
        const cv::Vec3b* row = scribbles.ptr<cv::Vec3b>(y);
        std::uint8_t* fg = seeds.fg_seeds.ptr<std::uint8_t>(y);
        std::uint8_t* bg = seeds.bg_seeds.ptr<std::uint8_t>(y);
        for (int x = 0; x < scribbles.cols; ++x) {
            const int label = seeds.lossy           ? nearest(row[x])
                              : row[x] == fg_colour ? 1
                              : row[x] == bg_colour ? 2
                                                    : 0;
            fg[x] = label == 1 ? 255 : 0;
            bg[x] = label == 2 ? 255 : 0;
        }
    }
    return seeds;
}

}  // namespace strokecut
