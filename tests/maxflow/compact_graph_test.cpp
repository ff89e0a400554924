// The compact index-linked graph against the pointer-linked graph it replaced: on the seeded
// networks of the other tests both must compute the same flow bit for bit, the same sides and
// the same residuals. A graph reused with new capacities must match one built afresh.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flow_problems.h"
#include "maxflow/graph.h"
#include "tests/maxflow/pointer_graph.h"

namespace strokecut {
namespace {

using testing::FlowProblem;
using testing::PointerGraph;

template <class AnyGraph>
void build_into(AnyGraph& graph, const FlowProblem& problem) {
    graph.add_node(problem.node_count);
    for (const auto& edge : problem.edges)
        graph.add_edge(edge.from, edge.to, edge.cap, edge.rev_cap);
    for (const auto& terminal : problem.terminals) {
        graph.add_terminal_caps(terminal.node, terminal.source_cap, terminal.sink_cap);
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Flow, sides, terminal residuals and every arc's residual identical.
void expect_same_state(Graph& compact, PointerGraph& pointer, const std::string& context) {
    const double compact_flow = compact.max_flow();
    const double pointer_flow = pointer.max_flow();
    ASSERT_TRUE(same_bits(compact_flow, pointer_flow))
        << context << ": " << compact_flow << " vs " << pointer_flow;
    for (int i = 0; i < compact.node_count(); ++i) {
        ASSERT_EQ(static_cast<int>(compact.node_side(i)), static_cast<int>(pointer.node_side(i)))
            << context << " node " << i;
        ASSERT_TRUE(same_bits(compact.terminal_cap(i), pointer.terminal_cap(i)))
            << context << " node " << i;
        const auto got = compact.out_arcs(i);
        const auto want = pointer.out_arcs(i);
        ASSERT_EQ(got.size(), want.size()) << context << " node " << i;
        for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].target, want[k].target) << context << " node " << i;
            ASSERT_TRUE(same_bits(got[k].res_cap, want[k].res_cap)) << context << " node " << i;
            ASSERT_TRUE(same_bits(got[k].reverse_res_cap, want[k].reverse_res_cap))
                << context << " node " << i;
        }
    }
}

// The three seeded families of the solver tests.
std::vector<FlowProblem> seeded_problems() {
    std::vector<FlowProblem> problems;
    std::mt19937 rng(11);
    for (int round = 0; round < 600; ++round) {
        problems.push_back(testing::random_sparse_problem(rng, round % 2 == 0));
    }
    for (int round = 0; round < 150; ++round) {
        const int width = std::uniform_int_distribution<int>(3, 40)(rng);
        const int height = std::uniform_int_distribution<int>(3, 30)(rng);
        problems.push_back(testing::labelling_grid_problem(rng, width, height));
    }
    return problems;
}

TEST(CompactGraph, SameFlowSidesAndResidualsAsThePointerGraph) {
    const std::vector<FlowProblem> problems = seeded_problems();
    for (std::size_t round = 0; round < problems.size(); ++round) {
        // Small hints make both graphs grow their arrays while building.
        Graph compact(1, 1);
        PointerGraph pointer(1, 1);
        build_into(compact, problems[round]);
        build_into(pointer, problems[round]);
        expect_same_state(compact, pointer, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

// Grids of the labelling's larger pyramid levels: long augmenting paths, deep trees and long
// orphan chains, which the small seeded grids rarely reach.
TEST(CompactGraph, LargeGridsMatchThePointerGraph) {
    struct GridSize {
        int width;
        int height;
    };
    const GridSize sizes[] = {{160, 120}, {97, 211}, {320, 24}};
    std::mt19937 rng(13);
    for (const GridSize& size : sizes) {
        const FlowProblem problem = testing::labelling_grid_problem(rng, size.width, size.height);
        Graph compact(problem.node_count, static_cast<int>(problem.edges.size()));
        PointerGraph pointer(problem.node_count, static_cast<int>(problem.edges.size()));
        build_into(compact, problem);
        build_into(pointer, problem);
        expect_same_state(compact, pointer,
                          std::to_string(size.width) + "x" + std::to_string(size.height));
        if (HasFatalFailure()) return;
    }
}

// The same topology with the capacities of another problem: reset, set every edge, add the
// terminals, solve; the result must be the fresh graph's.
TEST(CompactGraph, ReusedGraphMatchesAFreshlyBuiltOne) {
    std::mt19937 rng(12);
    for (int round = 0; round < 60; ++round) {
        const int width = std::uniform_int_distribution<int>(3, 30)(rng);
        const int height = std::uniform_int_distribution<int>(3, 20)(rng);
        Graph reused(0, 0);
        build_into(reused, testing::labelling_grid_problem(rng, width, height));
        reused.max_flow();
        for (int again = 0; again < 3; ++again) {
            const FlowProblem next = testing::labelling_grid_problem(rng, width, height);
            if (again != 1) reused.release_residuals();  // the labelling's way, and without
            reused.reset_capacities();
            ASSERT_EQ(reused.edge_count(), static_cast<int>(next.edges.size()));
            for (std::size_t e = 0; e < next.edges.size(); ++e) {
                reused.set_edge_caps(static_cast<int>(e), next.edges[e].cap, next.edges[e].rev_cap);
            }
            for (const auto& terminal : next.terminals) {
                reused.add_terminal_caps(terminal.node, terminal.source_cap, terminal.sink_cap);
            }
            PointerGraph fresh(0, 0);
            build_into(fresh, next);
            expect_same_state(reused, fresh,
                              "round " + std::to_string(round) + "." + std::to_string(again));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(CompactGraph, ResetClearsFlowAndTerminalsButKeepsTheArcs) {
    Graph graph(3, 2);
    graph.add_node(3);
    graph.add_edge(0, 1, 2.0, 0.0);
    graph.add_edge(1, 2, 3.0, 1.0);
    graph.add_terminal_caps(0, 5.0, 1.0);
    graph.add_terminal_caps(2, 0.0, 4.0);
    EXPECT_EQ(graph.max_flow(), 3.0);  // 1 counted at once, 2 through the first edge
    graph.reset_capacities();
    EXPECT_EQ(graph.accumulated_flow(), 0.0);
    EXPECT_EQ(graph.edge_count(), 2);
    EXPECT_EQ(graph.arc_count(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(graph.terminal_cap(i), 0.0);
        EXPECT_EQ(graph.node_side(i), Graph::SOURCE);
    }
    graph.set_edge_caps(0, 7.0, 0.5);
    const auto arcs = graph.out_arcs(0);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs[0].res_cap, 7.0);
    EXPECT_EQ(arcs[0].reverse_res_cap, 0.5);

    // Released residuals come back as 0; the sides stay readable meanwhile.
    graph.add_terminal_caps(0, 1.0, 0.0);
    graph.add_terminal_caps(2, 0.0, 1.0);
    EXPECT_EQ(graph.max_flow(), 1.0);  // edge 1 kept the residual 1 of the first solve
    const Graph::Side side = graph.node_side(1);
    graph.release_residuals();
    EXPECT_EQ(graph.node_side(1), side);
    graph.reset_capacities();
    for (int i = 0; i < 3; ++i) {
        for (const Graph::OutArc& arc : graph.out_arcs(i)) {
            EXPECT_EQ(arc.res_cap, 0.0);
            EXPECT_EQ(arc.reverse_res_cap, 0.0);
        }
    }
}

}  // namespace
}  // namespace strokecut
