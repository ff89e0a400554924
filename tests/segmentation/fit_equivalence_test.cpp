// Whole segmentations with the distinct-colour fit against the reference fit, and on one
// thread against many: the masks must be identical and every fit must take as many iterations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "color_model/gmm.h"
#include "color_model/random_draw.h"
#include "scenes.h"
#include "segmentation/scale_space_segmenter.h"
#include "segmentation/single_scale.h"

namespace strokecut {
namespace {

using testing_scenes::Scene;

struct Press {
    cv::Mat coarse_to_fine;
    cv::Mat single_scale;
    std::string words;  // progress words and fit lines
};

// Both methods as one `r` press runs them, from the generator's start-up state.
Press press(const Scene& scene, FitPath path, int threads) {
    set_fit_path(path);
    set_fit_thread_count(threads);
    reset_random_generator();
    Press result;
    testing::internal::CaptureStdout();
    ScaleSpaceSegmenter segmenter;
    result.coarse_to_fine =
        segmenter.segment_coarse_to_fine(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001);
    result.single_scale = segment_single_scale(scene.image, scene.fg_seeds, scene.bg_seeds, 0.001);
    result.words = testing::internal::GetCapturedStdout();
    set_fit_path(FitPath::distinct_colours);
    set_fit_thread_count(0);
    return result;
}

// The words with every fit line "count:change" cut down to its count: the change is a
// difference of nearly equal likelihoods and shows the summation order in its last digits.
std::string without_changes(const std::string& words) {
    std::istringstream in(words);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        const bool fit_line = colon != std::string::npos && colon > 0 &&
                              line.find_first_not_of("0123456789") == colon;
        kept += (fit_line ? line.substr(0, colon) : line) + "\n";
    }
    return kept;
}

bool same_mask(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

const std::vector<std::pair<const char*, Scene>>& scenes() {
    static const std::vector<std::pair<const char*, Scene>> all = {
        {"two-colour object on texture", testing_scenes::two_colour_object_on_texture()},
        {"object on flat white", testing_scenes::object_on_flat_white()}};
    return all;
}

TEST(MethodFitEquivalence, BothMethodsGiveTheReferenceMasks) {
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        const Press reference = press(scene, FitPath::reference, 1);
        const Press fast = press(scene, FitPath::distinct_colours, 0);
        EXPECT_TRUE(same_mask(fast.coarse_to_fine, reference.coarse_to_fine));
        EXPECT_TRUE(same_mask(fast.single_scale, reference.single_scale));
        EXPECT_EQ(without_changes(fast.words), without_changes(reference.words));
    }
}

TEST(MethodFitEquivalence, OneThreadAndManyGiveTheSameRun) {
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        const Press one = press(scene, FitPath::distinct_colours, 1);
        const Press many = press(scene, FitPath::distinct_colours, 6);
        EXPECT_TRUE(same_mask(one.coarse_to_fine, many.coarse_to_fine));
        EXPECT_TRUE(same_mask(one.single_scale, many.single_scale));
        EXPECT_EQ(one.words, many.words);  // fit lines to the last digit
    }
}

}  // namespace
}  // namespace strokecut
