// The segmentation's memory savings against what they replace: a kept graph gives the masks of
// graphs built afresh, a resize to an image's own size is an exact copy (so the priors may be
// shared instead of resized), and the distance prior made from one distance map at a time
// equals the one made from both at once.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "segmentation/distance_prior.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/seed_samples.h"
#include "strokecut/console_progress.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

bool same_bytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int r = 0; r < a.rows; ++r) {
        if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
    }
    return true;
}

cv::Mat random_prior(std::mt19937& rng, cv::Size size) {
    cv::Mat prior(size, CV_64FC1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < size.area(); ++k) prior.ptr<double>()[k] = unit(rng);
    return prior;
}

// Cuts of pieces of one scene, with sizes that repeat and change (a new size builds anew, a
// repeated one continues from the flow the kept graph holds), against graphs built afresh for
// each cut.
TEST(LabellingGraphReuse, KeptGraphGivesTheMasksOfFreshGraphs) {
    std::mt19937 rng(5);
    const test_support::Scene scene = test_support::two_colour_object_on_texture();
    // Pieces across the object's edge and its band, 24 x 18, 31 x 22 and 1 x 9.
    const cv::Rect pieces[] = {{25, 50, 24, 18}, {60, 20, 24, 18}, {100, 45, 31, 22},
                               {65, 80, 31, 22}, {40, 30, 31, 22}, {68, 51, 24, 18},
                               {36, 55, 1, 9}};
    LabellingGraph kept;
    for (std::size_t round = 0; round < std::size(pieces); ++round) {
        const cv::Size size = pieces[round].size();
        const cv::Mat image = scene.image(pieces[round]).clone();
        cv::Mat fg_seeds(size, CV_8UC1, cv::Scalar(0));
        cv::Mat bg_seeds(size, CV_8UC1, cv::Scalar(0));
        fg_seeds.at<uchar>(size.height / 2, size.width / 2) = 255;
        bg_seeds.at<uchar>(0, 0) = 255;
        bg_seeds.at<uchar>(size.height - 1, 0) = 128;
        GMM fg_model;
        GMM bg_model;
        fg_model.reset();
        bg_model.reset();
        add_labelled_samples(image, scene.truth(pieces[round]).clone(), fg_model, bg_model);
        fg_model.learn();
        bg_model.learn();
        const cv::Mat fg_prior = random_prior(rng, size);
        const cv::Mat bg_prior = 1.0 - fg_prior;
        const bool with_priors = round % 2 == 0;
        const cv::Mat* fg = with_priors ? &fg_prior : nullptr;
        const cv::Mat* bg = with_priors ? &bg_prior : nullptr;
        for (double lambda : {0.001, 0.05}) {
            std::ostringstream words;
            ConsoleProgress progress(words);
            const cv::Mat fresh = label_by_graph_cut(image, fg_seeds, bg_seeds, fg_model, bg_model,
                                                     fg, bg, lambda, progress);
            const cv::Mat reused =
                kept.label(image, fg_seeds, bg_seeds, fg_model, bg_model, fg, bg, lambda, progress);
            EXPECT_EQ(words.str(), "graph cuts\nend\ngraph cuts\nend\n");
            EXPECT_TRUE(same_bytes(fresh, reused)) << "round " << round << " lambda " << lambda;
            EXPECT_GT(cv::countNonZero(fresh), 0) << "round " << round;
        }
    }
}

TEST(SharedPriors, ResizeToTheOwnSizeIsAnExactCopy) {
    std::mt19937 rng(7);
    const cv::Mat prior = random_prior(rng, {37, 23});
    cv::Mat resized;
    cv::resize(prior, resized, prior.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(same_bytes(prior, resized));
}

// The distance prior as first written: both distance maps at once, the larger one decides.
void distance_prior_from_both_maps(const cv::Mat& mask, cv::Mat& fg_prior, cv::Mat& bg_prior) {
    const cv::Mat inside_zero = mask < 128;    // 255 outside, 0 inside
    const cv::Mat outside_zero = mask >= 128;  // 255 inside, 0 outside
    cv::Mat outside_distance;
    cv::Mat inside_distance;
    cv::distanceTransform(inside_zero, outside_distance, cv::DIST_L2, cv::DIST_MASK_3);
    cv::distanceTransform(outside_zero, inside_distance, cv::DIST_L2, cv::DIST_MASK_3);
    for (int r = 0; r < mask.rows; ++r) {
        for (int c = 0; c < mask.cols; ++c) {
            const double a = outside_distance.at<float>(r, c);
            const double b = inside_distance.at<float>(r, c);
            if (b > a) {
                const double d = std::min(b / kPriorSaturationDistance * 0.5, 0.5);
                fg_prior.at<double>(r, c) = 0.5 + d;
                bg_prior.at<double>(r, c) = 1.0 - fg_prior.at<double>(r, c);
            } else {
                const double d = std::min(a / kPriorSaturationDistance * 0.5, 0.5);
                bg_prior.at<double>(r, c) = 0.5 + d;
                fg_prior.at<double>(r, c) = 1.0 - bg_prior.at<double>(r, c);
            }
        }
    }
}

TEST(DistancePriorOneMapAtATime, EqualsThePriorFromBothMaps) {
    std::mt19937 rng(8);
    std::vector<cv::Mat> masks;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 1), cv::Size(40, 30)}) {
        masks.push_back(cv::Mat(size, CV_8UC1, cv::Scalar(0)));    // all outside
        masks.push_back(cv::Mat(size, CV_8UC1, cv::Scalar(200)));  // all inside
        cv::Mat noise(size, CV_8UC1);
        cv::randu(noise, 0, 256);
        masks.push_back(noise);  // values either side of 128
    }
    cv::Mat blob(90, 120, CV_8UC1, cv::Scalar(0));
    cv::circle(blob, {60, 45}, 30, cv::Scalar(255), -1);
    cv::circle(blob, {20, 20}, 6, cv::Scalar(128), -1);
    masks.push_back(blob);
    for (std::size_t round = 0; round < masks.size(); ++round) {
        const cv::Mat& mask = masks[round];
        cv::Mat fg(mask.size(), CV_64FC1, cv::Scalar(-1));
        cv::Mat bg(mask.size(), CV_64FC1, cv::Scalar(-1));
        cv::Mat expected_fg = fg.clone();
        cv::Mat expected_bg = bg.clone();
        compute_distance_prior(mask, fg, bg);
        distance_prior_from_both_maps(mask, expected_fg, expected_bg);
        EXPECT_TRUE(same_bytes(fg, expected_fg)) << "mask " << round;
        EXPECT_TRUE(same_bytes(bg, expected_bg)) << "mask " << round;
    }
}

}  // namespace
}  // namespace strokecut
