#include "maxflow/graph.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "maxflow/solver_support.h"

namespace strokecut {

namespace {

using maxflow_detail::ask_for_large_pages;
using maxflow_detail::reduced;

// Byte count of `count` records of `record_size` bytes, or the memory failure path when it
// cannot be represented.
std::size_t array_bytes(std::size_t count, std::size_t record_size, ErrorCallback error_callback) {
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / record_size) {
        fail_out_of_memory(error_callback);
    }
    return count * record_size;
}

template <class Record>
Record* allocate_records(std::size_t count, ErrorCallback error_callback) {
    void* memory = std::malloc(array_bytes(count, sizeof(Record), error_callback));
    if (memory == nullptr) fail_out_of_memory(error_callback);
    return static_cast<Record*>(memory);
}

template <class Record>
Record* reallocate_records(Record* records, std::size_t count, ErrorCallback error_callback) {
    void* memory = std::realloc(records, array_bytes(count, sizeof(Record), error_callback));
    if (memory == nullptr) fail_out_of_memory(error_callback);
    return static_cast<Record*>(memory);
}

// Arc indices are ints and arcs come in pairs: the largest even int bounds the array.
constexpr std::size_t kMaxArcs = static_cast<std::size_t>(INT_MAX) - 1;

}  // namespace

Graph::Graph(int node_hint, int edge_hint, ErrorCallback error_callback)
    : error_callback(error_callback) {
    const std::size_t node_capacity = static_cast<std::size_t>(node_hint > 16 ? node_hint : 16);
    std::size_t arc_capacity = 2 * static_cast<std::size_t>(edge_hint > 16 ? edge_hint : 16);
    if (arc_capacity > kMaxArcs) arc_capacity = kMaxArcs;
    nodes = allocate_records<Node>(node_capacity, error_callback);
    links = allocate_records<NodeLinks>(node_capacity, error_callback);
    arcs = allocate_records<Arc>(arc_capacity, error_callback);
    res_caps = allocate_records<double>(arc_capacity, error_callback);
    ask_for_large_pages(nodes, node_capacity * sizeof(Node));
    ask_for_large_pages(links, node_capacity * sizeof(NodeLinks));
    ask_for_large_pages(arcs, arc_capacity * sizeof(Arc));
    ask_for_large_pages(res_caps, arc_capacity * sizeof(double));
    node_limit = node_capacity;
    arc_limit = arc_capacity;
}

Graph::~Graph() {
    std::free(nodes);
    std::free(links);
    std::free(arcs);
    std::free(res_caps);
}

int Graph::add_node(int num) {
    STROKECUT_CHECK(num > 0);
    if (static_cast<std::size_t>(node_num) + static_cast<std::size_t>(num) > node_limit) {
        grow_node_array(num);
    }
    const int first = node_num;
    for (int k = node_num; k != node_num + num; ++k) {
        // Only the links matter for building; the tree fields are set so that node_side reads
        // a defined value before any max_flow has run.
        links[k].first_arc = kNoArc;
        links[k].queue_next = kNoNode;
        links[k].term_cap = 0;
        nodes[k].parent_arc = kNoArc;
        nodes[k].parent_node = kNoNode;
        nodes[k].stamp = 0;
        nodes[k].dist = 0;
        nodes[k].in_sink = 0;
    }
    node_num += num;
    return first;
}

void Graph::grow_node_array(int num) {
    const std::size_t needed = static_cast<std::size_t>(node_num) + static_cast<std::size_t>(num);
    // Node indices are ints: a graph with more nodes cannot be represented.
    if (needed > static_cast<std::size_t>(INT_MAX)) fail_out_of_memory(error_callback);
    std::size_t capacity = node_limit + node_limit / 2;
    if (capacity > static_cast<std::size_t>(INT_MAX)) capacity = static_cast<std::size_t>(INT_MAX);
    if (capacity < needed) capacity = needed;
    nodes = reallocate_records(nodes, capacity, error_callback);
    links = reallocate_records(links, capacity, error_callback);
    node_limit = capacity;
}

void Graph::grow_arc_array() {
    if (arc_limit >= kMaxArcs) fail_out_of_memory(error_callback);
    std::size_t capacity = arc_limit + arc_limit / 2;
    if (capacity % 2 != 0) ++capacity;
    if (capacity > kMaxArcs) capacity = kMaxArcs;
    arcs = reallocate_records(arcs, capacity, error_callback);
    res_caps = reallocate_records(res_caps, capacity, error_callback);
    arc_limit = capacity;
}

