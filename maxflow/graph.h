// Max-flow graph: a flow network of numbered nodes with two implicit terminals.
//
// Nodes are numbered from 0 in creation order. Each node may carry a terminal capacity towards
// the source or towards the sink; nodes are joined by arcs created in pairs (an arc and its
// reverse), never merged. `max_flow` computes a maximum flow by growing a source tree and a sink
// tree, augmenting where they meet and adopting the orphans an augmentation leaves; afterwards
// `node_side` reports each node as on the source or the sink side of a minimum cut.
//
// Contract: capacities and flow are doubles, node indices ints. Preconditions are checked in
// every build type and a violation aborts with the quoted expression on stderr. Memory
// exhaustion calls the error callback (if any) with "Not enough memory!" and exits with status 1.
// Nodes (two 16-byte records in parallel arrays) and arcs (8 bytes, plus 8 for the residual
// capacity in an array of its own) live in flat malloc'd arrays that grow by half and refer to
// each other by 32-bit index; an arc and its reverse are stored side by side, so arc a's reverse
// is a ^ 1 and edge e (the e-th add_edge call) owns arcs 2e and 2e + 1. Pass exact hints
// to avoid growth. The graph cannot be copied.
//
// Reuse: after max_flow, `reset_capacities` keeps the nodes and arcs (the topology and every
// list order) and clears the flow and all terminal capacities; set each edge's capacities again
// with `set_edge_caps` and the terminals with `add_terminal_caps`, and the next max_flow computes
// exactly what a graph built afresh with the same calls would.
#pragma once

#include <cstddef>
#include <vector>

#include "common/checks.h"

namespace strokecut {

class Graph {
  public:
    enum Side { SOURCE = 0, SINK = 1 };

    // Reserves room for max(node_hint, 16) nodes and 2 * max(edge_hint, 16) arcs (at most
    // INT_MAX - 1: arcs are numbered by int; a graph needing more takes the memory failure path).
    Graph(int node_hint, int edge_hint, ErrorCallback error_callback = nullptr);
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // Adds `num` nodes without arcs or terminal links; returns the index of the first.
    int add_node(int num = 1);
    // Adds the arc _i -> _j with capacity `cap` and its reverse with capacity `rev_cap`.
    void add_edge(int _i, int _j, double cap, double rev_cap);
    // Adds terminal capacities of any sign; their common part is counted as flow at once.
    void add_terminal_caps(int i, double source_cap, double sink_cap);
    // Solves the graph as built and returns the total flow.
    double max_flow();
    // SINK when node i ended in the sink tree, SOURCE otherwise (also for unreached nodes).
    Side node_side(int i) const;

    // Number of add_edge calls so far.
    int edge_count() const { return static_cast<int>(arc_num / 2); }
    // Gives edge `edge` (0-based, in add_edge order) the capacities cap (from its first node to
    // its second) and rev_cap back, replacing its residuals.
    void set_edge_caps(int edge, double cap, double rev_cap);
    // Flow and every terminal capacity back to 0; nodes and arcs stay, with their residuals
    // (all 0 after release_residuals).
    void reset_capacities();
    // Frees the residual capacities (half the arc memory) while the graph waits for new ones;
    // the topology stays. Until the next reset_capacities, only node_side and the counts may be
    // used.
    void release_residuals();

    // Read-only views for diagnostics and tests.
    struct OutArc {
        int target;
        double res_cap;
        int reverse_target;  // node the reverse arc points to: the arc's own tail
        double reverse_res_cap;
    };
    int node_count() const { return node_num; }
    std::size_t node_capacity() const { return node_limit; }
    std::size_t arc_capacity() const { return arc_limit; }
    std::size_t arc_count() const { return arc_num; }
    double terminal_cap(int i) const;
    double accumulated_flow() const { return flow; }
    // The arcs that leave node i, in list order (newest first).
    std::vector<OutArc> out_arcs(int i) const;

  private:
    // Index sentinels: no arc (also "not in a tree" as a parent, "not queued" as a queue link),
    // the terminal as parent, and an orphan's parent.
    static constexpr int kNoArc = -1;
    static constexpr int kTerminalMark = -2;
    static constexpr int kOrphanMark = -3;
    static constexpr int kNoNode = -1;

