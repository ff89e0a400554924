// Scale-space pyramids: level counts and sizes, the six smoothing widths, masks scaled without
// smoothing, entries that own their pixels, and full-size levels taken without a copy.
#include "segmentation/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace strokecut {
namespace {

// The upper bound is exclusive, so bytes run from 0 to 255. A local generator with its own seed
// makes the pixels repeatable whatever ran before.
cv::Mat noise_image(int rows, int cols, int type, int seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Size and type are checked first because cv::norm throws on matrices that differ in them. The
// largest absolute difference is 0 just when every channel of every pixel agrees.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Pyramid, LevelsFollowTheShortSideHalvedWhileAbove60) {
    // The cases sit on both sides of the limit. A short side of 121 halves to 60 and stops at two
    // levels, while 122 halves to 61, still above 60, and gets a third. Levels 0 and 1 both have
    // full size, so halving shows from level 2 on: 480 x 640 passes 480, 240 and 120, giving four
    // levels that end at 160 x 120.
    const struct {
        int rows, cols;
        std::vector<cv::Size> level_sizes;  // width x height per level
    } cases[] = {
        {60, 200, {{200, 60}}},
        {300, 60, {{60, 300}}},
        {61, 61, {{61, 61}, {61, 61}}},
        {100, 100, {{100, 100}, {100, 100}}},
        {121, 130, {{130, 121}, {130, 121}}},
        {122, 122, {{122, 122}, {122, 122}, {61, 61}}},
        {480, 640, {{640, 480}, {640, 480}, {320, 240}, {160, 120}}},
    };
    for (const auto& c : cases) {
        Pyramid images;
        Pyramid masks;
        build_image_pyramid(cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar(1, 2, 3)), images);
        build_mask_pyramid(cv::Mat(c.rows, c.cols, CV_8UC1, cv::Scalar(255)), masks);
        const std::size_t levels = c.level_sizes.size();
        EXPECT_EQ(pyramid_level_count(c.rows, c.cols), static_cast<int>(levels));
        ASSERT_EQ(images.size(), levels) << c.rows << "x" << c.cols;
        ASSERT_EQ(masks.size(), levels) << c.rows << "x" << c.cols;
        for (std::size_t level = 0; level < levels; ++level) {
            // Level 0 holds the input alone; higher image levels hold one entry per smoothing
            // width. Masks have a single entry on each level.
            EXPECT_EQ(images[level].size(), level == 0 ? 1u : 6u);
            ASSERT_EQ(masks[level].size(), 1u);
            for (const cv::Mat& entry : images[level]) {
                EXPECT_EQ(entry.size(), c.level_sizes[level]) << c.rows << "x" << c.cols;
                EXPECT_EQ(entry.type(), CV_8UC3);
            }
            EXPECT_EQ(masks[level][0].size(), c.level_sizes[level]);
            EXPECT_EQ(masks[level][0].type(), CV_8UC1);
        }
    }
}

