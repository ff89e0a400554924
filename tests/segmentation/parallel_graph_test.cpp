// The labelling graph is filled in parallel (neighbour capacities by bands of rows, terminal
// capacities by blocks of pixels, each distinct colour's likelihood evaluated once and several
// at a time). The general graph and the labelling's grid must hold exactly what the plain
// pixel-by-pixel statement of the energy gives, on any thread count, built afresh or reused; the
// likelihoods must agree with the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "common/thread_pool.h"
#include "segmentation/colour_likelihood.h"
#include "segmentation/graph_labelling.h"

namespace strokecut {
namespace {

// Draws 3000 samples in three clusters: i % 3 shifts all channels of a sample together by 0, 40 or
// 80, so a centre of 90 gives means near 90, 130 and 170. Samples go in between reset() and
// learn(). The generator is taken by reference and moves on, so a second model from it gets
// different samples.
GMM fitted_model(std::mt19937& random, double centre) {
    GMM model;
    model.reset();
    std::normal_distribution<double> spread(0.0, 18.0);
    for (int i = 0; i < 3000; ++i) {
        ColourSample s;
        for (double& channel : s) {
            // Rounding and clamping keep each channel a whole number from 0 to 255, the values an
            // 8-bit pixel can hold.
            channel = std::round(std::clamp(centre + spread(random) + (i % 3) * 40.0, 0.0, 255.0));
        }
        model.add_sample(s);
    }
    model.learn();
    return model;
}

TEST(ColourLikelihood, AgreesWithTheModelAndGivesTheSameBitsInBatches) {
    std::mt19937 random(7);
    const GMM model = fitted_model(random, 90.0);
    const ColourLikelihood likelihood(model);
    std::vector<double> blue, green, red;
    // Steps of 5 give 52 values per channel and 140608 colours, a multiple of eight, so the five
    // colours added afterwards are exactly what is left over.
    for (int b = 0; b < 256; b += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int r = 0; r < 256; r += 5) {
                blue.push_back(b), green.push_back(g), red.push_back(r);
            }
        }
    }
    // A tail after the eights: one four and one colour alone.
    for (int t = 0; t < 5; ++t) blue.push_back(3 + t), green.push_back(250), red.push_back(7);
    std::vector<double> batch(blue.size());
    likelihood.evaluate(blue.data(), green.data(), red.data(), blue.size(), batch.data());
    for (std::size_t i = 0; i < blue.size(); ++i) {
        const double colour[3] = {blue[i], green[i], red[i]};
        const double one = likelihood(colour);
        // Compares bits rather than values, so even a zero of the other sign would fail.
        ASSERT_EQ(std::memcmp(&one, &batch[i], sizeof one), 0) << i;
        const double exact = model.total_density(colour);
        // The bound is relative to the model's density: small densities in the tails are held as
        // tightly as large ones, and an exact zero must come back as zero.
        ASSERT_LE(std::abs(one - exact), 1e-12 * exact)
            << blue[i] << " " << green[i] << " " << red[i];
    }
    GMM empty;
    empty.reset();
    const double black[3] = {0, 0, 0};
    EXPECT_EQ(ColourLikelihood(empty)(black), 1.0);
    double out = 0.0;
    // The three channels are separate arrays, so with a count of 1 neighbouring elements of one
    // colour can serve as them.
    ColourLikelihood(empty).evaluate(black, black + 1, black + 2, 1, &out);
    EXPECT_EQ(out, 1.0);
}

// The inputs of one labelling, kept together so that the plain build and the parallel ones read
// the same data.
struct Energy {
    cv::Mat image, fg_seeds, bg_seeds, fg_prior, bg_prior;
    GMM fg_model, bg_model;
};