void Graph::release_residuals() {
    std::free(res_caps);
    res_caps = nullptr;
}

void Graph::reset_capacities() {
    if (res_caps == nullptr) {
        // Zeroed pages are handed out lazily, so this costs nothing until the edges are set;
        // large pages make those first writes cheap.
        void* memory = std::calloc(arc_limit, sizeof(double));
        if (memory == nullptr) fail_out_of_memory(error_callback);
        res_caps = static_cast<double*>(memory);
        ask_for_large_pages(memory, arc_limit * sizeof(double));
    }
    for (int i = 0; i < node_num; ++i) {
        nodes[i].parent_arc = kNoArc;
        links[i].term_cap = 0;
    }
    flow = 0;
}

void Graph::add_terminal_caps(int i, double source_cap, double sink_cap) {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    NodeLinks& node = links[i];
    const double residual = node.term_cap;
    if (residual > 0) {
        source_cap += residual;
    } else {
        sink_cap -= residual;
    }
    flow += source_cap < sink_cap ? source_cap : sink_cap;
    node.term_cap = source_cap - sink_cap;
}

Graph::Side Graph::node_side(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    const Node& node = nodes[i];
    return node.parent_arc != kNoArc && node.in_sink ? SINK : SOURCE;
}

double Graph::terminal_cap(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    return links[i].term_cap;
}

