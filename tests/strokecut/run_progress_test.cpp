// The weighted progress of a run, for every set of methods a tool runs: it never falls, every
// method's steps move it, and it ends at 1 once the last method ends.
#include "strokecut/run_progress.h"

#include <gtest/gtest.h>

#include "recorded_progress.h"
#include "segmentation/refined_single_scale.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "strokecut/app_state.h"
#include "strokecut/segmentation_command.h"
#include "strokecut/strokes_file.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// One recorder spans a whole run, so the checks after the loop also cover the seams where one
// method hands over to the next.
TEST(WeightedProgress, RisesThroughEveryMethodAndEndsAtOne) {
    const auto scene = test_support::red_disc_scene();
    AppState state;
    start_session(state, scene.image);
    replay_strokes(state, scene.strokes);
    using M = Method;
    // Each inner list is both what WeightedProgress is told to expect and the order in which the
    // loop runs the methods; the two have to agree for the end at 1 to hold.
    const std::vector<std::vector<Method>> runs = {
        {M::coarse_to_fine, M::single_scale},
        {M::single_scale},
        {M::coarse_to_fine},
        {M::refined},
        {M::coarse_to_fine, M::single_scale, M::refined}};
    for (const std::vector<Method>& methods : runs) {
        test_support::RecordedProgress recorded;
        WeightedProgress progress(scene.image.size(), methods, recorded);
        for (const Method method : methods) {
            // Where the previous method left off, or 0 before the first one. The strict comparison
            // below then fails if this method reported steps without moving the fraction.
            const double before = recorded.fractions.empty() ? 0 : recorded.fractions.back();
            if (method == M::coarse_to_fine) {
                ScaleSpaceSegmenter segmenter;
                segmenter.segment_coarse_to_fine(state.source_image, state.fg_seeds, state.bg_seeds,
                                                 kSegmentationLambda, progress);
            } else if (method == M::single_scale) {
                segment_single_scale(state.source_image, state.fg_seeds, state.bg_seeds,
                                     kSegmentationLambda, progress);
            } else {
                segment_refined(state.source_image, state.fg_seeds, state.bg_seeds,
                                RefinedParameters{}, progress);
            }
            // Calling back() on an empty vector is undefined, so the test stops here if nothing
            // was reported.
            ASSERT_FALSE(recorded.fractions.empty());
            EXPECT_GT(recorded.fractions.back(), before) << method_name(method);
            // Searching backwards from position 0 can match at the start alone, so this is a
            // prefix test.
            EXPECT_EQ(recorded.steps.back().rfind(method_name(method), 0), 0u)
                << recorded.steps.back();
        }
        for (std::size_t i = 1; i < recorded.fractions.size(); ++i) {
            EXPECT_GE(recorded.fractions[i], recorded.fractions[i - 1]) << recorded.steps[i];
        }
        // The fractions are doubles, so the end is compared with a small tolerance.
        EXPECT_NEAR(recorded.fractions.back(), 1.0, 1e-9) << methods.size();
    }
}

}  // namespace
}  // namespace strokecut
