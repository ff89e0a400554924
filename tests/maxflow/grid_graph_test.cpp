// The grid solver against the general graph on the same networks: seeded random grids of many
// shapes (single pixels, single rows and columns, odd sizes) with capacities of every kind, the
// labelling grids of the other tests, hard grids (tiny terminals against strong links, a long
// winding corridor), and small networks worked out by hand. The flow must agree within 1e-9
// relative and the sides must be identical; a grid reused with new capacities, from zero or from
// its kept flow, must give what a fresh one gives.
#include "maxflow/grid_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Solves `problem` on both solvers, on the grid also in 2 and 3 strips and in strips of one row
// (on 3 threads); flow within 1e-9 relative, identical sides.
void expect_grid_matches_graph(const FlowProblem& problem, int rows, int cols,
                               const std::string& context) {
    auto graph = testing::build_graph(problem, testing::exact_hints(problem));
    const double graph_flow = graph->max_flow();
    GridGraph grid(rows, cols);
    fill_grid(grid, problem);
    expect_same_flow(grid.max_flow(), graph_flow, context + " flow");
    EXPECT_EQ(grid_sides(grid), graph_sides(*graph)) << context << " sides";
    for (const int strips : {2, 3, rows}) {
        if (strips > rows || (strips == rows && rows <= 3)) continue;
        GridGraph striped(rows, cols);
        fill_grid(striped, problem);
        const std::string in_strips = context + " in " + std::to_string(strips) + " strips";
        expect_same_flow(striped.max_flow_in_strips(strips, 3), graph_flow, in_strips + " flow");
        EXPECT_EQ(grid_sides(striped), graph_sides(*graph)) << in_strips << " sides";
    }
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

// A solved grid given new capacities (cleared in place, or after its memory was freed, or after
// all but its flow was freed) solves as a fresh grid does, bit for bit.
TEST(GridGraphReuse, NewCapacitiesOnASolvedGridGiveTheFreshResult) {
    std::mt19937 rng(23);
    for (const int freed : {0, 1, 2}) {
        for (int round = 0; round < 20; ++round) {
            const int rows = 1 + round % 9;
            const int cols = 1 + round * 7 % 13;
            GridGraph kept(rows, cols);
            fill_grid(kept, random_grid_problem(rng, rows, cols, Capacities::real));
            kept.max_flow();
            if (freed == 1) kept.release_memory();
            if (freed == 2) kept.release_memory_keeping_flow();
            kept.reset_capacities();
            const FlowProblem next = random_grid_problem(rng, rows, cols, Capacities::extreme);
            fill_grid(kept, next);
            GridGraph fresh(rows, cols);
            fill_grid(fresh, next);
            const std::string context =
                "round " + std::to_string(round) + " release " + std::to_string(freed);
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
            // Every other round continues in strips.
            const int strips = round % 2 == 0 ? 1 : std::min(rows, 3);
            expect_same_flow(kept.max_flow_in_strips(strips, 2), fresh.max_flow(),
                             context + " flow");
            EXPECT_EQ(grid_sides(kept), grid_sides(fresh)) << context << " sides";
            if (HasFailure()) return;
        }
    }
}

// Networks whose two arcs between neighbours carry the same capacity, as the labelling's do: one
// arc pair (w, w) per pair of neighbours, and terminal calls.
enum class Hard {
    random,          // uniform links and terminals, a fifth of the links 0
    tiny_terminals,  // terminals around 1e-6 (either side) against links around 10
    corridor,        // a winding corridor one pixel wide, walls of 0, source and sink at its
                     // ends, specks of 1e-9 terminals along it
    labelling,       // the photo-like grids of labelling_grid_problem
};

FlowProblem hard_grid_problem(std::mt19937& rng, int rows, int cols, Hard kind) {
    if (kind == Hard::labelling) return testing::labelling_grid_problem(rng, cols, rows);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    FlowProblem problem;
    problem.node_count = rows * cols;
    // The corridor runs along the even rows, joined at alternate ends through the odd rows.
    auto in_corridor = [cols](int y, int x, int d) {
        const int end = (y / 2) % 2 == 0 ? cols - 1 : 0;
        return d == 3 ? y % 2 == 0 : d == 1 && x == end;
    };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            for (int d = 0; d < 4; ++d) {
                const int ny = y + GridGraph::kDy[d];
                const int nx = x + GridGraph::kDx[d];
                if (ny >= rows || nx < 0 || nx >= cols) continue;
                double cap = 0;
                switch (kind) {
                    case Hard::random:
                        cap = unit(rng) < 0.2 ? 0.0 : unit(rng);
                        break;
                    case Hard::tiny_terminals:
                        cap = 10 * (0.5 + unit(rng));
                        break;
                    case Hard::corridor:
                        cap = in_corridor(y, x, d) ? 0.5 + 1.5 * unit(rng) : 0.0;
                        break;
                    case Hard::labelling:
                        break;
                }
                if (cap != 0) problem.edges.push_back({y * cols + x, ny * cols + nx, cap, cap});
            }
        }
    }
    for (int k = 0; k < problem.node_count; ++k) {
        switch (kind) {
            case Hard::random:
                problem.terminals.push_back({k, unit(rng), unit(rng)});
                break;
            case Hard::tiny_terminals:
                problem.terminals.push_back({k, 1e-6 * unit(rng), 1e-6 * unit(rng)});
                break;
            case Hard::corridor:
                if (unit(rng) < 0.1) problem.terminals.push_back({k, 1e-9 * unit(rng), 0.0});
                break;
            case Hard::labelling:
                break;
        }
    }
    if (kind == Hard::corridor) {
        const int last_row = (rows - 1) / 2 * 2;
        const int last_x = (last_row / 2) % 2 == 0 ? cols - 1 : 0;
        problem.terminals.push_back({0, 1.0 + unit(rng), 0.0});
        problem.terminals.push_back({last_row * cols + last_x, 0.0, 1.0 + unit(rng)});
    }
    return problem;
}

