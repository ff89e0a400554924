// The labelling energy and its cut: neighbour weights, terminal capacities from costs, the graph
// that label_level builds, seed rules, ties, infinite and undefined costs, and the memory
// failure path.
#include "segmentation/graph_labelling.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "segmentation/scale_space_segmenter.h"

namespace strokecut {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NeighbourWeight, FallsWithColourDistanceAndSpatialDistance) {
    const uchar grey[3] = {40, 40, 40};
    const uchar shifted[3] = {43, 44, 40};  // difference (3, 4, 0): colour distance 5
    const uchar black[3] = {0, 0, 0};
    const uchar white[3] = {255, 255, 255};
    const struct {
        const uchar* p;
        const uchar* q;
        int dy, dx;
        double expected;
    } cases[] = {
        {grey, grey, 0, 1, 1.0},
        {grey, grey, 1, 0, 1.0},
        {grey, grey, -1, -1, 1.0 / std::sqrt(2.0)},
        {grey, grey, 1, -1, 1.0 / std::sqrt(2.0)},
        {grey, shifted, 0, -1, std::exp(-0.5)},
        {shifted, grey, -1, 0, std::exp(-0.5)},
        {grey, shifted, 1, 1, std::exp(-0.5) / std::sqrt(2.0)},
        {black, white, 0, 1, std::exp(-std::sqrt(3.0 * 255 * 255) / 10.0)},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(neighbour_weight(c.p, c.q, c.dy, c.dx), c.expected)
            << c.dy << "," << c.dx << " expected " << c.expected;
    }
    EXPECT_LT(neighbour_weight(black, white, 0, 1), 1e-19);
    EXPECT_GT(neighbour_weight(black, white, 0, 1), 0.0);
}

TEST(TerminalCaps, BackgroundCostToTheSourceForegroundCostToTheSinkOrNoLink) {
    const struct {
        double fg_cost, bg_cost;
        double source_cap, sink_cap;
    } cases[] = {
        {0.01, 0.02, 0.02, 0.01},
        {-0.003, 0.5, 0.5, -0.003},  // a density above 1 gives a
                                     // negative cost
        {0.01, kInf, kInf, 0.01},    // zero background likelihood: bound to the foreground
        {kInf, 0.01, 0.01, kInf},
        {-kInf, 0.01, 0.01, -kInf},  // infinite foreground density:
                                     // bound to the foreground
        {kInf, -kInf, -kInf, kInf},
        {kInf, kInf, 0.0, 0.0},  // no preference: no link
        {-kInf, -kInf, 0.0, 0.0},
        {kNaN, 0.01, 0.0, 0.0},  // not a number: no link either
        {0.01, kNaN, 0.0, 0.0},
        {kNaN, kInf, 0.0, 0.0},
        {kNaN, kNaN, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const TerminalCaps caps = terminal_caps_from_costs(c.fg_cost, c.bg_cost);
        EXPECT_EQ(caps.source_cap, c.source_cap) << c.fg_cost << " " << c.bg_cost;
        EXPECT_EQ(caps.sink_cap, c.sink_cap) << c.fg_cost << " " << c.bg_cost;
    }
}

// One arc pair per ordered neighbour pair, carrying the weight outwards and 0 back.
TEST(NeighbourLinks, TwoByTwoImageGetsTwelveArcPairsWithTheWeightBothWays) {
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar(10, 10, 10));
    image.at<cv::Vec3b>(1, 1) = cv::Vec3b(13, 14, 10);
    Graph graph(4, 32);
    graph.add_node(4);
    add_neighbour_links(graph, image);
    EXPECT_EQ(graph.arc_count(), 24u);
    const double diagonal = 1.0 / std::sqrt(2.0);
    const double expected[4][4] = {{0, 1, 1, std::exp(-0.5) * diagonal},
                                   {1, 0, diagonal, std::exp(-0.5)},
                                   {1, diagonal, 0, std::exp(-0.5)},
                                   {std::exp(-0.5) * diagonal, std::exp(-0.5), std::exp(-0.5), 0}};
    for (int i = 0; i < 4; ++i) {
        double capacity_to[4] = {0, 0, 0, 0};
        for (const Graph::OutArc& arc : graph.out_arcs(i)) capacity_to[arc.target] += arc.res_cap;
        for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(capacity_to[j], expected[i][j]) << i << j;
    }
}

