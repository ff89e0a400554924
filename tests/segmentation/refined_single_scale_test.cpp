// The refined method: its rounds of refitting fix a first cut that took only what the seed
// colours show, at the image's own size and through the reduced work image and the band; the
// rounds stop by their rule; seeds of one class (a box, a click) start it; the star prior keeps
// what is not joined to the foreground seeds out; the second start keeps colours that no seed
// shows from going to the nearer model's tail; the work image's size; and neither the result nor
// the draws left to later fits depend on the thread count.
#include "segmentation/refined_single_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
    return segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds, parameters, observer);
}

TEST(RefinedSingleScale, TakesTheWholeObjectAtItsOwnSizeAndReduced) {
    // Zoom 1 is cut at its own size; zoom 6 (720 x 480) on a reduced work image and then at full
    // size in the band around the work cut's boundary.
    for (const int zoom : {1, 6}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const GradientScene scene = gradient_scene(zoom);
        const bool reduced = zoom > 1;
        EXPECT_EQ(refined_work_scale(scene.image.rows, scene.image.cols) > 1.0, reduced);
        RoundLog log;
        const cv::Mat mask = refined(scene, {}, log);
        EXPECT_GT(test_support::intersection_over_union(mask, scene.truth), 0.99);
        ASSERT_GE(log.changes.size(), 2u);
        EXPECT_EQ(log.changes[0], 1.0) << "the first cut relabels every pixel of the start";
        EXPECT_EQ(log.cuts, static_cast<int>(log.changes.size()) + (reduced ? 1 : 0));
    }
}

TEST(RefinedSingleScale, RoundsStopAtTheirCountOrWhenTheChangeIsSmall) {
    const GradientScene scene = gradient_scene(1);
    RefinedParameters parameters;
    struct Case {
        int rounds;
        double stop_changed_fraction;
        std::size_t rounds_run;
    };
    // The first cut changes every pixel from the start's labelling, so a stop fraction of 1 ends
    // the rounds after it; a count of 1 or 2 ends them there.
    for (const Case& c : {Case{1, 0.0, 1}, Case{2, 0.0, 2}, Case{5, 1.0, 1}, Case{0, 0.0, 1}}) {
        SCOPED_TRACE(std::to_string(c.rounds) + " rounds, stop at " +
                     std::to_string(c.stop_changed_fraction));
        parameters.rounds = c.rounds;
        parameters.stop_changed_fraction = c.stop_changed_fraction;
        RoundLog log;
        refined(scene, parameters, log);
        EXPECT_EQ(log.changes.size(), c.rounds_run);
        EXPECT_EQ(log.cuts, static_cast<int>(c.rounds_run));
    }
}

TEST(RefinedSingleScale, StartsFromSeedsOfOneClass) {
    const GradientScene scene = gradient_scene(1);
    const cv::Mat none(scene.image.size(), CV_8UC1, cv::Scalar(0));
    // A box: every pixel outside the rectangle around the object is background.
    cv::Mat outside_box(scene.image.size(), CV_8UC1, cv::Scalar(255));
    outside_box(cv::Rect(14, 14, 92, 52)).setTo(0);
    reset_random_generator();
    const cv::Mat from_box = segment_refined(scene.image, none, outside_box);
    EXPECT_GT(test_support::intersection_over_union(from_box, scene.truth), 0.95);
    // No seed at all: all background.
    EXPECT_EQ(cv::countNonZero(segment_refined(scene.image, none, none)), 0);
}

// Two red squares on noisy green: the object on the left, a patch of its colour on the right.
cv::Mat two_squares() {
    cv::Mat image(60, 120, CV_8UC3);
    cv::randn(image, cv::Scalar(60, 160, 60), cv::Scalar(6, 6, 6));
    image(cv::Rect(10, 15, 30, 30)).setTo(cv::Scalar(40, 40, 200));
    image(cv::Rect(80, 15, 30, 30)).setTo(cv::Scalar(40, 40, 200));
    return image;
}