std::vector<Graph::OutArc> Graph::out_arcs(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    STROKECUT_CHECK(res_caps != nullptr);
    std::vector<OutArc> result;
    for (int a = links[i].first_arc; a != kNoArc; a = arcs[a].next_out) {
        const int back = reverse(a);
        result.push_back({arcs[a].target, res_caps[a], arcs[back].target, res_caps[back]});
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Solver

double Graph::max_flow() {
    STROKECUT_CHECK(res_caps != nullptr);
    const std::size_t orphan_room = node_num > 0 ? static_cast<std::size_t>(node_num) : 1;
    path_orphans = allocate_records<int>(orphan_room, error_callback);
    orphan_ring = allocate_records<int>(orphan_room, error_callback);
    init_trees();

    int current = kNoNode;
    while (true) {
        if (current != kNoNode) {
            links[current].queue_next = kNoNode;
            if (nodes[current].parent_arc == kNoArc) current = kNoNode;
        }
        int i = current;
        if (i == kNoNode) {
            i = pop_active();
            if (i == kNoNode) break;
        }
        const int middle = grow_trees_from(i);
        ++step_clock;
        if (middle != kNoArc) {
            // Linking i to itself keeps it out of the queues while the trees are repaired; it is
            // scanned again at once afterwards if it still belongs to a tree.
            links[i].queue_next = i;
            current = i;
            augment_path(middle);
            adopt_orphans();
        } else {
            current = kNoNode;
        }
    }

    std::free(path_orphans);
    std::free(orphan_ring);
    path_orphans = orphan_ring = nullptr;
    return flow;
}

void Graph::init_trees() {
    active_first[0] = active_last[0] = kNoNode;
    active_first[1] = active_last[1] = kNoNode;
    path_orphan_count = 0;
    ring_head = ring_size = 0;
    step_clock = 0;
    for (int i = 0; i < node_num; ++i) {
        Node& node = nodes[i];
        const double term_cap = links[i].term_cap;
        links[i].queue_next = kNoNode;
        node.stamp = 0;
        if (term_cap > 0) {
            node.in_sink = 0;
            node.parent_arc = kTerminalMark;
            push_active(i);
            node.dist = 1;
        } else if (term_cap < 0) {
            node.in_sink = 1;
            node.parent_arc = kTerminalMark;
            push_active(i);
            node.dist = 1;
        } else {
            node.parent_arc = kNoArc;
        }
    }
}

int Graph::pop_active() {
    while (true) {
        if (active_first[0] == kNoNode) {
            active_first[0] = active_first[1];
            active_last[0] = active_last[1];
            active_first[1] = active_last[1] = kNoNode;
            if (active_first[0] == kNoNode) return kNoNode;
        }
        const int i = active_first[0];
        NodeLinks& link = links[i];
        if (link.queue_next == i) {
            active_first[0] = active_last[0] = kNoNode;
        } else {
            active_first[0] = link.queue_next;
        }
        link.queue_next = kNoNode;
        if (nodes[i].parent_arc != kNoArc) return i;  // else it left its tree while queued
    }
}

void Graph::push_active(int j) {
    if (links[j].queue_next != kNoNode) return;
    if (active_last[1] != kNoNode) {
        links[active_last[1]].queue_next = j;
    } else {
        active_first[1] = j;
    }
    active_last[1] = j;
    links[j].queue_next = j;
}

// One growth step: scans the arcs leaving i, takes free neighbours into i's tree, hangs
// neighbours of the same tree under i where that makes them nearer to the terminal, and stops at
// the first arc that joins the two trees. Returns that arc (source tree to sink tree) or none.
int Graph::grow_trees_from(int i) {
    // Local copies: the stores into the neighbours cannot change them, so the compiler need not
    // reload them on every arc.
    Node* const node_array = nodes;
    const Arc* const arc_array = arcs;
    const double* const residuals = res_caps;
    const Node& from = node_array[i];
    const int from_stamp = from.stamp;
    const unsigned from_dist = from.dist;
    if (!from.in_sink) {
        for (int a = links[i].first_arc; a != kNoArc; a = arc_array[a].next_out) {
            if (residuals[a] == 0) continue;
            const int j = arc_array[a].target;
            Node& to = node_array[j];
            if (to.parent_arc == kNoArc) {
                to.in_sink = 0;
                set_parent(to, reverse(a), i);
                to.stamp = from_stamp;
                to.dist = from_dist + 1;
                push_active(j);
            } else if (to.in_sink) {
                return a;
            } else if (to.stamp <= from_stamp && to.dist > from_dist) {
                set_parent(to, reverse(a), i);
                to.stamp = from_stamp;
                to.dist = from_dist + 1;
            }
        }
    } else {
        for (int a = links[i].first_arc; a != kNoArc; a = arc_array[a].next_out) {
            if (residuals[reverse(a)] == 0) continue;
            const int j = arc_array[a].target;
            Node& to = node_array[j];
            if (to.parent_arc == kNoArc) {
                to.in_sink = 1;
                set_parent(to, reverse(a), i);
                to.stamp = from_stamp;
                to.dist = from_dist + 1;
                push_active(j);
            } else if (!to.in_sink) {
                return reverse(a);
            } else if (to.stamp <= from_stamp && to.dist > from_dist) {
                set_parent(to, reverse(a), i);
                to.stamp = from_stamp;
                to.dist = from_dist + 1;
            }
        }
    }
    return kNoArc;
}

void Graph::augment_path(int middle) {
    // Bottleneck along source root -> ... -> middle -> ... -> sink root.
    double bottleneck = res_caps[middle];
    int n = arcs[reverse(middle)].target;
    for (; nodes[n].parent_arc != kTerminalMark; n = nodes[n].parent_node) {
        const double capacity = res_caps[reverse(nodes[n].parent_arc)];
        if (capacity < bottleneck) bottleneck = capacity;
    }
    if (links[n].term_cap < bottleneck) bottleneck = links[n].term_cap;
    n = arcs[middle].target;
    for (; nodes[n].parent_arc != kTerminalMark; n = nodes[n].parent_node) {
        const double capacity = res_caps[nodes[n].parent_arc];
        if (capacity < bottleneck) bottleneck = capacity;
    }
    if (-links[n].term_cap < bottleneck) bottleneck = -links[n].term_cap;

    res_caps[reverse(middle)] += bottleneck;
    res_caps[middle] = reduced(res_caps[middle], bottleneck);

    // Push along the source side; every saturated link makes its child an orphan.
    n = arcs[reverse(middle)].target;
    while (true) {
        const int a = nodes[n].parent_arc;
        if (a == kTerminalMark) break;
        const int parent = nodes[n].parent_node;
        res_caps[a] += bottleneck;
        double& back = res_caps[reverse(a)];
        back = reduced(back, bottleneck);
        if (back == 0) push_orphan_front(n);
        n = parent;
    }
    links[n].term_cap = reduced(links[n].term_cap, bottleneck);
    if (links[n].term_cap == 0) push_orphan_front(n);

    // And along the sink side.
    n = arcs[middle].target;
    while (true) {
        const int a = nodes[n].parent_arc;
        if (a == kTerminalMark) break;
        const int parent = nodes[n].parent_node;
        res_caps[reverse(a)] += bottleneck;
        res_caps[a] = reduced(res_caps[a], bottleneck);
        if (res_caps[a] == 0) push_orphan_front(n);
        n = parent;
    }
    NodeLinks& sink_root = links[n];
    sink_root.term_cap = -sink_root.term_cap == bottleneck ? 0.0 : sink_root.term_cap + bottleneck;
    if (sink_root.term_cap == 0) push_orphan_front(n);

    flow += bottleneck;
}

// Handles the augmentation's orphans one at a time, last pushed first; the orphans each of them
// leaves behind are all handled, first in first out, before the next one.
void Graph::adopt_orphans() {
    while (path_orphan_count > 0) {
        orphan_ring[0] = path_orphans[--path_orphan_count];
        ring_head = 0;
        ring_size = 1;
        while (ring_size > 0) {
            const int n = orphan_ring[ring_head];
            if (++ring_head == node_num) ring_head = 0;
            --ring_size;
            if (nodes[n].in_sink) {
                adopt_orphan<true>(n);
            } else {
                adopt_orphan<false>(n);
            }
        }
    }
}

// Finds orphan n of the source tree (kSinkTree false) or the sink tree a new parent: among the
// neighbours of its tree joined by an arc with residual capacity in the tree's direction (into n
// for the source tree, out of n for the sink tree), the one nearest to the terminal, as measured
// by walking up to the terminal or to a node stamped in this step. Without one, n leaves the tree:
// its neighbours in the tree become active where they could grow into n again, and its children
// become orphans.
template <bool kSinkTree>
void Graph::adopt_orphan(int n) {
    // The arc that carries flow between n and its neighbour over a0, towards the sink.
    auto tree_arc = [](int a0) { return kSinkTree ? a0 : reverse(a0); };
    int best = kNoArc;
    int best_node = kNoNode;
    int best_dist = kInfiniteDist;
    for (int a0 = links[n].first_arc; a0 != kNoArc; a0 = arcs[a0].next_out) {
        if (res_caps[tree_arc(a0)] == 0) continue;
        const int j = arcs[a0].target;
        if (nodes[j].in_sink != kSinkTree || nodes[j].parent_arc == kNoArc) continue;

        // Walk up from j to the first node stamped in this step, or to the terminal.
        int d = 0;
        int m = j;
        while (true) {
            Node& walked = nodes[m];
            if (walked.stamp == step_clock) {
                d += walked.dist;
                break;
            }
            const int p = walked.parent_arc;
            ++d;
            if (p == kTerminalMark) {
                walked.stamp = step_clock;
                walked.dist = 1;
                break;
            }
            if (p == kOrphanMark) {
                d = kInfiniteDist;
                break;
            }
            m = walked.parent_node;
        }
        if (d < kInfiniteDist) {
            if (d < best_dist) {
                best = a0;
                best_node = j;
                best_dist = d;
            }
            for (m = j; nodes[m].stamp != step_clock; m = nodes[m].parent_node) {
                nodes[m].stamp = step_clock;
                nodes[m].dist = d;
                --d;
            }
        }
    }

    Node& orphan = nodes[n];
    if (best != kNoArc) {
        set_parent(orphan, best, best_node);
        orphan.stamp = step_clock;
        orphan.dist = best_dist + 1;
        return;
    }

    orphan.parent_arc = kNoArc;
    for (int a0 = links[n].first_arc; a0 != kNoArc; a0 = arcs[a0].next_out) {
        const int j = arcs[a0].target;
        const Node& neighbour = nodes[j];
        if (neighbour.in_sink != kSinkTree || neighbour.parent_arc == kNoArc) continue;
        if (res_caps[tree_arc(a0)] != 0) push_active(j);
        const int p = neighbour.parent_arc;
        if (p != kTerminalMark && p != kOrphanMark && neighbour.parent_node == n) {
            push_orphan_back(j);
        }
    }
}

void Graph::push_orphan_front(int n) {
    nodes[n].parent_arc = kOrphanMark;
    path_orphans[path_orphan_count++] = n;
}

void Graph::push_orphan_back(int n) {
    nodes[n].parent_arc = kOrphanMark;
    int slot = ring_head + ring_size;
    if (slot >= node_num) slot -= node_num;
    orphan_ring[slot] = n;
    ++ring_size;
}

void Graph::set_parent(Node& node, int arc, int parent) {
    node.parent_arc = arc;
    node.parent_node = parent;
}

}  // namespace strokecut
