// Building a graph: node and arc storage, growth and rebasing, terminal arithmetic, checked
// preconditions and the memory failure path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "flow_problems.h"
#include "maxflow/graph.h"

namespace strokecut {
namespace {

using testing::BuildOptions;
using testing::FlowProblem;

// Hints below 16, negative ones included, are raised to 16, and each edge takes two arcs, hence
// 32.
TEST(GraphStorage, SmallHintsReserveSixteenNodesAndThirtyTwoArcs) {
    for (int hint : {-5, 0, 1, 15, 16}) {
        Graph graph(hint, hint);
        EXPECT_EQ(graph.node_capacity(), 16u) << "hint " << hint;
        EXPECT_EQ(graph.arc_capacity(), 32u) << "hint " << hint;
        EXPECT_EQ(graph.node_count(), 0);
        EXPECT_EQ(graph.accumulated_flow(), 0.0);
    }
    // Above the minimum the hints are used as given: 800 edges reserve 1600 arcs.
    Graph large(100, 800);
    EXPECT_EQ(large.node_capacity(), 100u);
    EXPECT_EQ(large.arc_capacity(), 1600u);
}

TEST(GraphStorage, NodeArrayGrowsByHalfOnlyWhenFull) {
    Graph graph(0, 0);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(graph.add_node(1), k);
        EXPECT_EQ(graph.node_capacity(), 16u) << "after " << k + 1 << " nodes";
    }
    // The 17th node finds the array full and triggers the step from 16 to 16 + 8 = 24. The
    // returned value is the index of the first node added.
    EXPECT_EQ(graph.add_node(1), 16);
    EXPECT_EQ(graph.node_capacity(), 24u);
    EXPECT_EQ(graph.node_count(), 17);

