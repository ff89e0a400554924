// Max-flow benchmark on 8-connected grids built the way the pixel labelling builds them, from a
// generated photo-like image (shaded background, a crescent-shaped yellow object with its
// shadow, sensor noise) with foreground and background strokes, at 320 x 240, 640 x 480 and
// 1280 x 960. Terminal costs are -0.001 * ln(density) of a per-class Gaussian fitted to the
// stroke colours (a stand-in for the colour mixtures), seed pixels get links of 1e15.
//
// Timed separately, for the general graph (Graph) and the grid solver (GridGraph) side by side:
// construction (Graph: all add_node / add_edge / add_terminal_caps calls; GridGraph: the grid
// and its set_arc_cap / add_terminal_caps calls), new capacities on a solved graph (Graph:
// release_residuals, reset_capacities, set_edge_caps, add_terminal_caps; GridGraph:
// release_memory, reset_capacities and the same calls as construction: what a reused graph pays
// per cut), max_flow, and Boost.Graph's push_relabel_max_flow on the same network. Counters
// report nodes per second. After the runs a table compares the flows of the three solvers and
// the ratios of their median solve times; the program exits with status 1 if the flows differ
// by more than 1e-9 relative.
//
// Usage: bench_maxflow [benchmark flags]   (defaults to 5 repetitions, medians reported)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/push_relabel_max_flow.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "maxflow/graph.h"
#include "maxflow/grid_graph.h"

namespace {

using strokecut::Graph;
using strokecut::GridGraph;

// One labelling grid: edge weights in add_edge call order and per-node terminal costs.
struct LabellingGrid {
    int width = 0;
    int height = 0;
    std::vector<double> weights;
    std::vector<double> source_caps;  // background cost
    std::vector<double> sink_caps;    // foreground cost
};

struct Colour {
    double c[3];  // blue, green, red
};

std::vector<Colour> photo_like_image(int width, int height) {
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 4.0);
    const double scale = width / 640.0;
    const double cx = 330 * scale, cy = 250 * scale;
    const double outer = 170 * scale, inner = 150 * scale;
    const double inner_cx = cx + 20 * scale, inner_cy = cy - 70 * scale;
    std::vector<Colour> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double grain = 8 * std::sin(x / (9.0 * scale) + 3 * std::sin(y / (40.0 * scale)));
            const double shade = 150 + 40.0 * y / height + grain;
            Colour p{{shade * 0.75, shade * 0.85, shade}};
            const double d_outer = std::hypot(x - cx, y - cy);
            const double d_inner = std::hypot(x - inner_cx, y - inner_cy);
            const double d_shadow = std::hypot(x - cx - 12 * scale, y - cy - 14 * scale);
            if (d_shadow < outer &&
                std::hypot(x - inner_cx - 12 * scale, y - inner_cy - 14 * scale) > inner) {
                for (double& v : p.c) v *= 0.6;
            }
            if (d_outer < outer && d_inner > inner && y > cy - 40 * scale) {
                const double light = 0.8 + 0.2 * std::cos((d_outer - inner) / (20.0 * scale));
                p = {{40 * light, 200 * light, 235 * light}};
            }
            for (double& v : p.c) v = std::clamp(std::round(v + noise(rng)), 0.0, 255.0);
            image[static_cast<std::size_t>(y) * width + x] = p;
        }
    }
    return image;
}