    // A node is split in two records of 16 bytes, four to a cache line. Node holds what the tree
    // growth and the orphan walks read of the neighbours; NodeLinks what they read only of the
    // node at hand (and of roots and newly reached nodes).
    struct Node {
        int parent_arc;   // kNoArc, kTerminalMark, kOrphanMark or the arc to the parent
        int parent_node;  // head of parent_arc while that is an arc: spares the arc's load
        int stamp;        // step_clock value when dist was set or confirmed
        // Arcs up to the terminal when stamped, 1 for a root; never more than the node count,
        // so 31 bits hold it.
        unsigned dist : 31;
        unsigned in_sink : 1;  // 1 in the sink tree, 0 otherwise
    };
    static_assert(sizeof(Node) == 16);

    struct NodeLinks {
        int first_arc;    // newest arc leaving this node, or kNoArc
        int queue_next;   // active-queue link; kNoNode when not queued, itself at the tail
        double term_cap;  // > 0: from the source; < 0: magnitude to the sink
    };
    static_assert(sizeof(NodeLinks) == 16);

    struct Arc {
        int target;
        int next_out;  // next arc leaving the same node, or kNoArc
    };

    static constexpr int kInfiniteDist = 2147483647;
    static int reverse(int a) { return a ^ 1; }

    void grow_node_array(int num);
    void grow_arc_array();

    void init_trees();
    int pop_active();
    void push_active(int j);
    int grow_trees_from(int i);
    void augment_path(int middle);
    void adopt_orphans();
    template <bool kSinkTree>
    void adopt_orphan(int n);
    void push_orphan_front(int n);
    void push_orphan_back(int n);
    void set_parent(Node& node, int arc, int parent);

    Node* nodes = nullptr;
    NodeLinks* links = nullptr;  // by node index, beside nodes
    Arc* arcs = nullptr;
    double* res_caps = nullptr;  // residual capacity of each arc, by arc index
    std::size_t node_limit = 0;
    std::size_t arc_limit = 0;
    std::size_t arc_num = 0;
    int node_num = 0;
    ErrorCallback error_callback = nullptr;
    double flow = 0;
    int active_first[2] = {kNoNode, kNoNode};
    int active_last[2] = {kNoNode, kNoNode};
    // Orphans of one augmentation, handled last pushed first; each distinct, so node_num
    // entries suffice.
    int* path_orphans = nullptr;
    int path_orphan_count = 0;
    // Ring of the orphans the current one leaves behind, first in first out. Every queued node
    // is marked an orphan and a node is queued only while it has a parent, so no node is in it
    // twice and node_num entries suffice.
    int* orphan_ring = nullptr;
    int ring_head = 0;
    int ring_size = 0;
    int step_clock = 0;
};

// Defined here so that the building loops of the callers can inline them.
inline void Graph::add_edge(int _i, int _j, double cap, double rev_cap) {
    STROKECUT_CHECK(_i >= 0 && _i < node_num);
    STROKECUT_CHECK(_j >= 0 && _j < node_num);
    STROKECUT_CHECK(_i != _j);
    STROKECUT_CHECK(cap >= 0);
    STROKECUT_CHECK(rev_cap >= 0);
    STROKECUT_CHECK(res_caps != nullptr);
    if (arc_num == arc_limit) grow_arc_array();

    const int forward = static_cast<int>(arc_num);
    const int backward = forward + 1;
    arc_num += 2;
    NodeLinks& from = links[_i];
    NodeLinks& to = links[_j];

    arcs[forward].target = _j;
    arcs[forward].next_out = from.first_arc;
    res_caps[forward] = cap;
    from.first_arc = forward;

    arcs[backward].target = _i;
    arcs[backward].next_out = to.first_arc;
    res_caps[backward] = rev_cap;
    to.first_arc = backward;
}

inline void Graph::set_edge_caps(int edge, double cap, double rev_cap) {
    STROKECUT_CHECK(edge >= 0 && edge < edge_count());
    STROKECUT_CHECK(cap >= 0);
    STROKECUT_CHECK(rev_cap >= 0);
    STROKECUT_CHECK(res_caps != nullptr);
    res_caps[2 * edge] = cap;
    res_caps[2 * edge + 1] = rev_cap;
}

}  // namespace strokecut
