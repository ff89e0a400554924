// The solver against an independent reference on thousands of seeded networks, and on shapes
// that stress the orphan store and infinite capacities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "flow_problems.h"
#include "maxflow/graph.h"

namespace strokecut {
namespace {

using testing::FlowProblem;

void expect_close(double actual, double expected, double relative, const std::string& context) {
    if (std::isinf(expected) || expected == 0) {
        EXPECT_EQ(actual, expected) << context;
    } else {
        EXPECT_NEAR(actual, expected, relative * std::abs(expected)) << context;
    }
}

// Flow equal to the reference, the reported sides a minimum cut, and a second solve a no-op.
void check_against_reference(const FlowProblem& problem, double relative,
                             const std::string& context) {
    auto graph = testing::build_graph(problem, testing::exact_hints(problem));
    const double flow = graph->max_flow();
    expect_close(flow, testing::reference_flow(problem), relative, context + " flow");
    const auto sides = testing::sides_of(*graph);
    expect_close(testing::cut_capacity(problem, sides), flow, relative, context + " cut");
    EXPECT_EQ(graph->max_flow(), flow) << context << " second solve";
    EXPECT_EQ(testing::sides_of(*graph), sides) << context << " second solve";
}

TEST(MaxFlowCrossCheck, RandomSparseIntegerNetworks) {
    std::mt19937 rng(1);
    for (int round = 0; round < 3000; ++round) {
        check_against_reference(testing::random_sparse_problem(rng, true), 0.0,
                                "integer round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(MaxFlowCrossCheck, RandomSparseRealNetworks) {
    std::mt19937 rng(2);
    for (int round = 0; round < 3000; ++round) {
        check_against_reference(testing::random_sparse_problem(rng, false), 1e-9,
                                "real round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(MaxFlowCrossCheck, LabellingGrids) {
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        const int width = std::uniform_int_distribution<int>(3, 24)(rng);
        const int height = std::uniform_int_distribution<int>(3, 18)(rng);
        check_against_reference(testing::labelling_grid_problem(rng, width, height), 1e-9,
                                "grid round " + std::to_string(round) + " " +
                                    std::to_string(width) + "x" + std::to_string(height));
        if (HasFailure()) return;
    }
}

// One saturated link cuts off a node with 200 children: they are all orphans at the same time,
// more than one block of the orphan store holds.
TEST(MaxFlowOrphans, MoreOrphansAtOnceThanOneBlockHolds) {
    constexpr int leaves = 200;
    FlowProblem problem;
    const int root = 0, hub = 1, first_leaf = 2;
    const int m1 = first_leaf + leaves, m2 = m1 + 1, m3 = m2 + 1, sink_root = m3 + 1;
    problem.node_count = sink_root + 1;
    problem.edges.push_back({root, hub, 1, 0});
    for (int leaf = first_leaf; leaf < first_leaf + leaves; ++leaf) {
        problem.edges.push_back({hub, leaf, 10, 0});
    }
    problem.edges.push_back({first_leaf, m1, 10, 0});
    problem.edges.push_back({m1, m2, 10, 0});
    problem.edges.push_back({m2, m3, 10, 0});
    problem.edges.push_back({m3, sink_root, 10, 0});
    problem.terminals.push_back({root, 1000, 0});
    problem.terminals.push_back({sink_root, 0, 1000});
    check_against_reference(problem, 0.0, "star");

    auto graph = testing::build_graph(problem, testing::exact_hints(problem));
    EXPECT_EQ(graph->max_flow(), 1.0);
    // The freed nodes along the path are taken by the sink tree; the other leaves stay unreached.
    EXPECT_EQ(graph->node_side(root), Graph::SOURCE);
    for (int node : {hub, first_leaf, m1, m2, m3, sink_root}) {
        EXPECT_EQ(graph->node_side(node), Graph::SINK) << "node " << node;
    }
    for (int leaf = first_leaf + 1; leaf < first_leaf + leaves; ++leaf) {
        EXPECT_EQ(graph->node_side(leaf), Graph::SOURCE) << "leaf " << leaf;
    }
}

// A path whose every link is infinite carries an infinite flow; the solver still saturates it
// and stops.
TEST(MaxFlowInfinity, InfinitePathGivesInfiniteFlowAndTerminates) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    Graph graph(3, 2);
    graph.add_node(3);
    graph.add_terminal_caps(0, infinity, 0);
    graph.add_terminal_caps(2, 0, infinity);
    graph.add_edge(0, 1, infinity, 0);
    graph.add_edge(1, 2, infinity, 0);
    EXPECT_EQ(graph.max_flow(), infinity);
    EXPECT_EQ(graph.max_flow(), infinity);

    // Infinite terminal links behind a finite arc carry only what the arc allows.
    Graph bounded(2, 1);
    bounded.add_node(2);
    bounded.add_terminal_caps(0, infinity, 0);
    bounded.add_terminal_caps(1, 0, infinity);
    bounded.add_edge(0, 1, 2.5, 0);
    EXPECT_EQ(bounded.max_flow(), 2.5);
    EXPECT_EQ(bounded.node_side(0), Graph::SOURCE);
    EXPECT_EQ(bounded.node_side(1), Graph::SINK);
}

}  // namespace
}  // namespace strokecut