LabellingGrid make_grid(int width, int height) {
    const std::vector<Colour> image = photo_like_image(width, height);
    const double scale = width / 640.0;
    // Strokes: one along the object, background strokes along two borders and over the shadow.
    std::vector<int> seed(image.size(), 0);  // 1 foreground, 2 background
    auto stroke = [&](int label, double x0, double y0, double x1, double y1) {
        const int steps = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * scale);
        for (int s = 0; s <= steps; ++s) {
            const int x = static_cast<int>((x0 + (x1 - x0) * s / steps) * scale);
            const int y = static_cast<int>((y0 + (y1 - y0) * s / steps) * scale);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    seed[static_cast<std::size_t>(y + dy) * width + (x + dx)] = label;
                }
            }
        }
    };
    stroke(1, 190, 300, 330, 405);
    stroke(1, 330, 405, 470, 310);
    stroke(2, 20, 20, 620, 20);
    stroke(2, 20, 20, 20, 460);
    stroke(2, 100, 450, 560, 450);
    stroke(2, 300, 200, 360, 120);

    // Per-class diagonal Gaussian of the stroke colours.
    double mean[3][3] = {}, var[3][3] = {}, count[3] = {};
    for (std::size_t k = 0; k < image.size(); ++k) {
        if (seed[k] == 0) continue;
        count[seed[k]] += 1;
        for (int c = 0; c < 3; ++c) mean[seed[k]][c] += image[k].c[c];
    }
    for (int label = 1; label <= 2; ++label) {
        for (int c = 0; c < 3; ++c) mean[label][c] /= count[label];
    }
    for (std::size_t k = 0; k < image.size(); ++k) {
        if (seed[k] == 0) continue;
        for (int c = 0; c < 3; ++c) {
            const double d = image[k].c[c] - mean[seed[k]][c];
            var[seed[k]][c] += d * d;
        }
    }
    for (int label = 1; label <= 2; ++label) {
        for (int c = 0; c < 3; ++c) var[label][c] = var[label][c] / count[label] + 1.0;
    }
    auto cost = [&](const Colour& colour, int label) {
        double density = 1;
        for (int c = 0; c < 3; ++c) {
            const double d = colour.c[c] - mean[label][c];
            density *= std::exp(-d * d / (2 * var[label][c])) / std::sqrt(2 * M_PI * var[label][c]);
        }
        return -0.001 * std::log(density);
    };

    LabellingGrid grid;
    grid.width = width;
    grid.height = height;
    grid.weights.reserve(image.size() * 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour& p = image[static_cast<std::size_t>(y) * width + x];
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dy == 0 && dx == 0) || y + dy < 0 || y + dy >= height || x + dx < 0 ||
                        x + dx >= width) {
                        continue;
                    }
                    const Colour& q = image[static_cast<std::size_t>(y + dy) * width + x + dx];
                    double squared = 0;
                    for (int c = 0; c < 3; ++c) squared += (p.c[c] - q.c[c]) * (p.c[c] - q.c[c]);
                    grid.weights.push_back(std::exp(-std::sqrt(squared) / 10) /
                                           std::sqrt(double(dy * dy + dx * dx)));
                }
            }
        }
    }
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < image.size(); ++k) {
        double fg_cost = cost(image[k], 1);
        double bg_cost = cost(image[k], 2);
        if (seed[k] == 1) {
            fg_cost = 0;
            bg_cost = 1e15;
        } else if (seed[k] == 2) {
            fg_cost = 1e15;
            bg_cost = 0;
        }
        if (fg_cost == infinity && bg_cost == infinity) fg_cost = bg_cost = 0;
        grid.source_caps.push_back(bg_cost);
        grid.sink_caps.push_back(fg_cost);
    }
    return grid;
}

const LabellingGrid& grid_of_size(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<LabellingGrid>> cache;
    auto& slot = cache[{width, height}];
    if (!slot) slot = std::make_unique<LabellingGrid>(make_grid(width, height));
    return *slot;
}

// Calls link(y, x, dy, dx, weight) for every arc pair of the grid, in add_edge order.
template <class Link>
void for_each_link(const LabellingGrid& grid, Link link) {
    std::size_t w = 0;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dy == 0 && dx == 0) || y + dy < 0 || y + dy >= grid.height || x + dx < 0 ||
                        x + dx >= grid.width) {
                        continue;
                    }
                    link(y, x, dy, dx, grid.weights[w++]);
                }
            }
        }
    }
}

std::unique_ptr<Graph> build_graph(const LabellingGrid& grid) {
    const int n = grid.width * grid.height;
    auto graph = std::make_unique<Graph>(n, 8 * n);
    graph->add_node(n);
    for_each_link(grid, [&](int y, int x, int dy, int dx, double weight) {
        graph->add_edge(y * grid.width + x, (y + dy) * grid.width + x + dx, weight, 0);
    });
    for (int k = 0; k < n; ++k) graph->add_terminal_caps(k, grid.source_caps[k], grid.sink_caps[k]);
    return graph;
}