// Empty colour models have likelihood 1, so the priors alone set the costs.
struct LevelFixture : ::testing::Test {
    GMM empty_fg;
    GMM empty_bg;
    ScaleSpaceSegmenter segmenter;

    cv::Mat label(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                  const cv::Mat& fg_prior, const cv::Mat& bg_prior) {
        return segmenter.label_level(image, fg_seeds, bg_seeds, empty_fg, empty_bg, fg_prior,
                                     bg_prior);
    }
};

std::vector<int> mask_values(const cv::Mat& mask) {
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_TRUE(mask.isContinuous());
    return std::vector<int>(mask.begin<uchar>(), mask.end<uchar>());
}

cv::Mat prior_row(std::vector<double> values) {
    return cv::Mat(1, static_cast<int>(values.size()), CV_64FC1, values.data()).clone();
}

cv::Mat seed_row(std::vector<uchar> values) {
    return cv::Mat(1, static_cast<int>(values.size()), CV_8UC1, values.data()).clone();
}

TEST_F(LevelFixture, SinglePixelGoesToTheCheaperLabelAndTiesToTheForeground) {
    const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat none = seed_row({0});
    const struct {
        double fg_prior, bg_prior;
        int expected;
    } cases[] = {{0.5, 0.5, 255}, {0.6, 0.4, 255}, {0.4, 0.6, 0},  {1.0, 0.0, 255},
                 {0.0, 1.0, 0},   {0.0, 0.0, 255}, {1.0, 1.0, 255}};
    for (const auto& c : cases) {
        const cv::Mat mask =
            label(pixel, none, none, prior_row({c.fg_prior}), prior_row({c.bg_prior}));
        EXPECT_EQ(mask_values(mask), std::vector<int>{c.expected})
            << c.fg_prior << " " << c.bg_prior;
    }
}

TEST_F(LevelFixture, AnyNonZeroSeedBytePinsAndBackgroundSeedsWin) {
    // Priors that favour the other label strongly at every pixel.
    const cv::Mat favour_bg_fg = prior_row({0.01, 0.01, 0.99, 0.99});
    const cv::Mat favour_bg_bg = prior_row({0.99, 0.99, 0.01, 0.01});
    // Strong colour edges cut every neighbour link, so each pixel stands alone.
    cv::Mat edges(1, 4, CV_8UC3);
    for (int x = 0; x < 4; ++x) edges.at<cv::Vec3b>(0, x) = cv::Vec3b::all(x % 2 ? 255 : 0);
    const cv::Mat mask = label(edges, seed_row({1, 255, 0, 7}), seed_row({0, 0, 1, 200}),
                               favour_bg_fg, favour_bg_bg);
    EXPECT_EQ(mask_values(mask), (std::vector<int>{255, 255, 0, 0}));
}

