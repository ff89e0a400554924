// Whole segmentations on one thread against many: the masks and the console words, fit lines
// to the last digit, must be identical.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "color_model/random_draw.h"
#include "common/thread_pool.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"
#include "strokecut/console_progress.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

using test_support::Scene;

struct Press {
    cv::Mat coarse_to_fine;
    cv::Mat single_scale;
    std::string words;  // progress words and fit lines
};

// Both methods as one `r` press runs them, from the generator's start-up state.
Press press(const Scene& scene, int threads) {
    set_thread_count(threads);
    reset_random_generator();
    Press result;
    std::ostringstream words;
    ConsoleProgress progress(words);
    ScaleSpaceSegmenter segmenter;
    result.coarse_to_fine = segmenter.segment_coarse_to_fine(scene.image, scene.fg_seeds,
                                                             scene.bg_seeds, 0.001, progress);
    result.single_scale =
        segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001, progress);
    result.words = words.str();
    set_thread_count(0);
    return result;
}

bool same_mask(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

TEST(MethodThreadEquivalence, OneThreadAndManyGiveTheSameRun) {
    const std::vector<std::pair<const char*, Scene>> scenes = {
        {"two-colour object on texture", test_support::two_colour_object_on_texture()},
        {"object on flat white", test_support::object_on_flat_white()}};
    for (const auto& [name, scene] : scenes) {
        SCOPED_TRACE(name);
        const Press one = press(scene, 1);
        const Press many = press(scene, 6);
        EXPECT_TRUE(same_mask(one.coarse_to_fine, many.coarse_to_fine));
        EXPECT_TRUE(same_mask(one.single_scale, many.single_scale));
        EXPECT_EQ(one.words, many.words);  // fit lines to the last digit
    }
}

}  // namespace
}  // namespace strokecut