// The same network on the grid solver: each arc pair's weight on the arc from its first pixel.
void fill_grid(GridGraph& grid, const LabellingGrid& source) {
    for_each_link(source, [&](int y, int x, int dy, int dx, double weight) {
        grid.set_arc_cap(y, x, GridGraph::direction_of(dy, dx), weight);
    });
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * source.width + x;
            grid.add_terminal_caps(y, x, source.source_caps[k], source.sink_caps[k]);
        }
    }
}

std::unique_ptr<GridGraph> build_grid(const LabellingGrid& source) {
    auto grid = std::make_unique<GridGraph>(source.height, source.width);
    fill_grid(*grid, source);
    return grid;
}

// Flows of the last runs, for the comparison table.
struct FlowRecord {
    double ours = std::numeric_limits<double>::quiet_NaN();
    double grid = std::numeric_limits<double>::quiet_NaN();
    double push_relabel = std::numeric_limits<double>::quiet_NaN();
};
std::map<std::pair<int, int>, FlowRecord>& flow_records() {
    static std::map<std::pair<int, int>, FlowRecord> records;
    return records;
}

void set_nodes_per_second(benchmark::State& state, const LabellingGrid& grid) {
    state.counters["nodes_per_second"] =
        benchmark::Counter(static_cast<double>(grid.width) * grid.height,
                           benchmark::Counter::kIsIterationInvariantRate);
}

// Construction by `build` (build_graph or build_grid), the freeing left out.
template <auto build>
void BM_Construction(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    for (auto _ : state) {
        auto graph = build(grid);
        benchmark::DoNotOptimize(graph.get());
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    set_nodes_per_second(state, grid);
}

// max_flow on a network made by `build`, its flow kept in the record's `flow_of` field.
template <auto build, double FlowRecord::*flow_of>
void BM_Solve(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    double flow = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = build(grid);
        state.ResumeTiming();
        flow = graph->max_flow();
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    flow_records()[{grid.width, grid.height}].*flow_of = flow;
    set_nodes_per_second(state, grid);
}

void BM_CapacityReset(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    auto graph = build_graph(grid);
    graph->max_flow();
    const int n = grid.width * grid.height;
    const int edges = graph->edge_count();
    for (auto _ : state) {
        graph->release_residuals();  // as the labelling does between cuts
        graph->reset_capacities();
        for (int e = 0; e < edges; ++e) graph->set_edge_caps(e, grid.weights[e], 0);
        for (int k = 0; k < n; ++k) {
            graph->add_terminal_caps(k, grid.source_caps[k], grid.sink_caps[k]);
        }
        benchmark::DoNotOptimize(graph.get());
    }
    set_nodes_per_second(state, grid);
}

void BM_GridCapacityReset(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    auto built = build_grid(grid);
    built->max_flow();
    for (auto _ : state) {
        built->release_memory();  // as the labelling does between cuts
        built->reset_capacities();
        fill_grid(*built, grid);
        benchmark::DoNotOptimize(built.get());
    }
    set_nodes_per_second(state, grid);
}

using BoostTraits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BoostGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<
        boost::edge_capacity_t, double,
        boost::property<boost::edge_residual_capacity_t, double,
                        boost::property<boost::edge_reverse_t, BoostTraits::edge_descriptor>>>>;

// The same network for push-relabel: every arc pair of the labelling graph, and the terminal
// capacity left after add_terminal_caps folded each node's common part into the flow. Infinite
// terminal links become 1e30, which no cut of these grids comes near.
void BM_BoostPushRelabel(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    const int n = grid.width * grid.height;
    const int source = n, sink = n + 1;
    BoostGraph network(n + 2);
    auto capacity = boost::get(boost::edge_capacity, network);
    auto reverse = boost::get(boost::edge_reverse, network);
    auto add_pair = [&](int from, int to, double cap, double rev_cap) {
        auto forward = boost::add_edge(from, to, network).first;
        auto backward = boost::add_edge(to, from, network).first;
        capacity[forward] = cap;
        capacity[backward] = rev_cap;
        reverse[forward] = backward;
        reverse[backward] = forward;
    };
    for_each_link(grid, [&](int y, int x, int dy, int dx, double weight) {
        add_pair(y * grid.width + x, (y + dy) * grid.width + x + dx, weight, 0);
    });
    double folded_flow = 0;
    for (int k = 0; k < n; ++k) {
        const double s = grid.source_caps[k], t = grid.sink_caps[k];
        folded_flow += std::min(s, t);
        const double term_cap = std::min(std::max(s - t, -1e30), 1e30);
        if (term_cap > 0) add_pair(source, k, term_cap, 0);
        if (term_cap < 0) add_pair(k, sink, -term_cap, 0);
    }

    double flow = 0;
    for (auto _ : state) {
        flow = folded_flow + boost::push_relabel_max_flow(network, source, sink);
    }
    flow_records()[{grid.width, grid.height}].push_relabel = flow;
    set_nodes_per_second(state, grid);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({320, 240})->Args({640, 480})->Args({1280, 960});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_GraphConstruction(benchmark::State& state) { BM_Construction<build_graph>(state); }
void BM_MaxFlow(benchmark::State& state) { BM_Solve<build_graph, &FlowRecord::ours>(state); }
void BM_GridConstruction(benchmark::State& state) { BM_Construction<build_grid>(state); }
void BM_GridMaxFlow(benchmark::State& state) { BM_Solve<build_grid, &FlowRecord::grid>(state); }

// The grid solver in strips of rows, one thread a strip (max_flow_in_strips); 1 is max_flow.
void BM_GridMaxFlowInStrips(benchmark::State& state) {
    const LabellingGrid& grid = grid_of_size(state.range(0), state.range(1));
    const int strips = static_cast<int>(state.range(2));
    for (auto _ : state) {
        state.PauseTiming();
        auto built = build_grid(grid);
        state.ResumeTiming();
        benchmark::DoNotOptimize(built->max_flow_in_strips(strips, strips));
        state.PauseTiming();
        built.reset();
        state.ResumeTiming();
    }
    set_nodes_per_second(state, grid);
}

void strip_sizes(benchmark::internal::Benchmark* b) {
    for (const int strips : {1, 2, 4, 8, 15}) {
        b->Args({640, 480, strips})->Args({1280, 960, strips});
    }
    b->ArgNames({"width", "height", "strips"});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_GraphConstruction)->Apply(sizes);
BENCHMARK(BM_CapacityReset)->Apply(sizes);
BENCHMARK(BM_MaxFlow)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_GridConstruction)->Apply(sizes);
BENCHMARK(BM_GridCapacityReset)->Apply(sizes);
BENCHMARK(BM_GridMaxFlow)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_BoostPushRelabel)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_GridMaxFlowInStrips)->Apply(strip_sizes)->Iterations(3);