// The entries against resizes and blurs made here; 245 x 251 reaches a quarter scale of odd
// sides, where the rounding of the scaled size shows.
TEST(Pyramid, LevelsHoldTheScaledInputSmoothedWithSixWidths) {
    // At a quarter scale 245 x 251 becomes 61.25 x 62.75, which rounds to 61 x 63; cutting off the
    // fraction would give 62 for the second side.
    const struct {
        int rows, cols;
        std::size_t levels;
    } cases[] = {{130, 150, 3}, {245, 251, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        const cv::Mat image = noise_image(c.rows, c.cols, CV_8UC3, 3);
        Pyramid pyramid;
        build_image_pyramid(image, pyramid);
        ASSERT_EQ(pyramid.size(), c.levels);
        EXPECT_TRUE(same_pixels(pyramid[0][0], image));
        for (std::size_t level = 1; level < c.levels; ++level) {
            // Level 1 has factor 1, level 2 has 0.5 and level 3 has 0.25. Every level is scaled
            // straight from the input, not from the level before it, which would round twice.
            const double factor = 1.0 / (1 << (level - 1));
            cv::Mat scaled;
            cv::resize(image, scaled, cv::Size(), factor, factor, cv::INTER_LINEAR);
            double previous_variation = 1e300;
            for (int w = 0; w < 6; ++w) {
                const double sigma = 1.0 + 0.2 * w;
                cv::Mat expected;
                // The kernel stays 7 x 7 while sigma grows from 1.0 to 2.0; a kernel sized from
                // sigma would give other pixels.
                cv::GaussianBlur(scaled, expected, cv::Size(7, 7), sigma, sigma,
                                 cv::BORDER_REFLECT_101);
                EXPECT_TRUE(same_pixels(pyramid[level][w], expected)) << level << " " << w;
                // Wider smoothing leaves less variation between neighbours.
                cv::Mat dx;
                // A float result keeps negative slopes, which 8-bit output would clip to 0, and
                // the L1 norm then sums their absolute values.
                cv::Sobel(pyramid[level][w], dx, CV_32F, 1, 0);
                const double variation = cv::norm(dx, cv::NORM_L1);
                EXPECT_LT(variation, previous_variation) << level << " " << w;
                previous_variation = variation;
            }
        }
    }
}

// The segmentation takes levels 0 and 1 without a copy; the builders still own theirs (below).
TEST(Pyramid, ScaledLevelSharesTheInputAtFullSize) {
    const cv::Mat image = noise_image(70, 80, CV_8UC3, 4);
    EXPECT_EQ(scaled_level(image, 0).data, image.data);
    EXPECT_EQ(scaled_level(image, 1).data, image.data);
}

TEST(Pyramid, MaskLevelsAreScaledNotSmoothedAndKeepSoftStrokeEdges) {
    cv::Mat mask(130, 150, CV_8UC1, cv::Scalar(0));
    // Three pixels thick, the line covers rows 64 to 66. Halving averages rows 64 and 65 to full
    // white but rows 66 and 67 to about half, and these are the soft edge values looked for below.
    cv::line(mask, {10, 65}, {140, 65}, cv::Scalar(255), 3);
    Pyramid pyramid;
    build_mask_pyramid(mask, pyramid);
    ASSERT_EQ(pyramid.size(), 3u);
    EXPECT_TRUE(same_pixels(pyramid[0][0], mask));
    EXPECT_TRUE(same_pixels(pyramid[1][0], mask));
    cv::Mat half;
    cv::resize(mask, half, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    EXPECT_TRUE(same_pixels(pyramid[2][0], half));
    const cv::Mat soft = (pyramid[2][0] > 0) & (pyramid[2][0] < 255);
    EXPECT_GT(cv::countNonZero(soft), 0);
}

TEST(Pyramid, EntriesOwnTheirPixels) {
    cv::Mat image = noise_image(70, 80, CV_8UC3, 5);
    cv::Mat mask = noise_image(70, 80, CV_8UC1, 6);
    const cv::Mat image_before = image.clone();
    const cv::Mat mask_before = mask.clone();
    Pyramid images;
    Pyramid masks;
    build_image_pyramid(image, images);
    build_mask_pyramid(mask, masks);
    ASSERT_EQ(images.size(), 2u);
    // Overwrites the input buffers in place, so an entry that still shared them would change too;
    // the clones taken earlier keep the old pixels for comparison.
    image.setTo(cv::Scalar::all(0));
    mask.setTo(cv::Scalar(0));
    EXPECT_TRUE(same_pixels(images[0][0], image_before));
    EXPECT_TRUE(same_pixels(masks[0][0], mask_before));
    EXPECT_TRUE(same_pixels(masks[1][0], mask_before));
    // Continuous entries have no gaps between rows, so a single index can walk over their pixels.
    for (const auto& level : {images[0], images[1], masks[0], masks[1]}) {
        for (const cv::Mat& entry : level) EXPECT_TRUE(entry.isContinuous());
    }
    std::vector<const uchar*> buffers;
    for (const auto& level : images) {
        for (const cv::Mat& entry : level) buffers.push_back(entry.data);
    }
    // Sorting puts equal addresses side by side, which std::unique needs to find them. With 1 + 6
    // = 7 image entries, reaching the end means seven different buffers, so no blur result
    // overwrote another.
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(std::unique(buffers.begin(), buffers.end()), buffers.end());
}

}  // namespace
}  // namespace strokecut