// The pair of neighbours an arc pair joins: its node earlier in row-major order and the
// direction 0..3 from there.
std::pair<int, int> pair_of(const testing::ArcPairCall& edge, int cols) {
    const int d = GridGraph::direction_of(edge.to / cols - edge.from / cols,
                                          edge.to % cols - edge.from % cols);
    return d < 4 ? std::pair{edge.from, d} : std::pair{edge.to, GridGraph::opposite(d)};
}

// The same network with every pair of neighbours' links scaled by a factor near 1 and terminals
// of another draw: a change like that between two cuts of one level.
FlowProblem nearby_problem(std::mt19937& rng, const FlowProblem& first, int rows, int cols,
                           Hard kind) {
    FlowProblem next = hard_grid_problem(rng, rows, cols, kind);
    next.edges = first.edges;
    std::uniform_real_distribution<double> factor(0.8, 1.2);
    std::vector<double> factors(static_cast<std::size_t>(first.node_count) * 4);
    for (double& f : factors) f = factor(rng);
    for (auto& edge : next.edges) {
        const auto [node, d] = pair_of(edge, cols);
        edge.cap *= factors[node * 4 + d];
        edge.rev_cap *= factors[node * 4 + d];
    }
    return next;
}

TEST(GridGraphEquivalence, HardGrids) {
    std::mt19937 rng(25);
    for (const Hard kind : {Hard::tiny_terminals, Hard::corridor}) {
        for (const auto& [rows, cols] : {std::pair{1, 30}, {7, 9}, {25, 4}, {31, 40}}) {
            for (int round = 0; round < 5; ++round) {
                expect_grid_matches_graph(hard_grid_problem(rng, rows, cols, kind), rows, cols,
                                          "kind " + std::to_string(static_cast<int>(kind)) + " " +
                                              std::to_string(rows) + "x" + std::to_string(cols));
                if (HasFailure()) return;
            }
        }
    }
}

// The capacity each way of every pair of neighbours, by node and direction 0..3, summed as
// fill_grid sums the arcs (the test's networks carry the same capacity both ways).
std::vector<double> pair_caps(const FlowProblem& problem, int cols) {
    std::vector<double> forward(static_cast<std::size_t>(problem.node_count) * 4, 0.0);
    std::vector<double> back(forward.size(), 0.0);
    for (const auto& edge : problem.edges) {
        const auto [node, d] = pair_of(edge, cols);
        const bool from_first = node == edge.from;
        forward[node * 4 + d] += from_first ? edge.cap : edge.rev_cap;
        back[node * 4 + d] += from_first ? edge.rev_cap : edge.cap;
    }
    EXPECT_EQ(forward, back);
    return forward;
}

