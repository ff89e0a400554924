// Flow problems for the graph tests: a plain description of a network (nodes, arc pairs,
// terminal calls in order), how to build it into a Graph, solve it with the reference solver,
// and measure a cut; plus seeded generators of random sparse networks and of 8-connected grids
// built the way the pixel labelling builds them.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "maxflow/graph.h"

namespace strokecut::testing {

struct ArcPairCall {
    int from;
    int to;
    double cap;
    double rev_cap;
};

struct TerminalCall {
    int node;
    double source_cap;
    double sink_cap;
};

struct FlowProblem {
    int node_count = 0;
    std::vector<ArcPairCall> edges;
    std::vector<TerminalCall> terminals;  // applied after the edges, in order
};

struct BuildOptions {
    int node_hint = 0;
    int edge_hint = 0;
    // Nodes one at a time, each edge as soon as both its ends exist.
    bool one_node_at_a_time = false;
    // Allocate a small block after every building call so that growing arrays must move.
    bool interleave_allocations = false;
};

// Hints that fit the problem exactly.
BuildOptions exact_hints(const FlowProblem& problem);

std::unique_ptr<Graph> build_graph(const FlowProblem& problem, const BuildOptions& options);

// Maximum flow by the reference solver, with each node's terminal calls summed into one source
// and one sink link. Needs non-negative terminal capacities.
double reference_flow(const FlowProblem& problem);

// Capacity, over the original capacities, of the cut that puts the SINK nodes on the sink side.
double cut_capacity(const FlowProblem& problem, const std::vector<Graph::Side>& sides);

std::vector<Graph::Side> sides_of(const Graph& graph);

// Sparse network with parallel arcs, zero capacities, nodes with both terminal links and repeated
// terminal calls on one node. Integer capacities make every sum exact.
FlowProblem random_sparse_problem(std::mt19937& rng, bool integer_capacities);

// 8-connected grid of a generated photo-like image: neighbour weights exp(-colour distance / 10)
// divided by the spatial distance, terminal costs around 0.01, seed strokes of 1e15, and some
// terminal links of +infinity (a class prior of 0).
FlowProblem labelling_grid_problem(std::mt19937& rng, int width, int height);

}  // namespace strokecut::testing
