/*
 * Supplies the networks the graph tests run on and the values they are checked against. A
 * FlowProblem is replayed into a Graph by build_graph, while reference_flow gives the same data to
 * a separate solver and cut_capacity prices a labelling from the problem's own capacities, so
 * neither depends on what a solve leaves in the Graph. Both generators draw from the caller's
 * random engine in a fixed sequence: adding, dropping or reordering one draw changes the problems
 * a seeded test sees from there on.
 */
#include "flow_problems.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "reference_max_flow.h"

namespace strokecut::testing {

// The edge hint counts arc pairs, not single arcs: 800 edges need room for 1600 arcs.
BuildOptions exact_hints(const FlowProblem& problem) {
    BuildOptions options;
    options.node_hint = problem.node_count;
    options.edge_hint = static_cast<int>(problem.edges.size());
    return options;
}

// Both building modes add the same pairs but may order them differently. Edges 0 -> 2 then 0 -> 1
// keep that order in bulk mode, while the one-at-a-time mode adds 0 -> 1 first. Compare arc lists
// only between graphs built in the same mode.
std::unique_ptr<Graph> build_graph(const FlowProblem& problem, const BuildOptions& options) {
    auto graph = std::make_unique<Graph>(options.node_hint, options.edge_hint);
    std::vector<void*> interleaved;
    auto interleave = [&] {
        // The blocks stay allocated until building ends. Freed at once, each would leave room
        // behind an array again and let it grow in place.
        if (options.interleave_allocations) interleaved.push_back(std::malloc(24));
    };

    if (options.one_node_at_a_time) {
        // Edges grouped by the later of their two ends, keeping their order within a group.
        std::vector<std::vector<const ArcPairCall*>> edges_ready_at(problem.node_count);
        for (const ArcPairCall& edge : problem.edges) {
            // An edge 5 -> 2 goes to group 5 and is added right after node 5, when node 2 already
            // exists. The pointers stay valid because the problem's edges are not changed here.
            edges_ready_at[std::max(edge.from, edge.to)].push_back(&edge);
        }
        for (int node = 0; node < problem.node_count; ++node) {
            graph->add_node(1);
            interleave();
            for (const ArcPairCall* edge : edges_ready_at[node]) {
                graph->add_edge(edge->from, edge->to, edge->cap, edge->rev_cap);
                interleave();
            }
        }
    } else {
        // Needs at least one node, since add_node aborts on 0.
        graph->add_node(problem.node_count);
        for (const ArcPairCall& edge : problem.edges) {
            graph->add_edge(edge.from, edge.to, edge.cap, edge.rev_cap);
            interleave();
        }
    }
    for (const TerminalCall& terminal : problem.terminals) {
        graph->add_terminal_caps(terminal.node, terminal.source_cap, terminal.sink_cap);
    }
    for (void* block : interleaved) std::free(block);
    return graph;
}

double reference_flow(const FlowProblem& problem) {
    ReferenceMaxFlow reference(problem.node_count);
    for (const ArcPairCall& edge : problem.edges) {
        reference.add_link(edge.from, edge.to, edge.cap);
        reference.add_link(edge.to, edge.from, edge.rev_cap);
    }
    std::vector<double> source_caps(problem.node_count, 0.0);
    std::vector<double> sink_caps(problem.node_count, 0.0);
    for (const TerminalCall& terminal : problem.terminals) {
        // Summing lets flow pass straight through a node across calls: {5, 3} and {1, 4} become
        // source 6 and sink 7, which alone carry a flow of 6.
        source_caps[terminal.node] += terminal.source_cap;
        sink_caps[terminal.node] += terminal.sink_cap;
    }
    for (int node = 0; node < problem.node_count; ++node) {
        if (source_caps[node] > 0) reference.add_source_link(node, source_caps[node]);
        if (sink_caps[node] > 0) reference.add_sink_link(node, sink_caps[node]);
    }
    return reference.solve();
}

// When the sides come from a maximum flow, the result equals that flow. With source 5 at node 0,
// sink 5 at node 1 and an arc 0 -> 1 of 2, sides SOURCE and SINK give 2. Needs one side for each
// node.
double cut_capacity(const FlowProblem& problem, const std::vector<Graph::Side>& sides) {
    double capacity = 0;
    for (const ArcPairCall& edge : problem.edges) {
        if (sides[edge.from] == Graph::SOURCE && sides[edge.to] == Graph::SINK)
            capacity += edge.cap;
        // The reverse arc counts only when its own tail is on the source side, so a pair adds at
        // most one of its two capacities.
        if (sides[edge.from] == Graph::SINK && sides[edge.to] == Graph::SOURCE) {
            capacity += edge.rev_cap;
        }
    }
    for (const TerminalCall& terminal : problem.terminals) {
        // A node on the sink side cuts its link from the source; one on the source side cuts its
        // link to the sink.
        capacity += sides[terminal.node] == Graph::SINK ? terminal.source_cap : terminal.sink_cap;
    }
    return capacity;
}

// Call after max_flow; on an unsolved graph the sides describe no cut.
std::vector<Graph::Side> sides_of(const Graph& graph) {
    std::vector<Graph::Side> sides;
    for (int node = 0; node < graph.node_count(); ++node) sides.push_back(graph.node_side(node));
    return sides;
}

namespace {

bool chance(std::mt19937& rng, double probability) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < probability;
}

int uniform_int(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

}  // namespace

FlowProblem random_sparse_problem(std::mt19937& rng, bool integer_capacities) {
    auto capacity = [&](double zero_probability) {
        if (chance(rng, zero_probability)) return 0.0;
        if (integer_capacities) return static_cast<double>(uniform_int(rng, 1, 20));
        return std::uniform_real_distribution<double>(0.0, 10.0)(rng);
    };

    FlowProblem problem;
    // Two nodes are the minimum because the retry loop below looks for an end other than edge.from
    // and would never finish with a single node.
    problem.node_count = uniform_int(rng, 2, 30);
    const int edge_count = uniform_int(rng, 0, 3 * problem.node_count);
    for (int k = 0; k < edge_count; ++k) {
        ArcPairCall edge{};
        // The empty test comes first so that the index range below never becomes 0 to -1. Only the
        // ends of the copied pair survive; both capacities are drawn anew.
        if (!problem.edges.empty() && chance(rng, 0.15)) {
            // A parallel arc pair, in the same or the opposite direction.
            edge = problem.edges[uniform_int(rng, 0, static_cast<int>(problem.edges.size()) - 1)];
            if (chance(rng, 0.5)) std::swap(edge.from, edge.to);
        } else {
            edge.from = uniform_int(rng, 0, problem.node_count - 1);
            do {
                edge.to = uniform_int(rng, 0, problem.node_count - 1);
            } while (edge.to == edge.from);
        }
        edge.cap = capacity(0.15);
        edge.rev_cap = capacity(0.5);
        problem.edges.push_back(edge);
    }
    for (int node = 0; node < problem.node_count; ++node) {
        if (!chance(rng, 0.6)) continue;
        // About 0.6 * 0.25 = 15% of the nodes get two or three calls, which exercises accumulation
        // on one node.
        const int calls = chance(rng, 0.25) ? uniform_int(rng, 2, 3) : 1;
        for (int call = 0; call < calls; ++call) {
            // Braces evaluate left to right, so the source capacity is always drawn before the
            // sink capacity.
            problem.terminals.push_back({node, capacity(0.4), capacity(0.4)});
        }
    }
    return problem;
}

FlowProblem labelling_grid_problem(std::mt19937& rng, int width, int height) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Each pixel's outgoing weights sum to at most 4 + 4 / sqrt(2), about 6.8, so cutting a seed's
    // link always costs more than separating that pixel from its neighbours.
    constexpr double hard_seed_capacity = 1e15;
    constexpr double lambda = 0.001;