    // A block larger than the half-size step grows the array to exactly what is needed.
    EXPECT_EQ(graph.add_node(100), 17);
    // 17 + 100 = 117 nodes are needed, while half as much again would give only 24 + 12 = 36.
    EXPECT_EQ(graph.node_capacity(), 117u);
}

// Arcs are stored in pairs, so an odd capacity would leave half a pair. Growing 162 by half gives
// 243, which is rounded up to 244; the earlier steps are even already.
TEST(GraphStorage, ArcArrayGrowsThroughEvenCapacities) {
    Graph graph(2, 0);
    graph.add_node(2);
    std::vector<std::size_t> capacities{graph.arc_capacity()};
    // 122 edges make exactly 244 arcs, filling the last capacity without starting another growth.
    for (int k = 0; k < 122; ++k) {
        graph.add_edge(0, 1, 1, 0);
        if (graph.arc_capacity() != capacities.back()) capacities.push_back(graph.arc_capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::size_t>{32, 48, 72, 108, 162, 244}));
    EXPECT_EQ(graph.arc_count(), 244u);
}

TEST(GraphStorage, ArcsListNewestFirstAndPairWithTheirReverse) {
    Graph graph(3, 3);
    graph.add_node(3);
    graph.add_edge(0, 1, 4, 0);
    graph.add_edge(2, 0, 1, 2);
    graph.add_edge(0, 1, 0, 0);  // accepted: a pair without capacity, never merged
    // Only two edges start at node 0, but 2 -> 0 also gives it a reverse arc, so three are listed.
    // The first edge added comes last.
    const auto arcs = graph.out_arcs(0);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_EQ(arcs[0].target, 1);
    EXPECT_EQ(arcs[0].res_cap, 0.0);
    EXPECT_EQ(arcs[1].target, 2);  // reverse of 2 -> 0
    EXPECT_EQ(arcs[1].res_cap, 2.0);
    // Seen from node 0 the roles swap: the arc's own capacity is the rev_cap of 2 -> 0, and its
    // reverse holds that edge's cap.
    EXPECT_EQ(arcs[1].reverse_res_cap, 1.0);
    EXPECT_EQ(arcs[2].target, 1);
    EXPECT_EQ(arcs[2].res_cap, 4.0);
    for (const auto& arc : arcs) EXPECT_EQ(arc.reverse_target, 0);
}

// A positive term_cap is what remains of the source link, a negative one what remains of the sink
// link.
struct TerminalCase {
    std::vector<std::pair<double, double>> calls;
    double flow;
    double term_cap;
    Graph::Side side;
};

// In the first case {5, 3} gives flow 3 and leaves 2 of source. Then {1, 4} makes the source 2 + 1
// = 3 against a sink of 4, so flow rises by 3 to 6 and -1 remains. A negative input follows the
// same arithmetic: {-2, 0} has a minimum and a difference of -2.
TEST(GraphTerminals, CommonPartIsCountedAsFlowAndTheDifferenceStays) {
    const std::vector<TerminalCase> cases = {
        {{{5, 3}, {1, 4}}, 6, -1, Graph::SINK}, {{{2, 2}}, 2, 0, Graph::SOURCE},
        {{{-2, 0}}, -2, -2, Graph::SINK},       {{{0, 0}}, 0, 0, Graph::SOURCE},
        {{{3, 1}, {0, 5}}, 3, -3, Graph::SINK},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        Graph graph(1, 0);
        graph.add_node(1);
        for (auto [source_cap, sink_cap] : cases[c].calls) {
            graph.add_terminal_caps(0, source_cap, sink_cap);
        }
        EXPECT_EQ(graph.accumulated_flow(), cases[c].flow) << "case " << c;
        EXPECT_EQ(graph.terminal_cap(0), cases[c].term_cap) << "case " << c;
        // A lone node has no arcs to push through, so solving must leave the flow already counted
        // by the terminal calls unchanged.
        EXPECT_EQ(graph.max_flow(), cases[c].flow) << "case " << c;
        EXPECT_EQ(graph.node_side(0), cases[c].side) << "case " << c;
    }
}

// Capacities belong to the arc 0 -> 1 and its reverse; flow and sides are the expected result.
struct TwoNodeCase {
    double source0, sink0, source1, sink1;
    double cap, rev_cap;
    double flow;
    Graph::Side side0, side1;
};

// In the first case min(5, 4, 3) = 3 is pushed. Node 0 keeps 2 of its source link and the arc
// keeps 1, so node 1 is still reachable and both nodes answer SOURCE. The second case mirrors this
// from the sink end.
TEST(GraphSolve, TwoNodeNetworks) {
    const std::vector<TwoNodeCase> cases = {
        // Node 1's sink link saturates; node 1 is freed and taken by the source tree.
        {5, 0, 0, 3, 4, 0, 3, Graph::SOURCE, Graph::SOURCE},
        // Node 0's source link saturates; node 0 is freed and taken by the sink tree.
        {3, 0, 0, 5, 4, 0, 3, Graph::SINK, Graph::SINK},
        // The arc is the bottleneck: both roots keep their terminal links.
        {5, 0, 0, 5, 2, 0, 2, Graph::SOURCE, Graph::SINK},
        // Capacity only against the direction of the terminals.
        {5, 0, 0, 5, 0, 7, 0, Graph::SOURCE, Graph::SINK},
        // No terminal links at all.
        {0, 0, 0, 0, 4, 4, 0, Graph::SOURCE, Graph::SOURCE},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const TwoNodeCase& t = cases[c];
        Graph graph(2, 1);
        graph.add_node(2);
        // Terminals go in before the edge here, the opposite of build_graph, so both orders are
        // exercised.
        graph.add_terminal_caps(0, t.source0, t.sink0);
        graph.add_terminal_caps(1, t.source1, t.sink1);
        graph.add_edge(0, 1, t.cap, t.rev_cap);
        EXPECT_EQ(graph.max_flow(), t.flow) << "case " << c;
        EXPECT_EQ(graph.node_side(0), t.side0) << "case " << c;
        EXPECT_EQ(graph.node_side(1), t.side1) << "case " << c;
        // Solving again pushes nothing more and reports the same cut.
        EXPECT_EQ(graph.max_flow(), t.flow) << "case " << c;
        EXPECT_EQ(graph.node_side(0), t.side0) << "case " << c;
        EXPECT_EQ(graph.node_side(1), t.side1) << "case " << c;
    }
}

TEST(GraphSolve, NodesNoTreeReachesAnswerSource) {
    Graph graph(4, 2);
    graph.add_node(4);
    EXPECT_EQ(graph.node_side(3), Graph::SOURCE);  // before any solve
    graph.add_terminal_caps(0, 5, 0);
    graph.add_terminal_caps(1, 0, 5);
    graph.add_edge(0, 1, 2, 0);
    graph.add_terminal_caps(2, 4, 4);  // equal links cancel: no terminal link left
    // 4 units were counted when node 2's equal links cancelled, and 2 more pass through the arc 0
    // -> 1.
    EXPECT_EQ(graph.max_flow(), 6.0);
    EXPECT_EQ(graph.node_side(0), Graph::SOURCE);
    EXPECT_EQ(graph.node_side(1), Graph::SINK);
    EXPECT_EQ(graph.node_side(2), Graph::SOURCE);
    EXPECT_EQ(graph.node_side(3), Graph::SOURCE);
}

// Graphs grown from the smallest storage, with other blocks allocated between the building
// calls so that the arrays cannot grow in place, describe the same network as graphs built with
// exact hints and give the same flow and cut.
TEST(GraphStorage, GrowthThatMovesTheArraysKeepsTheGraph) {
    // The fixed seed makes a failing round number enough to find its problem again.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        // Every third round is a 63-node grid with 824 arcs, which outgrows the smallest storage
        // several times. The others are sparse, with whole capacities in even rounds.
        const FlowProblem problem = round % 3 == 0
                                        ? testing::labelling_grid_problem(rng, 9, 7)
                                        : testing::random_sparse_problem(rng, round % 2 == 0);
        BuildOptions exact = testing::exact_hints(problem);
        // Both graphs use the same building mode, so their edges arrive in the same order and the
        // arc lists can be compared entry by entry.
        exact.one_node_at_a_time = true;
        // The hints stay 0, which gives the smallest storage.
        BuildOptions grown;
        grown.one_node_at_a_time = true;
        grown.interleave_allocations = true;
        auto expected = testing::build_graph(problem, exact);
        auto actual = testing::build_graph(problem, grown);

        ASSERT_EQ(actual->node_count(), expected->node_count());
        ASSERT_EQ(actual->arc_count(), expected->arc_count());
        // This comparison comes before max_flow because solving changes the residual capacities.
        for (int node = 0; node < problem.node_count; ++node) {
            const auto want = expected->out_arcs(node);
            const auto got = actual->out_arcs(node);
            ASSERT_EQ(got.size(), want.size()) << "round " << round << " node " << node;
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(got[k].target, want[k].target);
                EXPECT_EQ(got[k].res_cap, want[k].res_cap);
                // A link left pointing into an array's old place would show up here, as each
                // reverse arc must lead back to the node it was listed from.
                EXPECT_EQ(got[k].reverse_target, node);
                EXPECT_EQ(got[k].reverse_res_cap, want[k].reverse_res_cap);
            }
            EXPECT_EQ(actual->terminal_cap(node), expected->terminal_cap(node));
        }
        // Compared exactly, not within a tolerance: identical networks built in the same order
        // should go through the same additions. The sides are read only after both graphs are
        // solved.
        EXPECT_EQ(actual->max_flow(), expected->max_flow()) << "round " << round;
        EXPECT_EQ(testing::sides_of(*actual), testing::sides_of(*expected)) << "round " << round;
    }
}