TEST(RefinedSingleScale, StarPriorKeepsOutWhatTheForegroundSeedsDoNotReach) {
    const cv::Mat image = two_squares();
    const cv::Rect object(10, 15, 30, 30), island(80, 15, 30, 30);
    cv::Mat fg(image.size(), CV_8UC1, cv::Scalar(0)), bg = fg.clone();
    cv::line(fg, {20, 30}, {30, 30}, cv::Scalar(255), 3);
    cv::line(bg, {50, 5}, {60, 55}, cv::Scalar(255), 3);
    for (const bool star : {false, true}) {
        SCOPED_TRACE(star ? "star prior" : "no star prior");
        RefinedParameters parameters;
        parameters.star_prior = star;
        parameters.star_strength = 0.0;  // hard
        reset_random_generator();
        const cv::Mat mask = segment_refined(image, fg, bg, parameters);
        EXPECT_EQ(cv::countNonZero(mask(object)), 900);
        EXPECT_EQ(cv::countNonZero(mask(island)), star ? 0 : 900);
    }
    // One click in the object, no background seed: the object alone, with the hard star.
    cv::Mat click(image.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(click, {25, 30}, 5, cv::Scalar(255), cv::FILLED);
    RefinedParameters hard_star;
    hard_star.star_strength = 0.0;
    reset_random_generator();
    const cv::Mat mask =
        segment_refined(image, click, cv::Mat::zeros(image.size(), CV_8UC1), hard_star);
    EXPECT_EQ(cv::countNonZero(mask), 900);
    EXPECT_EQ(cv::countNonZero(mask(object)), 900);
}

// Red object with a foreground stroke on noisy green with a background stroke, and a pink patch
// in the far corner that no stroke marks: its colour lies nearer to the object's than to the
// background's, so models fitted to the seeds alone give it to the object.
struct UnseenColourScene {
    cv::Mat image, truth, fg_seeds, bg_seeds;
};

UnseenColourScene unseen_colour_scene() {
    UnseenColourScene scene;
    scene.image = cv::Mat(90, 140, CV_8UC3);
    cv::randn(scene.image, cv::Scalar(60, 160, 60), cv::Scalar(6, 6, 6));
    const cv::Rect object(15, 25, 40, 40), patch(95, 5, 40, 35);
    cv::randn(scene.image(object), cv::Scalar(40, 40, 200), cv::Scalar(25, 25, 25));
    cv::randn(scene.image(patch), cv::Scalar(60, 160, 120), cv::Scalar(6, 6, 6));
    scene.truth = cv::Mat(scene.image.size(), CV_8UC1, cv::Scalar(0));
    scene.truth(object).setTo(255);
    scene.fg_seeds = scene.truth.clone().setTo(0);
    scene.bg_seeds = scene.fg_seeds.clone();
    cv::line(scene.fg_seeds, {25, 45}, {45, 45}, cv::Scalar(255), 3);
    cv::line(scene.bg_seeds, {70, 10}, {70, 80}, cv::Scalar(255), 3);
    return scene;
}

TEST(RefinedSingleScale, SecondStartKeepsUnseenColoursOutOfTheObject) {
    const UnseenColourScene scene = unseen_colour_scene();
    for (const double share : {0.0, RefinedParameters{}.second_start_share}) {
        SCOPED_TRACE("second start share " + std::to_string(share));
        RefinedParameters parameters;
        parameters.second_start_share = share;
        parameters.star_prior = false;  // which would keep the patch out by itself
        reset_random_generator();
        const cv::Mat mask =
            segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds, parameters);
        const double iou = test_support::intersection_over_union(mask, scene.truth);
        if (share == 0.0) {
            EXPECT_LT(iou, 0.7) << "the seeds alone give the patch to the object";
        } else {
            EXPECT_GT(iou, 0.99);
        }
    }
}

