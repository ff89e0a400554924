// The labelling on the grid solver against the same energy solved on the general graph: on the
// generated scenes, with and without priors and over a range of weights, the masks must be
// identical.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "maxflow/graph.h"
#include "segmentation/graph_labelling.h"
#include "segmentation/seed_samples.h"
#include "test_scenes.h"

namespace strokecut {
namespace {

// The cut of the labelling energy on the general graph (arc pairs), read out as label() does.
cv::Mat label_on_general_graph(const cv::Mat& image, const cv::Mat& fg_seeds,
                               const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                               const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda) {
    const int count = image.rows * image.cols;
    Graph graph(count, static_cast<int>(neighbour_edge_count(image.rows, image.cols)));
    graph.add_node(count);
    add_neighbour_links(graph, image);
    add_terminal_links(graph, image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                       lambda);
    graph.max_flow();
    cv::Mat mask(image.size(), CV_8UC1);
    for (int k = 0; k < count; ++k) mask.data[k] = graph.node_side(k) == Graph::SINK ? 0 : 255;
    return mask;
}

TEST(GridLabelling, SameMasksAsTheGeneralGraphOnTheScenes) {
    std::mt19937 rng(9);
    const test_support::Scene scenes[] = {test_support::red_disc_scene(),
                                          test_support::two_colour_object_on_texture(),
                                          test_support::object_on_flat_white()};
    for (std::size_t s = 0; s < std::size(scenes); ++s) {
        const test_support::Scene& scene = scenes[s];
        GMM fg_model, bg_model;
        fg_model.reset();
        bg_model.reset();
        add_seed_samples(scene.image, scene.fg_seeds, scene.bg_seeds, fg_model, bg_model);
        fg_model.learn();
        bg_model.learn();
        // A prior that leans towards the truth, with noise, as the coarse-to-fine levels get.
        cv::Mat fg_prior(scene.image.size(), CV_64FC1);
        std::uniform_real_distribution<double> noise(0.0, 0.4);
        for (int k = 0; k < fg_prior.rows * fg_prior.cols; ++k) {
            fg_prior.ptr<double>()[k] = (scene.truth.data[k] != 0 ? 0.6 : 0.0) + noise(rng);
        }
        const cv::Mat bg_prior = 1.0 - fg_prior;
        for (const bool with_priors : {false, true}) {
            for (const double lambda : {0.0001, 0.001, 0.05, 1.0}) {
                const cv::Mat* fg = with_priors ? &fg_prior : nullptr;
                const cv::Mat* bg = with_priors ? &bg_prior : nullptr;
                const cv::Mat grid = label_by_graph_cut(scene.image, scene.fg_seeds, scene.bg_seeds,
                                                        fg_model, bg_model, fg, bg, lambda);
                const cv::Mat general =
                    label_on_general_graph(scene.image, scene.fg_seeds, scene.bg_seeds, fg_model,
                                           bg_model, fg, bg, lambda);
                const std::string context = "scene " + std::to_string(s) + " lambda " +
                                            std::to_string(lambda) +
                                            (with_priors ? " with priors" : "");
                ASSERT_EQ(grid.size(), general.size()) << context;
                EXPECT_EQ(cv::countNonZero(grid != general), 0) << context;
                EXPECT_GT(cv::countNonZero(grid), 0) << context;
                EXPECT_GT(cv::countNonZero(grid == 0), 0) << context;
            }
        }
    }
}

}  // namespace
}  // namespace strokecut
