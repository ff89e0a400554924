// The refined single-scale method: a round of refitting fixes a first cut that took only what
// the seed colours show, at the image's own size and through the coarse level and the band; the
// rounds stop by their rule; the coarse level's size; and the result does not depend on the
// thread count.
#include "segmentation/refined_single_scale.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// 120 x 80 pixels times `zoom`: an object of 80 x 40 times `zoom` whose red channel rises from 60
// on its left to 180 on its right, on a noisy green background; one short foreground stroke at
// the object's dark left end and a background loop along the border. The seed colours show only
// the dark end of the object.
struct GradientScene {
    cv::Mat image, truth, fg_seeds, bg_seeds;
};

GradientScene gradient_scene(int zoom) {
    const int rows = 80 * zoom, cols = 120 * zoom;
    const cv::Rect object(20 * zoom, 20 * zoom, 80 * zoom, 40 * zoom);
    GradientScene scene;
    scene.image = cv::Mat(rows, cols, CV_8UC3);
    scene.truth = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    cv::RNG noise(7);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            cv::Vec3b& pixel = scene.image.at<cv::Vec3b>(y, x);
            if (object.contains({x, y})) {
                const int red = 60 + 120 * (x - object.x) / (object.width - 1);
                pixel = cv::Vec3b(40, 40, static_cast<uchar>(red));
                scene.truth.at<uchar>(y, x) = 255;
            } else {
                pixel = cv::Vec3b(cv::saturate_cast<uchar>(90 + noise.gaussian(5)),
                                  cv::saturate_cast<uchar>(140 + noise.gaussian(5)),
                                  cv::saturate_cast<uchar>(90 + noise.gaussian(5)));
            }
        }
    }
    scene.fg_seeds = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    scene.bg_seeds = scene.fg_seeds.clone();
    cv::line(scene.fg_seeds, {24 * zoom, 40 * zoom}, {34 * zoom, 40 * zoom}, cv::Scalar(255),
             2 * zoom);
    cv::rectangle(scene.bg_seeds, {2 * zoom, 2 * zoom}, {cols - 3 * zoom, rows - 3 * zoom},
                  cv::Scalar(255), 2 * zoom);
    return scene;
}

struct RoundLog : SegmentationObserver {
    std::vector<double> changes;
    int cuts = 0;
    void round_finished(int round, double changed) override {
        EXPECT_EQ(round, static_cast<int>(changes.size()));
        changes.push_back(changed);
    }
    void cut_started() override { ++cuts; }
};

cv::Mat refined(const GradientScene& scene, RefinedParameters parameters,
                SegmentationObserver& observer = SegmentationObserver::none()) {
    reset_random_generator();
    return segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001, parameters,
                           observer);
}

TEST(RefinedSingleScale, OneRoundOfRefittingTakesTheWholeObject) {
    // Zoom 1 is cut at its own size; zoom 4 (480 x 320) on a coarse level of 150 x 100 and then
    // at full size in the band around the coarse boundary.
    for (const int zoom : {1, 4}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const GradientScene scene = gradient_scene(zoom);
        const bool reduced = zoom > 1;
        EXPECT_EQ(refined_coarse_scale(scene.image.rows, scene.image.cols) > 1.0, reduced);
        // The coarse cuts weigh the colours in full, so that the first one follows the seeds'.
        RefinedParameters parameters;
        parameters.coarse_lambda_factor = 1.0;
        RefinedParameters no_rounds = parameters;
        no_rounds.rounds = 0;
        RoundLog first_log;
        const cv::Mat first_cut = refined(scene, no_rounds, first_log);
        EXPECT_EQ(first_log.cuts, reduced ? 2 : 1);
        // The first cut takes only the part of the object whose red the seeds show.
        EXPECT_LT(test_support::intersection_over_union(first_cut, scene.truth), 0.8);
        EXPECT_EQ(cv::countNonZero((first_cut >= 128) & (scene.truth == 0)), 0);

        RoundLog log;
        const cv::Mat mask = refined(scene, parameters, log);
        EXPECT_EQ(cv::countNonZero(mask != scene.truth), 0);
        ASSERT_EQ(log.changes.size(), 2u) << "the first round changes much, the second nothing";
        EXPECT_GT(log.changes[0], 0.05);
        EXPECT_EQ(log.changes[1], 0.0);
        EXPECT_EQ(log.cuts, reduced ? 4 : 3);
    }
}

TEST(RefinedSingleScale, RoundsStopAtTheirCountOrWhenTheChangeIsSmall) {
    const GradientScene scene = gradient_scene(1);
    RefinedParameters parameters;
    parameters.coarse_lambda_factor = 1.0;
    struct Case {
        int rounds;
        double stop_changed_fraction;
        std::size_t rounds_run;
    };
    // The first round changes about a sixth of the pixels, the second none.
    for (const Case& c : {Case{1, 0.0, 1}, Case{5, 0.0, 2}, Case{5, 0.5, 1}, Case{0, 0.0, 0}}) {
        SCOPED_TRACE(std::to_string(c.rounds) + " rounds, stop at " +
                     std::to_string(c.stop_changed_fraction));
        parameters.rounds = c.rounds;
        parameters.stop_changed_fraction = c.stop_changed_fraction;
        RoundLog log;
        refined(scene, parameters, log);
        EXPECT_EQ(log.changes.size(), c.rounds_run);
        EXPECT_EQ(log.cuts, static_cast<int>(c.rounds_run) + 1);
    }
}

TEST(RefinedSingleScale, CoarseLevelHasTheShorterSideItAsksFor) {
    struct Case {
        int rows, cols;
        double scale;
    };
    for (const Case& c : {Case{320, 480, 3.2}, Case{960, 1280, 9.6}, Case{1000, 200, 2.0},
                          Case{100, 150, 1.0}, Case{99, 5000, 1.0}, Case{1, 1, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        EXPECT_DOUBLE_EQ(refined_coarse_scale(c.rows, c.cols), c.scale);
    }
    RefinedParameters parameters;
    parameters.coarse_short_side = 40;
    EXPECT_DOUBLE_EQ(refined_coarse_scale(320, 480, parameters), 8.0);
}

TEST(RefinedSingleScale, SameMaskOnOneThreadAndOnMany) {
    const test_support::Scene scene = test_support::two_colour_object_on_texture();
    std::vector<cv::Mat> masks;
    for (const int threads : {1, 3, 8}) {
        set_thread_count(threads);
        reset_random_generator();
        masks.push_back(segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001));
    }
    set_thread_count(0);
    EXPECT_EQ(cv::countNonZero(masks[0] != masks[1]), 0);
    EXPECT_EQ(cv::countNonZero(masks[0] != masks[2]), 0);
}

}  // namespace
}  // namespace strokecut