    // Photo-like colours: a shaded background and an elliptical object, with sensor noise.
    std::normal_distribution<double> noise(0.0, 6.0);
    const double centre_x = width * std::uniform_real_distribution<double>(0.35, 0.65)(rng);
    const double centre_y = height * std::uniform_real_distribution<double>(0.35, 0.65)(rng);
    const double radius_x = width * 0.3;
    const double radius_y = height * 0.3;
    std::vector<double> colours(static_cast<std::size_t>(width) * height * 3);
    std::vector<bool> inside(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int k = y * width + x;
            const double u = (x - centre_x) / radius_x;
            const double v = (y - centre_y) / radius_y;
            inside[k] = u * u + v * v < 1.0;
            const double shade = 60.0 + 80.0 * y / height;
            const double base[3] = {inside[k] ? 40.0 : shade, inside[k] ? 190.0 : shade + 10.0,
                                    inside[k] ? 220.0 : shade - 20.0};
            for (int c = 0; c < 3; ++c) {
                colours[3 * k + c] = std::clamp(std::round(base[c] + noise(rng)), 0.0, 255.0);
            }
        }
    }

    FlowProblem problem;
    problem.node_count = width * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    if (y + dy < 0 || y + dy >= height || x + dx < 0 || x + dx >= width) continue;
                    const int p = y * width + x;
                    const int q = (y + dy) * width + (x + dx);
                    double squared = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double d = colours[3 * p + c] - colours[3 * q + c];
                        squared += d * d;
                    }
                    const double weight =
                        std::exp(-std::sqrt(squared) / 10.0) / std::sqrt(double(dy * dy + dx * dx));
                    // Each ordered pair of neighbours gets its own one-way entry, so two
                    // neighbours are joined by two arc pairs. A 9 x 7 grid has 206 neighbouring
                    // couples and thus 412 edges. Equal colours weigh 1 side by side and about
                    // 0.707 diagonally.
                    problem.edges.push_back({p, q, weight, 0.0});
                }
            }
        }
    }

    // Terminal costs -lambda * ln(likelihood * prior); a prior of 0 makes a cost infinite.
    auto cost = [&](const double* colour, const double* mean) {
        double squared = 0;
        for (int c = 0; c < 3; ++c) squared += (colour[c] - mean[c]) * (colour[c] - mean[c]);
        // At the mean the density is 1e-6 and the cost 0.001 * 13.8 = 0.0138. The density stays
        // below 1, so costs are positive, and even the farthest colour gives a finite one.
        const double density = std::exp(-squared / (2 * 40.0 * 40.0)) * 1e-6;
        const double prior = chance(rng, 0.03) ? 0.0 : 1.0;
        return -lambda * std::log(density * prior);
    };
    const double fg_mean[3] = {40.0, 190.0, 220.0};
    const double bg_mean[3] = {100.0, 110.0, 80.0};
    std::vector<int> seed(problem.node_count, 0);  // 1 foreground, 2 background
    auto stroke = [&](int label, int x0, int y0, int x1, int y1) {
        // Stepping along the longer axis leaves no gaps. From (0, 0) to (8, 3) there are 8 steps,
        // and step 4 marks (4, 1). A single point has 0 steps, which the conditionals below keep
        // from dividing by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int s = 0; s <= steps; ++s) {
            const int x = steps == 0 ? x0 : x0 + (x1 - x0) * s / steps;
            const int y = steps == 0 ? y0 : y0 + (y1 - y0) * s / steps;
            seed[y * width + x] = label;
        }
    };
    // The ends lie between 0.2 and 0.8 of the width, so the stroke stays inside the grid.
    stroke(1, static_cast<int>(centre_x - radius_x / 2), static_cast<int>(centre_y),
           static_cast<int>(centre_x + radius_x / 2), static_cast<int>(centre_y));
    // Drawn after the foreground stroke, so a pixel on both becomes background.
    stroke(2, 0, 0, width - 1, uniform_int(rng, 0, height - 1));
    if (chance(rng, 0.5)) stroke(2, 0, height - 1, width - 1, height - 1);

    for (int k = 0; k < problem.node_count; ++k) {
        // Costs are drawn for seed pixels too and then replaced, so the engine advances equally
        // for each pixel. Separate statements fix the foreground draw first.
        double fg_cost = cost(&colours[3 * k], fg_mean);
        double bg_cost = cost(&colours[3 * k], bg_mean);
        if (seed[k] == 1) {
            fg_cost = 0;
            bg_cost = hard_seed_capacity;
        } else if (seed[k] == 2) {
            fg_cost = hard_seed_capacity;
            bg_cost = 0;
        }
        // Infinite links on both sides of one pixel would make the whole flow infinite.
        if (fg_cost == infinity && bg_cost == infinity) fg_cost = bg_cost = 0;
        // The background cost is the source capacity because it is paid when the node lands on the
        // sink side, which therefore means background.
        problem.terminals.push_back({k, bg_cost, fg_cost});
    }
    return problem;
}

}  // namespace strokecut::testing
