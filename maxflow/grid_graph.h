// Max-flow on an 8-connected pixel grid: the network of the pixel labelling, one node per pixel
// (row-major), a link to each of the up to eight neighbours and a terminal capacity per pixel.
//
// The solver is the search-tree method of Graph (graph.h): a source tree and a sink tree grow
// from the nodes with terminal capacity, an augmentation runs where they meet, and the orphans it
// leaves are adopted or freed. The layout is the grid's own: arcs are implied by the position and
// a direction index 0..7, each node keeps the residuals of its eight outgoing arcs side by side
// (one cache line), and the node record holds its parent as a direction byte. Between two
// neighbours there is one arc each way, so a grid built from arc pairs a -> b (w, 0) and b -> a
// (w, 0) holds w each way: the same cut function as those pairs in Graph.
//
// Contract: the same maximum flow as Graph on the same network (up to floating rounding, since
// arcs are visited in another order) and the same sides: node_side is SINK exactly for the nodes
// from which the sink can still be reached in the residual network, a set that every maximum
// flow shares (the two solvers' rounding can tell apart only a residual within rounding of 0,
// never one that exact arithmetic leaves clearly open or closed). Capacities are doubles;
// preconditions are checked in every build type and abort with the quoted expression on stderr.
// Memory exhaustion calls the error callback (if any) with "Not enough memory!" and exits with
// status 1, as does a grid whose nodes an int cannot number.
//
// max_flow(threads) solves large grids in strips of rows side by side, then joins them (see
// there). Its flow is a maximum flow too, so the sides are max_flow()'s; only the flow's rounding
// may differ. It runs its strips on the process's thread pool, so it must not be called from a
// task of that pool.
//
// A solved grid can be solved again after a change of terminal capacities: add_terminal_caps
// adds to the residual network, so the next max_flow continues from the flow already found and
// gives the flow and the sides of the changed network solved afresh (up to rounding, as above).
//
// A solved grid whose two arcs between neighbours carry the same finite capacity can also keep its
// flow through a change of every capacity: release_memory_keeping_flow keeps only the pairs'
// flows (rounded to 16 bits, and only those that are not 0: most pairs carry none), and
// replace_pair_caps_keeping_flow sets the new capacities over them, cutting each pair's flow to its
// new capacity and leaving every node's net inflow as its terminal residual. After
// add_terminal_caps with the new terminal capacities, max_flow continues from that flow to the flow
// and the sides of the new network solved afresh (up to rounding, as above). Any flow that the
// pairs' capacities allow is a valid start, so the rounded flow costs no exactness, only some of
// the work saved.
//
// Memory: 88 bytes a pixel (64 of arc residuals, 16 of node record, 8 of terminal residual) plus
// a border of empty nodes around the grid, and 8 more a pixel while max_flow runs. Reuse:
// reset_capacities clears every capacity and the flow; release_memory frees all the arrays while
// the grid waits for its next capacities (the following reset_capacities takes them again), and
// release_memory_keeping_flow all but a byte a pixel and 2 bytes a pair with a flow (on the
// labelling's cuts 1.5 to 2.5 bytes a pixel).
// The grid cannot be copied.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/checks.h"
#include "common/thread_pool.h"

namespace strokecut {

class GridGraph {
  public:
    enum Side { SOURCE = 0, SINK = 1 };

    // Directions, in the order a node's arcs are visited: rows below first, neighbours right to
    // left within a row. Direction d and 7 - d are opposite.
    static constexpr int kDirections = 8;
    static constexpr int kDy[kDirections] = {1, 1, 1, 0, 0, -1, -1, -1};
    static constexpr int kDx[kDirections] = {1, 0, -1, 1, -1, 1, 0, -1};
    static constexpr int opposite(int direction) { return 7 - direction; }
    // The direction of the neighbour at (y + dy, x + dx); (dy, dx) must be one of the eight.
    static constexpr int direction_of(int dy, int dx) {
        return dy == 1 ? 1 - dx : dy == 0 ? (dx == 1 ? 3 : 4) : 6 - dx;
    }

