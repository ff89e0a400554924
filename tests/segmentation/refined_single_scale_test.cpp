// The refined single-scale method: a round of refitting fixes a first cut that took only what
// the seed colours show, the rounds stop by their rule, and the result does not depend on the
// thread count.
#include "segmentation/refined_single_scale.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "segmentation/single_scale.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// 120 x 80: an 80 x 40 object whose red channel rises from 60 on its left to 180 on its right,
// on a noisy green background; one short foreground stroke at the object's dark left end and a
// background loop along the border. The seed colours show only the dark end of the object.
struct GradientScene {
    cv::Mat image, truth, fg_seeds, bg_seeds;
};

GradientScene gradient_scene() {
    GradientScene scene;
    scene.image = cv::Mat(80, 120, CV_8UC3);
    scene.truth = cv::Mat(80, 120, CV_8UC1, cv::Scalar(0));
    cv::RNG noise(7);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 120; ++x) {
            cv::Vec3b& pixel = scene.image.at<cv::Vec3b>(y, x);
            if (x >= 20 && x < 100 && y >= 20 && y < 60) {
                pixel = cv::Vec3b(40, 40, static_cast<uchar>(60 + 120 * (x - 20) / 79));
                scene.truth.at<uchar>(y, x) = 255;
            } else {
                pixel = cv::Vec3b(cv::saturate_cast<uchar>(90 + noise.gaussian(5)),
                                  cv::saturate_cast<uchar>(140 + noise.gaussian(5)),
                                  cv::saturate_cast<uchar>(90 + noise.gaussian(5)));
            }
        }
    }
    scene.fg_seeds = cv::Mat(80, 120, CV_8UC1, cv::Scalar(0));
    scene.bg_seeds = scene.fg_seeds.clone();
    cv::line(scene.fg_seeds, {24, 40}, {34, 40}, cv::Scalar(255), 2);
    cv::rectangle(scene.bg_seeds, {2, 2}, {117, 77}, cv::Scalar(255), 2);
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
    const GradientScene scene = gradient_scene();
    RefinedParameters no_rounds;
    no_rounds.rounds = 0;
    const cv::Mat first_cut = refined(scene, no_rounds);
    // With no rounds the method is the single-scale one (the same draws, the same cut)...
    reset_random_generator();
    const cv::Mat single = segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001);
    EXPECT_EQ(cv::countNonZero(first_cut != single), 0);
    // ... which takes only the part of the object whose red the seeds show.
    const double first_iou = test_support::intersection_over_union(first_cut, scene.truth);
    EXPECT_LT(first_iou, 0.7);
    EXPECT_EQ(cv::countNonZero((first_cut >= 128) & (scene.truth == 0)), 0);

    RoundLog log;
    const cv::Mat mask = refined(scene, RefinedParameters{}, log);
    EXPECT_EQ(cv::countNonZero(mask != scene.truth), 0);
    ASSERT_EQ(log.changes.size(), 2u) << "the first round changes much, the second nothing";
    EXPECT_EQ(log.changes[0], cv::countNonZero(mask != first_cut) / 9600.0);
    EXPECT_EQ(log.changes[1], 0.0);
    EXPECT_EQ(log.cuts, 3);
}

TEST(RefinedSingleScale, RoundsStopAtTheirCountOrWhenTheChangeIsSmall) {
    const GradientScene scene = gradient_scene();
    struct Case {
        int rounds;
        double stop_changed_fraction;
        std::size_t rounds_run;
    };
    // The first round changes about a sixth of the pixels, the second none.
    for (const Case& c : {Case{1, 0.0, 1}, Case{5, 0.0, 2}, Case{5, 0.5, 1}, Case{0, 0.0, 0}}) {
        SCOPED_TRACE(std::to_string(c.rounds) + " rounds, stop at " +
                     std::to_string(c.stop_changed_fraction));
        RefinedParameters parameters;
        parameters.rounds = c.rounds;
        parameters.stop_changed_fraction = c.stop_changed_fraction;
        RoundLog log;
        refined(scene, parameters, log);
        EXPECT_EQ(log.changes.size(), c.rounds_run);
        EXPECT_EQ(log.cuts, static_cast<int>(c.rounds_run) + 1);
    }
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
