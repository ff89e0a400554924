// Graph-cut labelling: the energy both segmentation methods share, and its minimum cut.
//
// One node per pixel (row-major). Every ordered pair of 8-neighbours gets an arc pair carrying
// neighbour_weight one way and 0 back, so each link has that capacity both ways. Each pixel's
// terminal capacities are bg_cost towards the source and fg_cost towards the sink, where
// cost = -lambda * ln(colour density x prior). Seed pixels (any non-zero seed byte) are pinned
// with kHardSeedCapacity; a pixel set in both seed masks is a background seed. The source side
// of the cut is the foreground: the mask holds 255 there and 0 elsewhere.
//
// Costs that carry no preference give no terminal link: both infinite with the same sign (for
// instance a zero prior for both classes), or either one not a number.
//
// The cuts are solved on the grid solver (maxflow/grid_graph.h), which holds each neighbour link
// as one arc each way with the weight. The filling functions exist for the general Graph too
// (arc pairs as above), which the tests and benchmarks use as the reference network.
//
// A graph that cannot get memory writes "Not enough memory!" to stderr and ends the process
// with status 1 (common/checks.h). A cut reports cut_started and cut_solved to its observer and
// times graph building, max-flow and mask readout (progress.h).
//
// LabellingGraph keeps one grid across cuts of images of one size and frees its arrays between
// the cuts (the colour-model fits run meanwhile) but for the flows between neighbours (about 2
// bytes a pixel); the next cut of that size sets the capacities over that flow and continues
// from it, which gives the same masks as a grid built and solved afresh (up to a residual within
// rounding of 0, see grid_graph.h).
//
// Capacities are computed on the process's thread pool (common/thread_pool.h): neighbour links
// by bands of rows, terminal links by blocks of pixels that are then added in pixel order. Every
// capacity is a function of its pixels alone, so the graph is the same on any thread count.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "color_model/gmm.h"
#include "maxflow/graph.h"
#include "maxflow/grid_graph.h"
#include "segmentation/progress.h"

namespace strokecut {

// The cost a seed pixel would pay for the wrong label.
inline constexpr double kHardSeedCapacity = 1e15;

// exp(-sqrt(d2) / 10) for every squared colour distance d2 of two 8-bit colours (0 .. 3 * 255^2),
// computed once: a look-up gives the same bits as evaluating the expression.
const double* colour_similarity_table();

// Link capacity between the colours p and q (three bytes each) of 8-neighbours whose positions
// differ by (dy, dx): exp(-colour distance / 10) / spatial distance, the spatial distance being
// 1 or sqrt(2).
inline double neighbour_weight(const uchar* p, const uchar* q, int dy, int dx) {
    const int db = int{p[0]} - int{q[0]};
    const int dg = int{p[1]} - int{q[1]};
    const int dr = int{p[2]} - int{q[2]};
    const double similarity = colour_similarity_table()[db * db + dg * dg + dr * dr];
    return dy != 0 && dx != 0 ? similarity / std::sqrt(2.0) : similarity;
}

struct TerminalCaps {
    double source_cap = 0.0;
    double sink_cap = 0.0;
};

// Terminal capacities of a pixel from its costs: bg_cost towards the source, fg_cost towards
// the sink, or none (0, 0) when the costs express no preference (see above).
TerminalCaps terminal_caps_from_costs(double fg_cost, double bg_cost);

// Terminal capacities of one pixel from its colour likelihoods (priors applied) and whether it
// is a foreground or a background seed (both: background), as every cut gives them.
TerminalCaps pixel_terminal_caps(double fg_likelihood, double bg_likelihood, bool fg_seed,
                                 bool bg_seed, double lambda);

// Work on an image spread over the thread pool by bands of rows: rows_per_task rows of `cols`
// columns (about 16k pixels) per band, and band_count_of bands of `band_rows` rows cover `rows`.
int rows_per_task(int cols);
std::size_t band_count_of(int rows, int band_rows);

// Number of arc pairs add_neighbour_links adds for an image of this size.
std::int64_t neighbour_edge_count(int rows, int cols);

// Adds the neighbour arcs of `image` (CV_8UC3) to `graph`, whose nodes 0 .. rows*cols-1 exist.
void add_neighbour_links(Graph& graph, const cv::Mat& image);

// Gives the arcs add_neighbour_links added (as the graph's first edges, for an image of the same
// size) the capacities of `image`, in the same order.
void set_neighbour_caps(Graph& graph, const cv::Mat& image);

// Gives every neighbour arc of `grid` (of the image's size, its arcs all 0) the weight of its
// link in `image`.
void set_neighbour_caps(GridGraph& grid, const cv::Mat& image);

// Adds one terminal link per pixel. The priors (CV_64FC1) may be null, meaning a factor of 1.
void add_terminal_links(Graph& graph, const cv::Mat& image, const cv::Mat& fg_seeds,
                        const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda);
void add_terminal_links(GridGraph& grid, const cv::Mat& image, const cv::Mat& fg_seeds,
                        const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda);

// Builds the whole graph, solves it and returns the mask (255 on the source side).
cv::Mat label_by_graph_cut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                           const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                           const cv::Mat* bg_prior, double lambda,
                           SegmentationObserver& observer = SegmentationObserver::none());

class LabellingGraph {
  public:
    // With keeps_flow, a cut keeps its flow for the next cut of the same size, which continues
    // from it (grid_graph.h); otherwise it frees the whole grid.
    explicit LabellingGraph(bool keeps_flow = true) : keeps_flow_(keeps_flow) {}

    // label_by_graph_cut on the kept grid; a new size releases the old grid first.
    cv::Mat label(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                  const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                  const cv::Mat* bg_prior, double lambda,
                  SegmentationObserver& observer = SegmentationObserver::none());
    // The grid for `image` with its neighbour links set and no terminal links: the kept one
    // with new capacities when the size is the same, else one built anew (the old one freed
    // first). label() calls it; it is public so that a benchmark can time the steps.
    GridGraph& neighbour_graph(const cv::Mat& image);
    // Frees the grid; the next label builds anew.
    void release() {
        graph_.reset();
        holds_flow_ = false;
    }

  private:
    std::unique_ptr<GridGraph> graph_;
    cv::Size built_size_;
    bool keeps_flow_;
    bool holds_flow_ = false;  // graph_ keeps the last cut's flow
};

}  // namespace strokecut