    // A grid of rows x cols nodes (either may be 0) with every capacity 0.
    GridGraph(int rows, int cols, ErrorCallback error_callback = nullptr);
    ~GridGraph();
    GridGraph(const GridGraph&) = delete;
    GridGraph& operator=(const GridGraph&) = delete;

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Sets the capacity of the arc from (y, x) to its neighbour in `direction`, which must lie
    // inside the grid. The arc back is set by its own call.
    void set_arc_cap(int y, int x, int direction, double cap);
    // Adds terminal capacities of any sign to node (y, x); their common part is counted as flow
    // at once (as Graph::add_terminal_caps).
    void add_terminal_caps(int y, int x, double source_cap, double sink_cap);
    // Solves the grid as set and returns the total flow (also the part counted by
    // add_terminal_caps). On a solved grid it continues from the flow found (see above).
    double max_flow();
    // The same on up to `threads` threads of the process's pool (common/thread_pool.h), in
    // strips of rows where the grid is large enough for that to pay (strip_count), else as
    // max_flow(). The sides are the same as max_flow()'s; the flow differs at most by rounding.
    double max_flow(int threads);
    // The strips max_flow(threads) solves a grid of rows x cols nodes in: 1 for one thread or a
    // small grid.
    static int strip_count(int rows, int cols, int threads);
    // max_flow in `strips` strips of rows (1 to rows(); 1 is max_flow()): each strip is solved
    // alone, its links to the next strip left out, then neighbouring strips are joined in pairs,
    // round after round, each join continuing from both strips' flows and search trees until
    // the whole grid is one. The strips and the joins of a round run side by side.
    double max_flow_in_strips(int strips, int threads);
    // SINK when node (y, x) ended in the sink tree, SOURCE otherwise (also for unreached nodes).
    Side node_side(int y, int x) const;

    // Frees all the arrays but the neighbour pairs' flows (see above); the grid must be solved
    // and its two arcs between neighbours must carry the same finite capacity. Until the next
    // replace_pair_caps_keeping_flow or reset_capacities only rows() and cols() may be used.
    // Large grids are read in bands of rows on up to `threads` threads of the process's pool.
    void release_memory_keeping_flow(int threads = 1);
    // Takes the arrays again with weight(y, x, d) as the new capacity each way of the pair of
    // (y, x) and its neighbour in direction d, called for d 0..3 (the neighbours below and to
    // the right) where that neighbour lies inside the grid; every terminal capacity is dropped
    // and the kept flow stays as described above. Only after release_memory_keeping_flow.
    // Large grids are filled in bands of rows on up to `threads` threads of the process's pool,
    // so weight may be called from several threads at once; every residual comes out with the
    // same bits as on one thread.
    template <typename PairWeight>
    void replace_pair_caps_keeping_flow(PairWeight weight, int threads = 1);

    // Flow, every arc and every terminal capacity back to 0 (taking the arrays again after
    // release_memory; the new ones are zeroed lazily by the system).
    void reset_capacities();
    // Frees all the arrays; until the next reset_capacities only rows() and cols() may be used.
    void release_memory();

    // Read-only views for diagnostics and tests.
    double arc_residual(int y, int x, int direction) const;
    double terminal_cap(int y, int x) const;  // > 0: from the source; < 0: magnitude to the sink
    double accumulated_flow() const { return flow_; }

  private:
    // Parent codes below kDirections are the direction to the parent.
    static constexpr std::uint8_t kTerminal = 8;
    static constexpr std::uint8_t kOrphan = 9;
    static constexpr std::uint8_t kNoParent = 10;
    static constexpr int kNoNode = -1;
    static constexpr int kInfiniteDist = 2147483647;

    struct Node {
        int stamp;             // step_clock value when dist was set or confirmed
        unsigned dist : 31;    // arcs up to the terminal when stamped, 1 for a root
        unsigned in_sink : 1;  // 1 in the sink tree, 0 otherwise
        int queue_next;        // active-queue link; kNoNode when not queued, itself at the tail
        std::uint8_t parent;   // direction to the parent, kTerminal, kOrphan or kNoParent
    };
    static_assert(sizeof(Node) == 16);