// A solved grid that keeps only its flow, then takes all new link and terminal capacities, gives
// the flow (within 1e-9 relative) and the sides of the new network solved afresh, on the grid and
// on the general graph; three networks in a row, each from the last one's flow, either near the
// last one or drawn anew.
TEST(GridGraphKeptFlow, NewCapacitiesOverTheKeptFlowGiveTheFreshResult) {
    std::mt19937 rng(26);
    for (const Hard kind : {Hard::random, Hard::tiny_terminals, Hard::corridor, Hard::labelling}) {
        for (const auto& [rows, cols] : {std::pair{1, 1}, {1, 12}, {9, 1}, {6, 7}, {23, 31}}) {
            for (const bool nearby : {true, false}) {
                FlowProblem problem = hard_grid_problem(rng, rows, cols, kind);
                GridGraph kept(rows, cols);
                fill_grid(kept, problem);
                kept.max_flow();
                for (int cut = 1; cut < 3; ++cut) {
                    problem = nearby ? nearby_problem(rng, problem, rows, cols, kind)
                                     : hard_grid_problem(rng, rows, cols, kind);
                    kept.release_memory_keeping_flow();
                    const std::vector<double> caps = pair_caps(problem, cols);
                    kept.replace_pair_caps_keeping_flow(
                        [&](int y, int x, int d) { return caps[(y * cols + x) * 4 + d]; });
                    for (const auto& t : problem.terminals) {
                        kept.add_terminal_caps(t.node / cols, t.node % cols, t.source_cap,
                                               t.sink_cap);
                    }
                    const std::string context =
                        "kind " + std::to_string(static_cast<int>(kind)) + " " +
                        std::to_string(rows) + "x" + std::to_string(cols) +
                        (nearby ? " nearby" : " anew") + " cut " + std::to_string(cut);
                    auto graph = testing::build_graph(problem, testing::exact_hints(problem));
                    const double graph_flow = graph->max_flow();
                    GridGraph fresh(rows, cols);
                    fill_grid(fresh, problem);
                    const double fresh_flow = fresh.max_flow();
                    // The second cut continues in strips.
                    const double kept_flow =
                        kept.max_flow_in_strips(cut == 2 ? std::min(rows, 4) : 1, 2);
                    // The kept flow is counted as sums whose terms cancel, so its rounding is
                    // that of the links' capacities, also where the flow is small or 0.
                    double scale = std::abs(graph_flow);
                    for (const double cap : caps) scale = std::max(scale, cap);
                    EXPECT_NEAR(kept_flow, graph_flow, 1e-9 * scale) << context << " flow";
                    expect_same_flow(fresh_flow, graph_flow, context + " fresh flow");
                    EXPECT_EQ(grid_sides(kept), grid_sides(fresh)) << context << " sides";
                    EXPECT_EQ(grid_sides(kept), graph_sides(*graph)) << context << " sides";
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Keeping the flow and setting the next capacities over it in bands of rows on several threads
// gives every residual the bits it gets on one thread, and so the same next cut.
TEST(GridGraphKeptFlow, BandsOnSeveralThreadsGiveTheResidualsOfOne) {
    std::mt19937 rng(27);
    const int rows = 301;  // 3 bands of 100 or 101 rows on 5 threads
    const int cols = 200;
    for (const Hard kind : {Hard::random, Hard::labelling}) {
        FlowProblem problem = hard_grid_problem(rng, rows, cols, kind);
        GridGraph one(rows, cols);
        GridGraph several(rows, cols);
        fill_grid(one, problem);
        fill_grid(several, problem);
        one.max_flow();
        several.max_flow();
        one.release_memory_keeping_flow(1);
        several.release_memory_keeping_flow(5);
        problem = nearby_problem(rng, problem, rows, cols, kind);
        const std::vector<double> caps = pair_caps(problem, cols);
        auto weight = [&](int y, int x, int d) { return caps[(y * cols + x) * 4 + d]; };
        one.replace_pair_caps_keeping_flow(weight, 1);
        several.replace_pair_caps_keeping_flow(weight, 5);
        const std::string context = "kind " + std::to_string(static_cast<int>(kind));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                ASSERT_TRUE(same_bits(one.terminal_cap(y, x), several.terminal_cap(y, x)))
                    << context << " terminal " << y << "," << x;
                for (int d = 0; d < GridGraph::kDirections; ++d) {
                    const int ny = y + GridGraph::kDy[d];
                    const int nx = x + GridGraph::kDx[d];
                    if (ny < 0 || ny >= rows || nx < 0 || nx >= cols) continue;
                    ASSERT_TRUE(same_bits(one.arc_residual(y, x, d), several.arc_residual(y, x, d)))
                        << context << " arc " << y << "," << x << " direction " << d;
                }
            }
        }
        for (const auto& t : problem.terminals) {
            one.add_terminal_caps(t.node / cols, t.node % cols, t.source_cap, t.sink_cap);
            several.add_terminal_caps(t.node / cols, t.node % cols, t.source_cap, t.sink_cap);
        }
        EXPECT_TRUE(same_bits(one.max_flow(), several.max_flow())) << context;
        EXPECT_EQ(grid_sides(one), grid_sides(several)) << context;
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
    EXPECT_DEATH(grid.replace_pair_caps_keeping_flow([](int, int, int) { return 1.0; }),
                 "kept_flows_ != nullptr");
    EXPECT_DEATH(grid.release_memory_keeping_flow(), "residuals_ != nullptr");
    EXPECT_EXIT({ GridGraph huge(46341, 46341, write_out_of_memory_message); },
                ::testing::ExitedWithCode(1), "^Not enough memory!\n$");
}

}  // namespace
}  // namespace strokecut
