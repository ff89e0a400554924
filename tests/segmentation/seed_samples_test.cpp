// The labelled samples are gathered by bands of rows side by side: both stores must get the
// samples of one plain row-major pass, after what they held, on any thread count and stride.
#include "segmentation/seed_samples.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/thread_pool.h"

namespace strokecut {
namespace {

TEST(LabelledSamples, FollowOneRowMajorPassOnAnyThreadCountAndStride) {
    // Wide enough for several bands; labels in blocks and single pixels.
    const cv::Mat image(301, 517, CV_8UC3);
    cv::randu(image, 0, 256);
    cv::Mat labels(image.size(), CV_8UC1);
    cv::randu(labels, 0, 256);
    labels.rowRange(40, 200).setTo(255);
    labels.rowRange(220, 230).setTo(0);
    const ColourSample earlier{1, 2, 3};
    for (int stride : {1, 2, 3}) {
        std::vector<ColourSample> fg_expected{earlier}, bg_expected{earlier};
        for (int row = 0; row < image.rows; row += stride) {
            for (int col = 0; col < image.cols; col += stride) {
                const cv::Vec3b p = image.at<cv::Vec3b>(row, col);
                (labels.at<uchar>(row, col) >= 128 ? fg_expected : bg_expected)
                    .push_back({double(p[0]), double(p[1]), double(p[2])});
            }
        }
        for (int threads : {1, 3}) {
            SCOPED_TRACE("stride " + std::to_string(stride) + ", " + std::to_string(threads) +
                         " threads");
            const ScopedThreadCount count(threads);
            GMM fg, bg;
            fg.add_sample(earlier);
            bg.add_sample(earlier);
            add_labelled_samples(image, labels, fg, bg, stride);
            EXPECT_EQ(fg.samples, fg_expected);
            EXPECT_EQ(bg.samples, bg_expected);
        }
    }
}

}  // namespace
}  // namespace strokecut