// Console output as usual, plus the medians kept for the comparison table.
class MedianRecorder : public benchmark::ConsoleReporter {
  public:
    explicit MedianRecorder(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name == "median" || run.repetitions <= 1) {
                medians[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--benchmark_repetitions", 23) == 0) repetitions_given = true;
    }
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions_given) {
        args.push_back(repetitions);
        args.push_back(aggregates_only);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianRecorder recorder(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    bool all_match = true;
    auto agree = [](double a, double b) { return a == b || std::abs(a - b) <= 1e-9 * std::abs(a); };
    std::printf("\n%-10s %20s %20s %20s %9s %9s %9s %10s %9s\n", "size", "graph flow", "grid flow",
                "push-relabel flow", "graph ms", "grid ms", "p-r ms", "grid/graph", "p-r/graph");
    for (const auto& [size, record] : flow_records()) {
        const std::string args_key = std::to_string(size.first) + "/" + std::to_string(size.second);
        const auto ours = recorder.medians.find("BM_MaxFlow/" + args_key);
        const auto grid = recorder.medians.find("BM_GridMaxFlow/" + args_key);
        const auto theirs = recorder.medians.find("BM_BoostPushRelabel/" + args_key);
        if (ours == recorder.medians.end() || grid == recorder.medians.end() ||
            theirs == recorder.medians.end()) {
            continue;
        }
        const bool match =
            agree(record.ours, record.grid) && agree(record.ours, record.push_relabel);
        all_match = all_match && match;
        std::printf("%4dx%-5d %20.12g %20.12g %20.12g %9.2f %9.2f %9.2f %10.3f %9.2f %s\n",
                    size.first, size.second, record.ours, record.grid, record.push_relabel,
                    ours->second, grid->second, theirs->second, grid->second / ours->second,
                    theirs->second / ours->second, match ? "" : "FLOWS DIFFER");
    }
    return all_match ? 0 : 1;
}