// 700 x 100 so that the neighbour links span several bands and the terminals several blocks.
Energy random_energy(unsigned seed) {
    // The seed governs only the samples of the two models. cv::randu draws from OpenCV's own
    // generator, which moves on between calls, so two energies also differ in image and priors.
    std::mt19937 random(seed);
    Energy e;
    e.image.create(100, 700, CV_8UC3);
    cv::randu(e.image, 0, 256);
    // A flat patch among random pixels: one colour repeats 15000 times, and links between its
    // pixels have colour distance 0.
    e.image(cv::Rect(100, 20, 300, 50)).setTo(cv::Scalar(200, 60, 30));
    e.fg_seeds = cv::Mat::zeros(e.image.size(), CV_8UC1);
    e.bg_seeds = cv::Mat::zeros(e.image.size(), CV_8UC1);
    e.fg_seeds(cv::Rect(150, 30, 100, 5)).setTo(255);
    // The value 1 instead of 255 checks that any non-zero byte counts as a seed.
    e.bg_seeds(cv::Rect(0, 0, 700, 3)).setTo(1);
    e.bg_seeds(cv::Rect(160, 30, 10, 10)).setTo(255);  // also a foreground seed: background wins
    e.fg_prior.create(e.image.size(), CV_64FC1);
    e.bg_prior.create(e.image.size(), CV_64FC1);
    cv::randu(e.fg_prior, 0.0, 1.0);
    cv::randu(e.bg_prior, 0.0, 1.0);
    e.fg_prior(cv::Rect(600, 50, 50, 50)).setTo(0.0);  // infinite costs
    e.fg_model = fitted_model(random, 70.0);
    e.bg_model = fitted_model(random, 150.0);
    return e;
}

// The energy written out pixel by pixel, as the labelling defines it (with the likelihoods the
// labelling uses, colour by colour).
void build_plainly(Graph& graph, const Energy& e, double lambda) {
    // The likelihood class stands in for the model's own density because the graphs are compared
    // exactly, while the two agree only to a relative 1e-12.
    const ColourLikelihood fg_likelihood(e.fg_model), bg_likelihood(e.bg_model);
    const int rows = e.image.rows, cols = e.image.cols;
    // Nodes are numbered row by row, so in a 700-wide image the pixel at row 2, column 5 is node
    // 1405. The graph must arrive without nodes.
    graph.add_node(rows * cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ny = y + dy, nx = x + dx;
                    if ((dy == 0 && dx == 0) || ny < 0 || ny >= rows || nx < 0 || nx >= cols)
                        continue;
                    // Each ordered pair gets its own edge with 0 backwards, so two neighbours
                    // share two arc pairs. The order of these loops matters, as expect_same_graph
                    // compares arc lists position by position.
                    graph.add_edge(y * cols + x, ny * cols + nx,
                                   neighbour_weight(e.image.ptr<uchar>(y) + 3 * x,
                                                    e.image.ptr<uchar>(ny) + 3 * nx, dy, dx),
                                   0.0);
                }
            }
        }
    }
    for (int k = 0; k < rows * cols; ++k) {
        const uchar* p = e.image.data + 3 * k;
        const double colour[3] = {double(p[0]), double(p[1]), double(p[2])};
        // A prior of 0 makes the logarithm minus infinity and the cost plus infinity, which
        // terminal_caps_from_costs has to handle.
        double fg_cost = -lambda * std::log(fg_likelihood(colour) * e.fg_prior.ptr<double>()[k]);
        double bg_cost = -lambda * std::log(bg_likelihood(colour) * e.bg_prior.ptr<double>()[k]);
        if (e.fg_seeds.data[k] != 0) fg_cost = 0.0, bg_cost = kHardSeedCapacity;
        // Must follow the foreground line: a pixel with both seeds has its costs overwritten here
        // and ends up bound to the background.
        if (e.bg_seeds.data[k] != 0) fg_cost = kHardSeedCapacity, bg_cost = 0.0;
        const TerminalCaps caps = terminal_caps_from_costs(fg_cost, bg_cost);
        graph.add_terminal_caps(k, caps.source_cap, caps.sink_cap);
    }
}

// Compares with exact equality, without tolerance. A failed ASSERT leaves only this helper, so one
// bad node does not flood the output and the test goes on to its next graph.
void expect_same_graph(const Graph& expected, const Graph& actual) {
    ASSERT_EQ(expected.node_count(), actual.node_count());
    // Floating-point sums depend on their order, so a total gathered differently on more threads
    // could already differ here.
    EXPECT_EQ(expected.accumulated_flow(), actual.accumulated_flow());
    for (int i = 0; i < expected.node_count(); ++i) {
        ASSERT_EQ(expected.terminal_cap(i), actual.terminal_cap(i)) << "node " << i;
        const std::vector<Graph::OutArc> a = expected.out_arcs(i), b = actual.out_arcs(i);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t j = 0; j < a.size(); ++j) {
            ASSERT_EQ(a[j].target, b[j].target);
            ASSERT_EQ(a[j].res_cap, b[j].res_cap) << "node " << i << " arc " << j;
            ASSERT_EQ(a[j].reverse_res_cap, b[j].reverse_res_cap);
        }
    }
}