// The graph has two nodes, so 0 and 1 are the valid indices and 2 is the first invalid one.
class GraphPreconditions : public ::testing::Test {
  protected:
    void SetUp() override {
        // This style runs the test program anew for each death check, so the fixture is built
        // again in the child process. It must be set before the first such check.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        graph.add_node(2);
    }
    Graph graph{2, 2};
};

// Each statement runs in a child process and leaves the parent's graph untouched, so the order of
// these lines does not matter. The text is a pattern searched for in the child's error output.
TEST_F(GraphPreconditions, ViolationsAbortQuotingTheExpression) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DEATH(graph.add_node(0), "num > 0");
    EXPECT_DEATH(graph.add_node(-3), "num > 0");
    EXPECT_DEATH(graph.add_edge(-1, 1, 1, 1), "_i >= 0 && _i < node_num");
    EXPECT_DEATH(graph.add_edge(2, 1, 1, 1), "_i >= 0 && _i < node_num");
    EXPECT_DEATH(graph.add_edge(0, 2, 1, 1), "_j >= 0 && _j < node_num");
    EXPECT_DEATH(graph.add_edge(0, -1, 1, 1), "_j >= 0 && _j < node_num");
    EXPECT_DEATH(graph.add_edge(1, 1, 1, 1), "_i != _j");
    EXPECT_DEATH(graph.add_edge(0, 1, -1, 1), "cap >= 0");
    // A NaN compares false with everything, so a check phrased as cap >= 0 rejects it, while one
    // phrased as an abort on cap < 0 would let it through.
    EXPECT_DEATH(graph.add_edge(0, 1, nan, 1), "cap >= 0");
    EXPECT_DEATH(graph.add_edge(0, 1, 1, -0.5), "rev_cap >= 0");
    EXPECT_DEATH(graph.add_edge(0, 1, 1, nan), "rev_cap >= 0");
    EXPECT_DEATH(graph.add_terminal_caps(2, 1, 1), "i >= 0 && i < node_num");
    EXPECT_DEATH(graph.add_terminal_caps(-1, 1, 1), "i >= 0 && i < node_num");
    EXPECT_DEATH(graph.node_side(2), "i >= 0 && i < node_num");
}