    // Index of (y, x) among the nodes, which carry a border of one empty node on every side so
    // that the neighbours of any grid node exist: their arcs and terminals stay 0 and they never
    // join a tree.
    int index(int y, int x) const { return (y + 1) * stride_ + x + 1; }
    void check_position(int y, int x) const {
        STROKECUT_CHECK(y >= 0 && y < rows_ && x >= 0 && x < cols_);
    }
    double* arcs_of(int i) { return residuals_ + static_cast<std::size_t>(i) * kDirections; }
    const double* arcs_of(int i) const {
        return residuals_ + static_cast<std::size_t>(i) * kDirections;
    }

    // Bands of rows for filling or reading the grid on `threads` threads: 1 for one thread or a
    // small grid; band k holds rows [band_row(k, bands), band_row(k + 1, bands)).
    int band_count(int threads) const;
    int band_row(int band, int bands) const {
        return static_cast<int>(std::int64_t{rows_} * band / bands);
    }
    void take_arrays_for_kept_flow();
    // The offset in kept_values_ of each row's first kept flow, for rows 0 .. rows (the last one
    // the end).
    std::vector<std::size_t> kept_row_offsets(int bands, int threads) const;
    // The kept flow of the pair of a pixel with mark `mark` and its neighbour in direction d,
    // cut to cap: the next one of `values` (which moves on) if the mark has bit d, else 0.
    static double kept_pair_flow(double cap, std::uint8_t mark, int d, const char*& values);
    // Gives the pair of node i and its neighbour in direction d (0..3) capacity cap each way,
    // their kept flow (read from `values`) cut to it, the flow leaving and entering their
    // terminal residuals; the neighbour's only if enters_neighbour.
    void replace_pair_cap(int i, int d, double cap, std::uint8_t mark, const char*& values,
                          bool enters_neighbour);
    void finish_kept_flow();

    void allocate();
    void allocate_arcs_and_terminals();
    void allocate_nodes();
    void free_arcs_and_terminals();

    // One search over the nodes [first, end) (whole rows, with their border columns): its active
    // queues, orphan lists (in the solver's arrays, at the search's own offset), step clock and
    // flow. A bounded search (kBounded) keeps to its range, as if every link out of it were 0
    // both ways: it neither reads nor writes another range's nodes, nor the arcs between them, so
    // bounded searches over disjoint ranges run on separate threads. The whole grid's search
    // skips the test.
    struct Search {
        int first = 0;
        int end = 0;
        int active_first[2] = {kNoNode, kNoNode};
        int active_last[2] = {kNoNode, kNoNode};
        // Orphans of one augmentation, last pushed first, and the ring of the orphans each of
        // them leaves behind, first in first out (as in Graph: each node at most once in either).
        // While the ring is empty, augment records its path there.
        int* path_orphans = nullptr;
        int path_orphan_count = 0;
        int* orphan_ring = nullptr;
        int ring_head = 0;
        int ring_size = 0;
        int step_clock = 0;
        double flow = 0;
        bool holds(int j) const {
            return static_cast<unsigned>(j - first) < static_cast<unsigned>(end - first);
        }
    };
    Search search_over(int first, int end);
    void take_orphan_arrays();
    void free_orphan_arrays();
    void init_trees(Search& s);
    template <bool kBounded>
    void run_search(Search& s);
    int pop_active(Search& s);
    void push_active(Search& s, int j);
    template <bool kSinkTree, bool kBounded>
    bool grow_tree_from(Search& s, int i, int& middle_node, int& middle_direction);
    void augment(Search& s, int middle_node, int middle_direction);
    template <bool kBounded>
    void adopt_orphans(Search& s);
    template <bool kSinkTree, bool kBounded>
    void adopt_orphan(Search& s, int n);
    void push_orphan_front(Search& s, int n);
    void push_orphan_back(Search& s, int n);

    int rows_ = 0;
    int cols_ = 0;
    int stride_ = 0;      // cols + 2
    int node_count_ = 0;  // (rows + 2) * (cols + 2)
    int offset_[kDirections] = {};
    ErrorCallback error_callback_ = nullptr;

