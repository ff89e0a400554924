#include "segmentation/graph_labelling.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "maxflow/checks.h"

namespace strokecut {

double neighbour_weight(const uchar* p, const uchar* q, int dy, int dx) {
    const int db = int{p[0]} - int{q[0]};
    const int dg = int{p[1]} - int{q[1]};
    const int dr = int{p[2]} - int{q[2]};
    const double colour_distance = std::sqrt(static_cast<double>(db * db + dg * dg + dr * dr));
    const double spatial_distance = std::sqrt(static_cast<double>(dy * dy + dx * dx));
    return std::exp(-colour_distance / 10.0) / spatial_distance;
}

TerminalCaps terminal_caps_from_costs(double fg_cost, double bg_cost) {
    if (std::isnan(fg_cost) || std::isnan(bg_cost)) return {};
    if (std::isinf(fg_cost) && std::isinf(bg_cost) &&
        std::signbit(fg_cost) == std::signbit(bg_cost)) {
        return {};
    }
    return {bg_cost, fg_cost};
}

void report_graph_memory_failure(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
}

std::int64_t neighbour_edge_count(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return 0;
    const std::int64_t r = rows;
    const std::int64_t c = cols;
    // Each unordered pair of 8-neighbours is linked from both ends.
    return 2 * (r * (c - 1) + (r - 1) * c + 2 * (r - 1) * (c - 1));
}

namespace {

// Calls link(node, neighbour, weight) for every ordered pair of 8-neighbours, in the order the
// arcs are added: pixels row-major, neighbours row-major around each pixel.
template <typename Link>
void for_each_neighbour_link(const cv::Mat& image, Link link) {
    const int rows = image.rows;
    const int cols = image.cols;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int node = y * cols + x;
            const uchar* colour = image.ptr<uchar>(y) + 3 * x;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    const int ny = y + dy;
                    const int nx = x + dx;
                    if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                    const uchar* other = image.ptr<uchar>(ny) + 3 * nx;
                    link(node, ny * cols + nx, neighbour_weight(colour, other, dy, dx));
                }
            }
        }
    }
}

// Pixel count of `image` as an int, or the memory failure path when the graph's int arc
// indices could not number its arcs.
int checked_pixel_count(const cv::Mat& image) {
    const std::int64_t pixel_count = std::int64_t{image.rows} * image.cols;
    if (pixel_count > INT_MAX / 8) fail_out_of_memory(report_graph_memory_failure);
    return static_cast<int>(pixel_count);
}

cv::Mat solve_into_mask(Graph& graph, int rows, int cols) {
    std::cout << "graph cuts" << std::endl;
    graph.max_flow();
    std::cout << "end" << std::endl;
    cv::Mat mask(rows, cols, CV_8UC1);
    uchar* out = mask.ptr<uchar>();
    const int count = rows * cols;
    for (int k = 0; k < count; ++k) out[k] = graph.node_side(k) == Graph::SINK ? 0 : 255;
    return mask;
}

}  // namespace

void add_neighbour_links(Graph& graph, const cv::Mat& image) {
    for_each_neighbour_link(image, [&graph](int node, int neighbour, double weight) {
        graph.add_edge(node, neighbour, weight, 0.0);
    });
}

void set_neighbour_caps(Graph& graph, const cv::Mat& image) {
    int edge = 0;
    for_each_neighbour_link(image, [&graph, &edge](int, int, double weight) {
        graph.set_edge_caps(edge++, weight, 0.0);
    });
}

void add_terminal_links(Graph& graph, const cv::Mat& image, const cv::Mat& fg_seeds,
                        const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                        const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda) {
    const int count = image.rows * image.cols;
    const uchar* pixels = image.ptr<uchar>();
    const uchar* fg_seed = fg_seeds.ptr<uchar>();
    const uchar* bg_seed = bg_seeds.ptr<uchar>();
    const double* fg_factor = fg_prior != nullptr ? fg_prior->ptr<double>() : nullptr;
    const double* bg_factor = bg_prior != nullptr ? bg_prior->ptr<double>() : nullptr;
    for (int k = 0; k < count; ++k) {
        const double colour[3] = {static_cast<double>(pixels[3 * k]),
                                  static_cast<double>(pixels[3 * k + 1]),
                                  static_cast<double>(pixels[3 * k + 2])};
        double fg_likelihood = fg_model.total_density(colour);
        double bg_likelihood = bg_model.total_density(colour);
        if (fg_factor != nullptr) fg_likelihood *= fg_factor[k];
        if (bg_factor != nullptr) bg_likelihood *= bg_factor[k];
        double fg_cost = -lambda * std::log(fg_likelihood);
        double bg_cost = -lambda * std::log(bg_likelihood);
        if (fg_seed[k] != 0) {
            fg_cost = 0.0;
            bg_cost = kHardSeedCapacity;
        }
        if (bg_seed[k] != 0) {
            fg_cost = kHardSeedCapacity;
            bg_cost = 0.0;
        }
        const TerminalCaps caps = terminal_caps_from_costs(fg_cost, bg_cost);
        graph.add_terminal_caps(k, caps.source_cap, caps.sink_cap);
    }
}

cv::Mat label_by_graph_cut(const cv::Mat& image, const cv::Mat& fg_seeds, const cv::Mat& bg_seeds,
                           const GMM& fg_model, const GMM& bg_model, const cv::Mat* fg_prior,
                           const cv::Mat* bg_prior, double lambda) {
    LabellingGraph graph;
    return graph.label(image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior, lambda);
}

cv::Mat LabellingGraph::label(const cv::Mat& image, const cv::Mat& fg_seeds,
                              const cv::Mat& bg_seeds, const GMM& fg_model, const GMM& bg_model,
                              const cv::Mat* fg_prior, const cv::Mat* bg_prior, double lambda) {
    const int count = checked_pixel_count(image);
    if (graph != nullptr && built_size == image.size()) {
        graph->reset_capacities();
        set_neighbour_caps(*graph, image);
    } else {
        graph.reset();  // the old arrays go before the new ones are taken
        const std::int64_t edges = neighbour_edge_count(image.rows, image.cols);
        graph = std::make_unique<Graph>(count, static_cast<int>(edges), report_graph_memory_failure);
        graph->add_node(count);
        add_neighbour_links(*graph, image);
        built_size = image.size();
    }
    add_terminal_links(*graph, image, fg_seeds, bg_seeds, fg_model, bg_model, fg_prior, bg_prior,
                       lambda);
    cv::Mat mask = solve_into_mask(*graph, image.rows, image.cols);
    // The residuals are set anew by the next cut: their memory is better free meanwhile (the
    // colour-model fits run between cuts).
    graph->release_residuals();
    return mask;
}

}  // namespace strokecut
