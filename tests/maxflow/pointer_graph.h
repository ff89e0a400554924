// The max-flow graph as it was first written, with pointer-linked node and arc records: kept
// as the reference the compact graph is cross-checked against (same flow bit for bit, same
// sides). Same interface and contract as strokecut::Graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/checks.h"

namespace strokecut::testing {

class PointerGraph {
  public:
    enum Side { SOURCE = 0, SINK = 1 };

    // Reserves room for max(node_hint, 16) nodes and 2 * max(edge_hint, 16) arcs.
    PointerGraph(int node_hint, int edge_hint, ErrorCallback error_callback = nullptr);
    ~PointerGraph();
    PointerGraph(const PointerGraph&) = delete;
    PointerGraph& operator=(const PointerGraph&) = delete;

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

    // Read-only views for diagnostics and tests.
    struct OutArc {
        int target;
        double res_cap;
        int reverse_target;  // node the reverse arc points to: the arc's own tail
        double reverse_res_cap;
    };
    int node_count() const { return node_num; }
    std::size_t node_capacity() const { return static_cast<std::size_t>(node_limit - nodes); }
    std::size_t arc_capacity() const { return static_cast<std::size_t>(arc_limit - arcs); }
    std::size_t arc_count() const { return static_cast<std::size_t>(arc_end - arcs); }
    double terminal_cap(int i) const;
    double accumulated_flow() const { return flow; }
    // The arcs that leave node i, in list order (newest first).
    std::vector<OutArc> out_arcs(int i) const;

  private:
    struct Arc;

    struct Node {
        Arc* first_arc;    // newest arc leaving this node, or none
        Arc* parent_arc;   // none, terminal_mark, orphan_mark or the arc to the parent
        Node* queue_next;  // active-queue link; none when not queued, self at the tail
        int stamp;         // step_clock value when dist was set or confirmed
        int dist;          // arcs up to the terminal when stamped; 1 for a root
        unsigned in_sink : 1;
        double term_cap;  // > 0: from the source; < 0: magnitude to the sink
    };

    struct Arc {
        Node* target;
        Arc* next_out;  // next arc leaving the same node
        Arc* reverse;   // paired arc in the opposite direction
        double res_cap;
    };

    struct OrphanEntry {
        Node* orphan;
        OrphanEntry* next_entry;
    };

    static constexpr int infinite_dist = 2147483647;
    static Arc* terminal_mark() { return reinterpret_cast<Arc*>(std::uintptr_t{1}); }
    static Arc* orphan_mark() { return reinterpret_cast<Arc*>(std::uintptr_t{2}); }

    void grow_node_array(int num);
    void grow_arc_array();

    void init_trees();
    Node* pop_active();
    void push_active(Node* j);
    Arc* grow_trees_from(Node* i);
    void augment_path(Arc* middle);
    void adopt_orphans();
    void adopt_source_orphan(Node* n);
    void adopt_sink_orphan(Node* n);
    void push_orphan_front(Node* n);
    void push_orphan_back(Node* n);
    // Orphan entries come from blocks of kOrphanBlockSize obtained with malloc (a block that
    // cannot be had takes the memory failure path); freed entries are reused first, and the
    // blocks are released when the solve ends.
    OrphanEntry* alloc_orphan_entry();
    void free_orphan_entry(OrphanEntry* entry);
    void release_orphan_blocks();

    Node* nodes = nullptr;
    Node* node_end = nullptr;
    Node* node_limit = nullptr;
    Arc* arcs = nullptr;
    Arc* arc_end = nullptr;
    Arc* arc_limit = nullptr;
    int node_num = 0;
    static constexpr int kOrphanBlockSize = 128;
    std::vector<OrphanEntry*> orphan_blocks;
    OrphanEntry* free_orphan_entries = nullptr;
    ErrorCallback error_callback = nullptr;
    double flow = 0;
    Node* active_first[2] = {nullptr, nullptr};
    Node* active_last[2] = {nullptr, nullptr};
    OrphanEntry* orphan_head = nullptr;
    OrphanEntry* orphan_tail = nullptr;
    int step_clock = 0;
};

}  // namespace strokecut::testing