    void* residual_block_ = nullptr;  // allocation behind residuals_ (aligned to a cache line)
    double* residuals_ = nullptr;     // 8 per node: the arcs leaving it, by direction
    Node* nodes_ = nullptr;
    double* term_caps_ = nullptr;  // > 0: from the source; < 0: magnitude to the sink
    // After release_memory_keeping_flow: a byte per pixel marking its pairs (directions 0..3)
    // with a flow, then those flows, 16 bits each (see grid_graph.cpp); while the capacities
    // are replaced, the marks and the flows.
    char* kept_flows_ = nullptr;
    const std::uint8_t* kept_marks_ = nullptr;
    const char* kept_values_ = nullptr;
    double flow_ = 0;

    // The orphan lists of every search, node_count_ each (see Search).
    int* path_orphans_ = nullptr;
    int* orphan_ring_ = nullptr;
};

inline void GridGraph::set_arc_cap(int y, int x, int direction, double cap) {
    check_position(y, x);
    STROKECUT_CHECK(direction >= 0 && direction < kDirections);
    check_position(y + kDy[direction], x + kDx[direction]);
    STROKECUT_CHECK(cap >= 0);
    STROKECUT_CHECK(residuals_ != nullptr);
    arcs_of(index(y, x))[direction] = cap;
}

inline GridGraph::Side GridGraph::node_side(int y, int x) const {
    check_position(y, x);
    STROKECUT_CHECK(nodes_ != nullptr);
    const Node& node = nodes_[index(y, x)];
    return node.parent != kNoParent && node.in_sink ? SINK : SOURCE;
}

template <typename PairWeight>
void GridGraph::replace_pair_caps_keeping_flow(PairWeight weight, int threads) {
    take_arrays_for_kept_flow();
    const int bands = band_count(threads);
    const std::vector<std::size_t> row_offsets = kept_row_offsets(bands, threads);
    auto cap_of = [&weight](int y, int x, int d) {
        const double cap = weight(y, x, d);
        STROKECUT_CHECK(cap >= 0 && std::isfinite(cap));
        return cap;
    };
    auto inside = [this](int y, int x, int d) {
        const int nx = x + kDx[d];
        return y + kDy[d] < rows_ && nx >= 0 && nx < cols_;
    };
    // A node's terminal residual takes its pairs' flows in pixel order, and those from the row
    // above come first: for the first row of each band they go in before the bands are filled.
    ThreadPool::shared().run(static_cast<std::size_t>(bands - 1), threads, [&](std::size_t k) {
        const int y = band_row(static_cast<int>(k) + 1, bands) - 1;
        const std::uint8_t* marks = kept_marks_ + static_cast<std::size_t>(y) * cols_;
        const char* values = kept_values_ + row_offsets[y];
        for (int x = 0; x < cols_; ++x) {
            for (int d = 0; d < 4; ++d) {
                if (!inside(y, x, d)) continue;
                if (d == 3) {  // stays in the row: only its kept flow is passed over
                    kept_pair_flow(0.0, marks[x], d, values);
                    continue;
                }
                term_caps_[index(y, x) + offset_[d]] +=
                    kept_pair_flow(cap_of(y, x, d), marks[x], d, values);
            }
        }
    });
    ThreadPool::shared().run(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        const int first = band_row(static_cast<int>(band), bands);
        const int end = band_row(static_cast<int>(band) + 1, bands);
        const bool last_band = static_cast<int>(band) == bands - 1;
        const std::uint8_t* marks = kept_marks_ + static_cast<std::size_t>(first) * cols_;
        const char* values = kept_values_ + row_offsets[first];
        for (int y = first; y < end; ++y) {
            const bool enters_own_band = last_band || y < end - 1;
            for (int x = 0; x < cols_; ++x) {
                const std::uint8_t mark = *marks++;
                for (int d = 0; d < 4; ++d) {
                    if (!inside(y, x, d)) continue;
                    replace_pair_cap(index(y, x), d, cap_of(y, x, d), mark, values,
                                     enters_own_band || d == 3);
                }
            }
        }
    });
    finish_kept_flow();
}

}  // namespace strokecut
