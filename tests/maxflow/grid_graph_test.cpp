// The grid solver against the general graph on the same networks: seeded random grids of many
// shapes (single pixels, single rows and columns, odd sizes) with capacities of every kind, the
// labelling grids of the other tests, and small networks worked out by hand. The flow must agree
// within 1e-9 relative and the sides must be identical; a grid reused with new capacities must
// give what a fresh one gives.
#include "maxflow/grid_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flow_problems.h"
#include "maxflow/graph.h"

namespace strokecut {
namespace {

using testing::FlowProblem;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Puts a FlowProblem whose edges join 8-neighbours of a rows x cols grid (nodes row-major) into
// `grid`: the capacities of all arc pairs between two neighbours add up, per direction.
void fill_grid(GridGraph& grid, const FlowProblem& problem) {
    const int cols = grid.cols();
    std::vector<double> arcs(static_cast<std::size_t>(problem.node_count) * 8, 0.0);
    for (const auto& edge : problem.edges) {
        const int dy = edge.to / cols - edge.from / cols;
        const int dx = edge.to % cols - edge.from % cols;
        ASSERT_TRUE(std::abs(dy) <= 1 && std::abs(dx) <= 1 && (dy != 0 || dx != 0));
        arcs[edge.from * 8 + GridGraph::direction_of(dy, dx)] += edge.cap;
        arcs[edge.to * 8 + GridGraph::direction_of(-dy, -dx)] += edge.rev_cap;
    }
    for (int k = 0; k < problem.node_count; ++k) {
        for (int d = 0; d < GridGraph::kDirections; ++d) {
            if (arcs[k * 8 + d] != 0) grid.set_arc_cap(k / cols, k % cols, d, arcs[k * 8 + d]);
        }
    }
    for (const auto& terminal : problem.terminals) {
        grid.add_terminal_caps(terminal.node / cols, terminal.node % cols, terminal.source_cap,
                               terminal.sink_cap);
    }
}

std::vector<int> grid_sides(const GridGraph& grid) {
    std::vector<int> sides;
    for (int y = 0; y < grid.rows(); ++y) {
        for (int x = 0; x < grid.cols(); ++x) sides.push_back(grid.node_side(y, x));
    }
    return sides;
}

std::vector<int> graph_sides(const Graph& graph) {
    std::vector<int> sides;
    for (int i = 0; i < graph.node_count(); ++i) sides.push_back(graph.node_side(i));
    return sides;
}

void expect_same_flow(double grid_flow, double graph_flow, const std::string& context) {
    if (grid_flow == graph_flow) return;  // also both infinite
    EXPECT_NEAR(grid_flow, graph_flow, 1e-9 * std::abs(graph_flow)) << context;
}

// Solves `problem` on both solvers; flow within 1e-9 relative, identical sides.
void expect_grid_matches_graph(const FlowProblem& problem, int rows, int cols,
                               const std::string& context) {
    auto graph = testing::build_graph(problem, testing::exact_hints(problem));
    const double graph_flow = graph->max_flow();
    GridGraph grid(rows, cols);
    fill_grid(grid, problem);
    expect_same_flow(grid.max_flow(), graph_flow, context + " flow");
    EXPECT_EQ(grid_sides(grid), graph_sides(*graph)) << context << " sides";
}

enum class Capacities {
    dyadic,            // multiples of 1/8: every sum exact
    real,              // uniform reals
    extreme,           // 1e-12 .. 1e15 seeds side by side
    signed_terminals,  // terminal inputs of either sign
};

// A random network on a rows x cols grid: every ordered pair of neighbours may get an arc pair
// (so two pairs may join two neighbours, as in the labelling), about a quarter of the
// capacities are 0, and most nodes get one or two terminal calls, often with both capacities.
FlowProblem random_grid_problem(std::mt19937& rng, int rows, int cols, Capacities kind) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto capacity = [&](bool terminal) {
        if (unit(rng) < 0.25) return 0.0;
        switch (kind) {
            case Capacities::dyadic:
                return std::uniform_int_distribution<int>(1, 24)(rng) / 8.0;
            case Capacities::real:
                return unit(rng);
            case Capacities::extreme: {
                static constexpr double arc_values[] = {1e-12, 1e-3, 0.5, 1.0, 3.0};
                static constexpr double terminal_values[] = {1e-9, 0.01, 2.0, 1e15};
                const int pick = std::uniform_int_distribution<int>(0, terminal ? 3 : 4)(rng);
                return (terminal ? terminal_values[pick] : arc_values[pick]) * (1 + unit(rng));
            }
            case Capacities::signed_terminals:
                return terminal ? 4 * unit(rng) - 2 : unit(rng);
        }
        return 0.0;
    };
    FlowProblem problem;
    problem.node_count = rows * cols;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int d = 0; d < GridGraph::kDirections; ++d) {
                const int ny = y + GridGraph::kDy[d];
                const int nx = x + GridGraph::kDx[d];
                if (ny < 0 || ny >= rows || nx < 0 || nx >= cols || unit(rng) < 0.2) continue;
                const double cap = capacity(false);
                const double rev_cap = unit(rng) < 0.5 ? 0.0 : capacity(false);
                problem.edges.push_back({y * cols + x, ny * cols + nx, cap, rev_cap});
            }
        }
    }
    for (int k = 0; k < problem.node_count; ++k) {
        if (unit(rng) < 0.3) continue;
        const int calls = unit(rng) < 0.2 ? 2 : 1;
        for (int call = 0; call < calls; ++call) {
            problem.terminals.push_back({k, capacity(true), capacity(true)});
        }
    }
    return problem;
}