// The grid holds each neighbour link as one arc each way: the sum of the plain graph's arcs
// between the two pixels in that direction.
void expect_grid_holds(const Graph& plain, const GridGraph& grid) {
    ASSERT_EQ(plain.node_count(), grid.rows() * grid.cols());
    EXPECT_EQ(plain.accumulated_flow(), grid.accumulated_flow());
    for (int i = 0; i < plain.node_count(); ++i) {
        const int y = i / grid.cols(), x = i % grid.cols();
        ASSERT_EQ(plain.terminal_cap(i), grid.terminal_cap(y, x)) << "node " << i;
        // Each neighbour contributes two arcs, the pixel's own weight and the 0 of the neighbour's
        // edge, so the sum is exactly the weight.
        double to_direction[GridGraph::kDirections] = {};
        for (const Graph::OutArc& arc : plain.out_arcs(i)) {
            // Recovers the step from the node numbers: with 700 columns, from node 1405 (row 2,
            // column 5) to 704 (row 1, column 4) gives dy = -1, dx = -1.
            const int dy = arc.target / grid.cols() - y, dx = arc.target % grid.cols() - x;
            to_direction[GridGraph::direction_of(dy, dx)] += arc.res_cap;
        }
        for (int d = 0; d < GridGraph::kDirections; ++d) {
            const int ny = y + GridGraph::kDy[d], nx = x + GridGraph::kDx[d];
            // Directions that leave the image have no arc in the plain graph and are not compared.
            if (ny < 0 || ny >= grid.rows() || nx < 0 || nx >= grid.cols()) continue;
            ASSERT_EQ(grid.arc_residual(y, x, d), to_direction[d]) << "node " << i << " dir " << d;
        }
    }
}

TEST(ParallelGraphFilling, FreshAndReusedGraphsAndTheKeptGridHoldThePlainEnergyOnAnyThreadCount) {
    const double lambda = 0.001;
    const Energy energy = random_energy(3);
    const Energy other = random_energy(4);
    const int count = energy.image.rows * energy.image.cols;
    // Eight edges per pixel is an upper bound, as border pixels have fewer neighbours.
    Graph plain(count, 8 * count);
    build_plainly(plain, energy, lambda);
    for (int threads : {1, 2, 5}) {
        // The helpers name only the node, so the trace adds the thread count to their failures.
        SCOPED_TRACE(threads);
        set_thread_count(threads);
        Graph fresh(count, 8 * count);
        fresh.add_node(count);
        add_neighbour_links(fresh, energy.image);
        add_terminal_links(fresh, energy.image, energy.fg_seeds, energy.bg_seeds, energy.fg_model,
                           energy.bg_model, &energy.fg_prior, &energy.bg_prior, lambda);
        expect_same_graph(plain, fresh);

        Graph reused(count, 8 * count);
        reused.add_node(count);
        add_neighbour_links(reused, other.image);
        add_terminal_links(reused, other.image, other.fg_seeds, other.bg_seeds, other.fg_model,
                           other.bg_model, &other.fg_prior, &other.bg_prior, lambda);
        // The cut uses up capacities of the other energy, so the reset has real leftovers to clear
        // before the new ones are written.
        reused.max_flow();
        reused.reset_capacities();
        // Rewrites the weights of the existing arcs; add_neighbour_links would append a second
        // set.
        set_neighbour_caps(reused, energy.image);
        add_terminal_links(reused, energy.image, energy.fg_seeds, energy.bg_seeds, energy.fg_model,
                           energy.bg_model, &energy.fg_prior, &energy.bg_prior, lambda);
        expect_same_graph(plain, reused);

        // The labelling's grid, kept from a cut of the same size.
        LabellingGraph kept;
        kept.label(other.image, other.fg_seeds, other.bg_seeds, other.fg_model, other.bg_model,
                   &other.fg_prior, &other.bg_prior, lambda);
        // Stops short of label(), whose cut would change the residuals, and adds the terminals by
        // hand. The reference points into kept.
        GridGraph& grid = kept.neighbour_graph(energy.image);
        add_terminal_links(grid, energy.image, energy.fg_seeds, energy.bg_seeds, energy.fg_model,
                           energy.bg_model, &energy.fg_prior, &energy.bg_prior, lambda);
        expect_grid_holds(plain, grid);
    }
    // The thread count outlives the test, so the last value of 5 must not carry over to later
    // ones.
    set_thread_count(0);
}

}  // namespace
}  // namespace strokecut