TEST(RefinedSingleScale, AStopFromTheObserverEndsBothStarts) {
    // On four threads both starts run side by side, on one thread one after the other; the
    // observer ends the run from a stage time of the first start or (the 20th, on one thread)
    // of the second.
    const UnseenColourScene scene = unseen_colour_scene();
    struct Stop {};
    struct StopAtStage : SegmentationObserver {
        int left;
        explicit StopAtStage(int n) : left(n) {}
        void stage_timed(Stage, double) override {
            if (--left == 0) throw Stop{};
        }
    };
    for (const int threads : {4, 1}) {
        set_thread_count(threads);
        for (const int stage : {1, 3, 6, 20}) {
            if (threads > 1 && stage == 20) continue;  // the first start has fewer
            SCOPED_TRACE(std::to_string(threads) + " threads, stop at stage time " +
                         std::to_string(stage));
            StopAtStage observer(stage);
            reset_random_generator();
            EXPECT_THROW(segment_refined(scene.image, scene.fg_seeds, scene.bg_seeds, {}, observer),
                         Stop);
        }
    }
    set_thread_count(0);
}

TEST(RefinedSingleScale, WorkImageHasAtMostThePixelsItAsksFor) {
    struct Case {
        int rows, cols;
        double scale;
    };
    for (const Case& c : {Case{300, 500, 1.0}, Case{1500, 1000, std::sqrt(10.0)},
                          Case{960, 1280, 2.8622}, Case{1, 1, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        EXPECT_NEAR(refined_work_scale(c.rows, c.cols), c.scale, 1e-4);
    }
    RefinedParameters parameters;
    parameters.work_pixels = 10000;
    EXPECT_DOUBLE_EQ(refined_work_scale(400, 400, parameters), 4.0);
}

TEST(RefinedSingleScale, SameMaskAndDrawsOnOneThreadAndOnMany) {
    // The two starts run one after the other on one thread and side by side on more, from
    // scribbles of both classes and from a box (background seeds alone); the draws that follow
    // the method are the same either way, past both starts' initial means.
    const test_support::Scene scene = test_support::two_colour_object_on_texture();
    cv::Mat outside_box(scene.image.size(), CV_8UC1, cv::Scalar(255));
    outside_box(cv::Rect(scene.image.cols / 8, scene.image.rows / 8, scene.image.cols * 3 / 4,
                         scene.image.rows * 3 / 4))
        .setTo(0);
    const cv::Mat none(scene.image.size(), CV_8UC1, cv::Scalar(0));
    struct Seeds {
        const char* name;
        cv::Mat fg, bg;
    };
    const RefinedParameters parameters;
    const int draws_per_start = parameters.fg_components + parameters.bg_components;
    for (const Seeds& seeds :
         {Seeds{"scribbles", scene.fg_seeds, scene.bg_seeds}, Seeds{"box", none, outside_box}}) {
        SCOPED_TRACE(seeds.name);
        std::vector<cv::Mat> masks;
        std::vector<std::uint32_t> next_draws;
        for (const int threads : {1, 3, 8}) {
            set_thread_count(threads);
            reset_random_generator();
            masks.push_back(segment_refined(scene.image, seeds.fg, seeds.bg));
            next_draws.push_back(draw_random_number());
        }
        set_thread_count(0);
        EXPECT_GT(cv::countNonZero(masks[0]), 0);
        EXPECT_EQ(cv::countNonZero(masks[0] != masks[1]), 0);
        EXPECT_EQ(cv::countNonZero(masks[0] != masks[2]), 0);
        EXPECT_EQ(next_draws[0], next_draws[1]);
        EXPECT_EQ(next_draws[0], next_draws[2]);
        reset_random_generator();
        for (int draw = 0; draw < 2 * draws_per_start; ++draw) draw_random_number();
        EXPECT_EQ(draw_random_number(), next_draws[0]);
    }
}

}  // namespace
}  // namespace strokecut