TEST(GridGraphEquivalence, RandomGridsOfEveryShapeAndCapacityKind) {
    const struct {
        int rows, cols;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1},   {2, 2},   {3, 5},
                 {5, 3}, {7, 7}, {12, 17}, {17, 12}, {24, 31}};
    const Capacities kinds[] = {Capacities::dyadic, Capacities::real, Capacities::extreme,
                                Capacities::signed_terminals};
    std::mt19937 rng(21);
    for (const auto& size : sizes) {
        for (const Capacities kind : kinds) {
            for (int round = 0; round < 25; ++round) {
                const FlowProblem problem = random_grid_problem(rng, size.rows, size.cols, kind);
                expect_grid_matches_graph(
                    problem, size.rows, size.cols,
                    std::to_string(size.rows) + "x" + std::to_string(size.cols) + " kind " +
                        std::to_string(static_cast<int>(kind)) + " round " + std::to_string(round));
                if (HasFailure()) return;
            }
        }
    }
}

// Photo-like labelling grids: weights exp(-colour distance / 10), tiny terminal costs, 1e15 seed
// strokes and infinite terminal links.
TEST(GridGraphEquivalence, LabellingGrids) {
    std::mt19937 rng(22);
    for (int round = 0; round < 150; ++round) {
        const int width = std::uniform_int_distribution<int>(3, 40)(rng);
        const int height = std::uniform_int_distribution<int>(3, 30)(rng);
        expect_grid_matches_graph(testing::labelling_grid_problem(rng, width, height), height,
                                  width, "labelling round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(GridGraphFixtures, HandWorkedNetworks) {
    struct Arc {
        int y, x, direction;
        double cap;
    };
    struct Terminal {
        int y, x;
        double source_cap, sink_cap;
    };
    constexpr int E = 3, W = 4, S = 1, SE = 0, SW = 2;
    const struct {
        const char* name;
        int rows, cols;
        std::vector<Arc> arcs;
        std::vector<Terminal> terminals;
        double flow;
        const char* sides;  // row-major, s source side, t sink side
    } cases[] = {
        {"lone pixel with both links", 1, 1, {}, {{0, 0, 3, 5}}, 3, "t"},
        {"lone pixel without links", 1, 1, {}, {}, 0, "s"},
        {"lone pixel with negative inputs", 1, 1, {}, {{0, 0, -1, 2}}, -1, "t"},
        {"row with a bottleneck",
         1,
         3,
         {{0, 0, E, 2}, {0, 1, E, 1}},
         {{0, 0, 10, 0}, {0, 2, 0, 10}},
         1,
         "sst"},
        {"flow only against the wider arc",
         1,
         2,
         {{0, 0, E, 3}, {0, 1, W, 0.5}},
         {{0, 1, 4, 0}, {0, 0, 0, 4}},
         0.5,
         "ts"},
        {"column", 3, 1, {{0, 0, S, 1}, {1, 0, S, 1.5}}, {{0, 0, 2, 0}, {2, 0, 0, 2}}, 1, "stt"},
        {"both diagonals",
         2,
         2,
         {{0, 0, SE, 0.75}, {0, 1, SW, 0.25}},
         {{0, 0, 5, 0}, {1, 1, 0, 5}, {0, 1, 1, 0}, {1, 0, 0, 1}},
         1,
         "sstt"},
        {"infinite links",
         1,
         3,
         {{0, 0, E, kInf}, {0, 1, E, 2.5}},
         {{0, 0, kInf, 0}, {0, 2, 0, kInf}},
         2.5,
         "sst"},
    };
    for (const auto& c : cases) {
        GridGraph grid(c.rows, c.cols);
        for (const Arc& arc : c.arcs) grid.set_arc_cap(arc.y, arc.x, arc.direction, arc.cap);
        for (const Terminal& t : c.terminals) {
            grid.add_terminal_caps(t.y, t.x, t.source_cap, t.sink_cap);
        }
        EXPECT_EQ(grid.max_flow(), c.flow) << c.name;
        std::string sides;
        for (int side : grid_sides(grid)) sides += side == GridGraph::SINK ? 't' : 's';
        EXPECT_EQ(sides, c.sides) << c.name;
        EXPECT_EQ(grid.max_flow(), c.flow) << c.name << ", solved again";
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A solved grid given new capacities (cleared in place, or after its memory was freed) solves as
// a fresh grid does, bit for bit.
TEST(GridGraphReuse, NewCapacitiesOnASolvedGridGiveTheFreshResult) {
    std::mt19937 rng(23);
    for (const bool freed : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            const int rows = 1 + round % 9;
            const int cols = 1 + round * 7 % 13;
            GridGraph kept(rows, cols);
            fill_grid(kept, random_grid_problem(rng, rows, cols, Capacities::real));
            kept.max_flow();
            if (freed) kept.release_memory();
            kept.reset_capacities();
            const FlowProblem next = random_grid_problem(rng, rows, cols, Capacities::extreme);
            fill_grid(kept, next);
            GridGraph fresh(rows, cols);
            fill_grid(fresh, next);
            const std::string context =
                "round " + std::to_string(round) + (freed ? " after release" : "");
            EXPECT_TRUE(same_bits(kept.max_flow(), fresh.max_flow())) << context;
            EXPECT_EQ(grid_sides(kept), grid_sides(fresh)) << context;
        }
    }
}

// A solved grid whose terminal capacities then change (by adding their differences, as the
// refined segmentation's rounds do) continues from its flow to the flow and the sides of the
// changed network solved on a fresh grid. Exact capacities must give the same sides bit for bit;
// real ones the same sides too, and the flow within 1e-9 relative.
TEST(GridGraphReuse, ChangedTerminalsContinueFromTheFlowToTheFreshResult) {
    std::mt19937 rng(24);
    for (const Capacities kind :
         {Capacities::dyadic, Capacities::real, Capacities::signed_terminals}) {
        for (int round = 0; round < 40; ++round) {
            const int rows = 1 + round % 11;
            const int cols = 1 + round * 5 % 17;
            const FlowProblem first = random_grid_problem(rng, rows, cols, kind);
            FlowProblem changed = random_grid_problem(rng, rows, cols, kind);
            changed.edges = first.edges;  // the same links, other terminals
            GridGraph kept(rows, cols);
            fill_grid(kept, first);
            kept.max_flow();
            // Each node's terminal calls summed, then the difference added.
            std::vector<double> source(rows * cols, 0.0), sink(rows * cols, 0.0);
            for (const auto& t : first.terminals) {
                source[t.node] -= t.source_cap;
                sink[t.node] -= t.sink_cap;
            }
            for (const auto& t : changed.terminals) {
                source[t.node] += t.source_cap;
                sink[t.node] += t.sink_cap;
            }
            for (int k = 0; k < rows * cols; ++k) {
                if (source[k] != 0 || sink[k] != 0) {
                    kept.add_terminal_caps(k / cols, k % cols, source[k], sink[k]);
                }
            }
            GridGraph fresh(rows, cols);
            fill_grid(fresh, changed);
            const std::string context = "kind " + std::to_string(static_cast<int>(kind)) +
                                        " round " + std::to_string(round);
            expect_same_flow(kept.max_flow(), fresh.max_flow(), context + " flow");
            EXPECT_EQ(grid_sides(kept), grid_sides(fresh)) << context << " sides";
            if (HasFailure()) return;
        }
    }
}

TEST(GridGraphChecks, MisuseAbortsAndAnUnnumberableGridTakesTheMemoryPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GridGraph grid(2, 3);
    EXPECT_DEATH(grid.set_arc_cap(0, 0, 7, 1.0), "y >= 0 && y < rows_");  // up-left of a corner
    EXPECT_DEATH(grid.set_arc_cap(1, 2, 3, 1.0), "x < cols_");            // right of the edge
    EXPECT_DEATH(grid.set_arc_cap(0, 0, 8, 1.0), "direction >= 0");
    EXPECT_DEATH(grid.set_arc_cap(0, 0, 0, -1.0), "cap >= 0");
    EXPECT_DEATH(grid.add_terminal_caps(2, 0, 1, 0), "y < rows_");
    grid.release_memory();
    EXPECT_DEATH(grid.max_flow(), "residuals_ != nullptr");
    EXPECT_EXIT({ GridGraph huge(46341, 46341, write_out_of_memory_message); },
                ::testing::ExitedWithCode(1), "^Not enough memory!\n$");
}

}  // namespace
}  // namespace strokecut
