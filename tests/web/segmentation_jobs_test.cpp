// The server's segmentations: preview scaling, progress, and stopping at any event.
#include "tools/web/segmentation_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "color_model/random_draw.h"
#include "recorded_progress.h"
#include "segmentation/refined_single_scale.h"
#include "strokecut/segmentation_command.h"
#include "test_scenes.h"

namespace strokecut::web {
namespace {

using test_support::red_disc_scene;

using test_support::RecordedProgress;

// The pixels where two masks differ.
cv::Mat differing(const cv::Mat& a, const cv::Mat& b) { return a != b; }

TEST(PreviewPhoto, LongestSideIsReducedAndStrokesFollow) {
    const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    const PreviewPhoto reduced = reduce_for_preview(photo);
    EXPECT_EQ(reduced.image.size(), cv::Size(kPreviewLongestSide, 150));
    EXPECT_DOUBLE_EQ(reduced.scale, kPreviewLongestSide / 640.0);
    const std::vector<Stroke> scaled = scale_strokes(
        {{true, {{0, 0}, {639, 479}, {-7, 3}}, 1}, {false, {{320, 240}}, 16}}, reduced.scale);
    EXPECT_EQ(scaled[0].points, (std::vector<StrokePoint>{{0, 0}, {199, 149}, {-3, 0}}));
    EXPECT_EQ(scaled[0].radius, 1) << "a thin stroke stays one pixel wide";
    EXPECT_EQ(scaled[1].radius, 5);

    const cv::Mat small(90, 120, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(reduce_for_preview(small).scale, 1);
    EXPECT_EQ(reduce_for_preview(small).image.data, small.data) << "small photos are not copied";

    // A box keeps covering what it covered: its corners go outwards, and it keeps a pixel.
    EXPECT_EQ(scale_box({54, 205, 549, 158}, reduced.scale), (SeedBox{16, 64, 173, 50}));
    EXPECT_EQ(scale_box({3, 3, 1, 1}, reduced.scale), (SeedBox{0, 0, 2, 2}));
    EXPECT_EQ(scale_box({-10, 0, 5, 1}, 0.25), (SeedBox{-3, 0, 2, 1}));
    EXPECT_EQ(scale_box({100, -2147483647 - 1, 2147483647, 2147483647}, 1),
              (SeedBox{100, -2147483647 - 1, 2147483647, 2147483647}))
        << "ends past the range of int stay in range";
}

// The box's outside is background, painted first; a stroke over it wins where it paints.
TEST(PaintedState, TheBoxsOutsideIsBackgroundAndStrokesCorrectIt) {
    const cv::Mat photo(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    const SeedBox box{10, 5, 20, 15};
    const AppState painted = painted_state(photo, {{true, {{5, 12}, {15, 12}}, 1}}, box);
    cv::Mat outside(photo.size(), CV_8UC1, cv::Scalar(255));
    outside(cv::Rect(box.x, box.y, box.width, box.height)).setTo(0);
    const cv::Mat stroke = painted.fg_seeds != 0;
    EXPECT_GT(cv::countNonZero(stroke & outside), 0) << "the stroke reaches past the box";
    EXPECT_EQ(cv::countNonZero((painted.bg_seeds != 0) != (outside & ~stroke)), 0);
    EXPECT_EQ(cv::countNonZero(painted.fg_seeds & painted.bg_seeds), 0);
    EXPECT_EQ(cv::countNonZero(painted_state(photo, {}).bg_seeds), 0) << "no box, no seeds";
}

TEST(Preview, MaskHasThePhotosSizeAndFindsTheObject) {
    const auto scene = red_disc_scene();
    cv::Mat photo;
    cv::resize(scene.image, photo, {480, 360}, 0, 0, cv::INTER_LINEAR);
    std::vector<Stroke> strokes = scene.strokes;
    for (Stroke& stroke : strokes) {
        for (StrokePoint& point : stroke.points) point = {point.x * 4, point.y * 4};
        stroke.radius = 3;
    }
    const cv::Mat mask = preview_mask(reduce_for_preview(photo), photo.size(), strokes, {});
    ASSERT_EQ(mask.size(), photo.size());
    cv::Mat truth;
    cv::resize(scene.truth, truth, photo.size(), 0, 0, cv::INTER_NEAREST);
    EXPECT_GT(test_support::intersection_over_union(mask, truth), 0.85);
}

// The run's masks are those of the GUI's command from the start-up random state followed by the
// refined method, whatever ran before it; its progress only grows and ends at 1.
TEST(FullRun, GivesTheCommandsMasksAndProgressesToTheEnd) {
    const auto scene = red_disc_scene();
    AppState reference;
    start_session(reference, scene.image);
    replay_strokes(reference, scene.strokes);
    reset_random_generator();
    run_segmentation_command(reference);
    const cv::Mat reference_refined = segment_refined(reference.source_image, reference.fg_seeds,
                                                      reference.bg_seeds, RefinedParameters{});

    draw_random_number();  // a run must not depend on the draws before it
    RecordedProgress progress;
    const std::vector<MethodResult> results =
        run_full_segmentation(scene.image, scene.strokes, progress, {});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].method, Method::coarse_to_fine);
    EXPECT_EQ(cv::countNonZero(differing(results[0].mask, reference.result_blur_mask)), 0);
    EXPECT_EQ(results[1].method, Method::single_scale);
    EXPECT_EQ(cv::countNonZero(differing(results[1].mask, reference.result_mask)), 0);
    EXPECT_EQ(results[2].method, Method::refined);
    EXPECT_EQ(cv::countNonZero(differing(results[2].mask, reference_refined)), 0);
    EXPECT_EQ(results[0].cuts, 7);
    ASSERT_GE(progress.fractions.size(), 10u);
    for (std::size_t i = 1; i < progress.fractions.size(); ++i) {
        EXPECT_GE(progress.fractions[i], progress.fractions[i - 1]) << progress.steps[i];
    }
    EXPECT_EQ(progress.fractions.back(), 1);
    EXPECT_LT(progress.fractions[progress.fractions.size() / 2], 1);
    // Every step weighs something (the bar stands further on where each next step starts), and
    // the expected work is all there (it stands near the end when the last method ends).
    std::vector<double> step_starts;
    std::string trace, last_step;
    for (std::size_t i = 1; i < progress.steps.size(); ++i) {  // after "starting"
        std::string step = progress.steps[i];
        trace += std::to_string(progress.fractions[i]) + " " + step + "\n";
        if (step.ends_with(" (cut)")) step.resize(step.size() - 6);
        if (step != last_step) step_starts.push_back(progress.fractions[i]);
        last_step = step;
    }
    ASSERT_GE(step_starts.size(), 10u);
    for (std::size_t i = 1; i < step_starts.size(); ++i) {
        EXPECT_GT(step_starts[i], step_starts[i - 1]) << "step " << i << "\n" << trace;
    }
    EXPECT_GT(progress.fractions[progress.fractions.size() - 2], 0.9);
}

// A stop at any event unwinds through the segmentation: nothing leaks (the sanitizer build
// checks), the lock is free again, and the next run gives the same masks as an unstopped one.
// Stops are tried at the first events one by one (every kind of event of both methods' starts)
// and then at every few events up to the last.
TEST(FullRun, StopsCleanlyAtAnyEvent) {
    const auto scene = red_disc_scene();
    RecordedProgress ignored;
    int events = 0;
    const auto reference = run_full_segmentation(scene.image, scene.strokes, ignored, [&] {
        ++events;
        return false;
    });
    ASSERT_GT(events, 20);
    for (int stop_at = 1; stop_at <= events; stop_at += stop_at < 12 ? 1 : events / 8) {
        int asked = 0;
        EXPECT_THROW(run_full_segmentation(scene.image, scene.strokes, ignored,
                                           [&] { return ++asked >= stop_at; }),
                     SegmentationStopped)
            << "stop at event " << stop_at;
    }
    const auto again = run_full_segmentation(scene.image, scene.strokes, ignored, {});
    for (std::size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(cv::countNonZero(differing(again[i].mask, reference[i].mask)), 0);
    }
}

TEST(Preview, StopsWhenAskedAndWhileWaitingForTheLock) {
    const auto scene = red_disc_scene();
    const PreviewPhoto reduced = reduce_for_preview(scene.image);
    EXPECT_THROW(preview_mask(reduced, scene.image.size(), scene.strokes, [] { return true; }),
                 SegmentationStopped);
    std::atomic<bool> stop{false};
    auto held = lock_segmentation({});
    std::thread waiting([&] {
        EXPECT_THROW(
            preview_mask(reduced, scene.image.size(), scene.strokes, [&] { return stop.load(); }),
            SegmentationStopped);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    waiting.join();
}

}  // namespace
}  // namespace strokecut::web