TEST_F(LevelFixture, ZeroPriorsLeaveTheCutToSeedsAndNeighbourLinks) {
    const cv::Mat zeros(1, 6, CV_64FC1, cv::Scalar(0.0));
    const cv::Mat none = seed_row({0, 0, 0, 0, 0, 0});
    // No seeds: no terminal link at all, every pixel foreground.
    cv::Mat image(1, 6, CV_8UC3, cv::Scalar(90, 90, 90));
    EXPECT_EQ(mask_values(label(image, none, none, zeros, zeros)), std::vector<int>(6, 255));
    // A colour edge between pixels 2 and 3 is the cheapest cut between the two seeds.
    for (int x = 3; x < 6; ++x) image.at<cv::Vec3b>(0, x) = cv::Vec3b(200, 10, 10);
    EXPECT_EQ(mask_values(label(image, seed_row({0, 255, 0, 0, 0, 0}),
                                seed_row({0, 0, 0, 0, 255, 0}), zeros, zeros)),
              (std::vector<int>{255, 255, 255, 0, 0, 0}));
    // A background seed alone reaches every pixel through the neighbour links.
    const cv::Mat flat(3, 3, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat bg_seed(3, 3, CV_8UC1, cv::Scalar(0));
    bg_seed.at<uchar>(2, 2) = 255;
    const cv::Mat zeros_3x3(3, 3, CV_64FC1, cv::Scalar(0.0));
    EXPECT_EQ(
        mask_values(label(flat, cv::Mat::zeros(3, 3, CV_8UC1), bg_seed, zeros_3x3, zeros_3x3)),
        std::vector<int>(9, 0));
}

TEST_F(LevelFixture, PixelWithAnUndefinedCostHasNoTerminalLink) {
    // A NaN prior makes a cost that is not a number: the pixel behaves like one whose costs
    // are both infinite, foreground when nothing reaches it, else decided by its neighbours.
    const cv::Mat image(1, 2, CV_8UC3, cv::Scalar(5, 5, 5));
    const cv::Mat none = seed_row({0, 0});
    const struct {
        cv::Mat bg_seeds;
        std::vector<int> expected;
    } cases[] = {{none, {255, 255}}, {seed_row({0, 255}), {0, 0}}};
    for (const auto& c : cases) {
        EXPECT_EQ(mask_values(label(image, none, c.bg_seeds, prior_row({kNaN, 1.0}),
                                    prior_row({0.5, 1.0}))),
                  c.expected);
        EXPECT_EQ(mask_values(
                      label(image, none, c.bg_seeds, prior_row({0.0, 1.0}), prior_row({0.0, 1.0}))),
                  c.expected);
    }
}

TEST(LabelLevel, ReadsTheSegmenterWeight) {
    // With costs -lambda * ln(prior) and a neighbour link of 1 between two equal pixels, a
    // pixel that prefers the background by ln(100) is pulled over by a foreground seed only
    // while lambda * ln(100) < 1.
    GMM fg_model, bg_model;
    const cv::Mat image(1, 2, CV_8UC3, cv::Scalar(5, 5, 5));
    const cv::Mat fg_seed = seed_row({255, 0});
    const cv::Mat none = seed_row({0, 0});
    const cv::Mat fg_prior = prior_row({1.0, 0.01});
    const cv::Mat bg_prior = prior_row({1.0, 1.0});
    ScaleSpaceSegmenter segmenter;
    const struct {
        double lambda;
        int expected;
    } cases[] = {{0.001, 255}, {0.1, 255}, {1.0, 0}};
    for (const auto& c : cases) {
        segmenter.lambda = c.lambda;
        const cv::Mat mask =
            segmenter.label_level(image, fg_seed, none, fg_model, bg_model, fg_prior, bg_prior);
        EXPECT_EQ(mask.at<uchar>(0, 1), c.expected) << c.lambda;
    }
}

// Limits the address space to 512 MiB above the current use, so that a large graph cannot get
// its memory whatever the machine has.
void limit_address_space() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{1} << 29);
    rlimit bounds{limit, limit};
    setrlimit(RLIMIT_AS, &bounds);
}

TEST(LabelLevelMemory, GraphWithoutMemoryReportsAndExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 9 million pixels need about 800 MB of grid, taken before any capacity is computed.
    const cv::Mat image(3000, 3000, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Mat seeds(3000, 3000, CV_8UC1, cv::Scalar(0));
    const cv::Mat prior(3000, 3000, CV_64FC1, cv::Scalar(0.5));
    GMM fg_model, bg_model;
    ScaleSpaceSegmenter segmenter;
    EXPECT_EXIT(
        {
            limit_address_space();
            segmenter.label_level(image, seeds, seeds, fg_model, bg_model, prior, prior);
        },
        ::testing::ExitedWithCode(1), "^Not enough memory!\n$");
}

TEST(LabelLevelMemory, ImageTooLargeForTheGraphTakesTheSamePath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Headers over a tiny buffer: the call must refuse before reading any pixel.
    std::vector<double> buffer(8, 0.0);
    const int side = 46341;  // the grid's nodes, with its border, exceed an int's range
    const cv::Mat image(side, side, CV_8UC3, buffer.data());
    const cv::Mat seeds(side, side, CV_8UC1, buffer.data());
    const cv::Mat prior(side, side, CV_64FC1, buffer.data());
    GMM fg_model, bg_model;
    ScaleSpaceSegmenter segmenter;
    EXPECT_EXIT(segmenter.label_level(image, seeds, seeds, fg_model, bg_model, prior, prior),
                ::testing::ExitedWithCode(1), "^Not enough memory!\n$");
}

}  // namespace
}  // namespace strokecut