// Each call repairs the violation reported by the one before: 5, 5 fails on the first index, 0, 5
// on the second, and 1, 1 on the equal ends.
TEST_F(GraphPreconditions, ChecksRunInOrder) {
    // Several violations at once report the first check.
    EXPECT_DEATH(graph.add_edge(5, 5, -1, -1), "_i >= 0 && _i < node_num");
    EXPECT_DEATH(graph.add_edge(0, 5, -1, -1), "_j >= 0 && _j < node_num");
    EXPECT_DEATH(graph.add_edge(1, 1, -1, -1), "_i != _j");
    EXPECT_DEATH(graph.add_edge(0, 1, -1, -1), "cap >= 0");
}

// Limits this process's address space to a little above what it uses now, so that a huge
// request fails whatever the machine's memory.
void limit_address_space() {
    // The first field of statm is the total program size in pages.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    // The allowance above current use is 4 GiB, while INT_MAX elements of even 8 bytes need about
    // 16 GiB. The shift is done in rlim_t because 4 << 30 does not fit in an int.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{4} << 30);
    // Lowering the hard limit as well cannot be undone by an ordinary process, so this belongs
    // only inside a statement run in a child process.
    rlimit bounds{limit, limit};
    setrlimit(RLIMIT_AS, &bounds);
}

// The prefix shows that the message came through this callback. It returns normally, so ending the
// process is left to the Graph.
void report_to_stderr(const char* message) { std::fprintf(stderr, "reported: %s\n", message); }

TEST(GraphMemory, ConstructionWithoutMemoryExitsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limit_address_space();
            Graph graph(INT_MAX, INT_MAX);
            graph.add_node(1);
        },
        ::testing::ExitedWithCode(1), "");
    // A huge node hint with a small edge hint makes the node array the one that cannot be
    // allocated; the next check does the same for the arc array.
    EXPECT_EXIT(
        {
            limit_address_space();
            Graph graph(INT_MAX, 16, report_to_stderr);
        },
        ::testing::ExitedWithCode(1), "reported: Not enough memory!");
    EXPECT_EXIT(
        {
            limit_address_space();
            Graph graph(16, INT_MAX, report_to_stderr);
        },
        ::testing::ExitedWithCode(1), "reported: Not enough memory!");
}

// No address space limit is set here. The total 1 + INT_MAX = 2147483648 is one past the int
// range, so the request has to be refused by its count even on a machine with memory to spare.
TEST(GraphMemory, NodeCountBeyondIntRangeTakesTheMemoryFailurePath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Graph graph(0, 0, report_to_stderr);
            graph.add_node(1);
            graph.add_node(INT_MAX);
        },
        ::testing::ExitedWithCode(1), "reported: Not enough memory!");
}

}  // namespace
}  // namespace strokecut
