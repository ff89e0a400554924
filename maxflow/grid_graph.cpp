#include "maxflow/grid_graph.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "maxflow/solver_support.h"

namespace strokecut {

namespace {

using maxflow_detail::ask_for_large_pages;
using maxflow_detail::reduced;

constexpr std::size_t kCacheLine = 64;

// Zeroed memory for `count` records of `size` bytes, or the memory failure path. Large blocks
// come straight from the system, whose pages are zero until first written.
void* zeroed_records(std::size_t count, std::size_t size, ErrorCallback error_callback) {
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / size - kCacheLine) {
        fail_out_of_memory(error_callback);
    }
    void* memory = std::calloc(count * size + kCacheLine, 1);
    if (memory == nullptr) fail_out_of_memory(error_callback);
    return memory;
}

}  // namespace

GridGraph::GridGraph(int rows, int cols, ErrorCallback error_callback)
    : rows_(rows), cols_(cols), error_callback_(error_callback) {
    STROKECUT_CHECK(rows >= 0 && cols >= 0);
    const std::int64_t count = (std::int64_t{rows} + 2) * (std::int64_t{cols} + 2);
    if (count > INT_MAX) fail_out_of_memory(error_callback);
    stride_ = cols + 2;
    node_count_ = static_cast<int>(count);
    for (int d = 0; d < kDirections; ++d) offset_[d] = kDy[d] * stride_ + kDx[d];
    try {
        allocate();
    } catch (...) {  // a memory failure that throws (make_memory_failures_throw)
        release_memory();
        throw;
    }
}

GridGraph::~GridGraph() { release_memory(); }

void GridGraph::allocate() {
    allocate_arcs_and_terminals();
    allocate_nodes();
    flow_ = 0;
}

void GridGraph::allocate_arcs_and_terminals() {
    const std::size_t count = static_cast<std::size_t>(node_count_);
    residual_block_ = zeroed_records(count, kDirections * sizeof(double), error_callback_);
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(residual_block_);
    residuals_ = reinterpret_cast<double*>((raw + kCacheLine - 1) & ~(kCacheLine - 1));
    term_caps_ = static_cast<double*>(zeroed_records(count, sizeof(double), error_callback_));
    ask_for_large_pages(residuals_, count * kDirections * sizeof(double));
    ask_for_large_pages(term_caps_, count * sizeof(double));
}

void GridGraph::allocate_nodes() {
    const std::size_t count = static_cast<std::size_t>(node_count_);
    nodes_ = static_cast<Node*>(zeroed_records(count, sizeof(Node), error_callback_));
    ask_for_large_pages(nodes_, count * sizeof(Node));
    // Every node outside the trees, so that node_side reads SOURCE before any max_flow.
    for (std::size_t i = 0; i < count; ++i) {
        nodes_[i].parent = kNoParent;
        nodes_[i].queue_next = kNoNode;
    }
}

void GridGraph::release_memory() {
    free_arcs_and_terminals();
    std::free(nodes_);
    nodes_ = nullptr;
    std::free(kept_flows_);
    kept_flows_ = nullptr;
}

void GridGraph::free_arcs_and_terminals() {
    std::free(residual_block_);
    std::free(term_caps_);
    residual_block_ = nullptr;
    residuals_ = nullptr;
    term_caps_ = nullptr;
}

void GridGraph::reset_capacities() {
    if (residuals_ == nullptr) {
        release_memory();  // the kept flow, if any
        allocate();
        return;
    }
    const std::size_t count = static_cast<std::size_t>(node_count_);
    std::memset(residuals_, 0, count * kDirections * sizeof(double));
    std::memset(term_caps_, 0, count * sizeof(double));
    for (std::size_t i = 0; i < count; ++i) nodes_[i].parent = kNoParent;
    flow_ = 0;
}

void GridGraph::add_terminal_caps(int y, int x, double source_cap, double sink_cap) {
    check_position(y, x);
    STROKECUT_CHECK(term_caps_ != nullptr);
    double& term_cap = term_caps_[index(y, x)];
    const double residual = term_cap;
    if (residual > 0) {
        source_cap += residual;
    } else {
        sink_cap -= residual;
    }
    flow_ += source_cap < sink_cap ? source_cap : sink_cap;
    term_cap = source_cap - sink_cap;
}

namespace {

// A flow kept in 16 bits: the sign, exponent and top 7 fraction bits of the float nearest to it
// (bfloat16, truncated). The start flow of the next solve only has to be allowed by the
// capacities, which cutting it to them ensures; a coarser one leaves the solver a little more.
std::uint16_t packed_flow(double flow) {
    const float narrow = static_cast<float>(flow);
    std::uint32_t bits;
    std::memcpy(&bits, &narrow, sizeof bits);
    return static_cast<std::uint16_t>(bits >> 16);
}

double unpacked_flow(std::uint16_t packed) {
    const std::uint32_t bits = std::uint32_t{packed} << 16;
    float narrow;
    std::memcpy(&narrow, &bits, sizeof narrow);
    return narrow;
}

}  // namespace

void GridGraph::release_memory_keeping_flow() {
    STROKECUT_CHECK(residuals_ != nullptr);
    // Most pairs carry no flow: a byte per pixel marks the pairs that do, and their flows follow
    // in the order replace_pair_caps_keeping_flow reads them (pixels row by row, directions
    // 0..3). Pairs with a border node have no flow.
    auto pair_flow = [this](int i, int d) {
        // With capacity c each way, a flow f from i to j leaves c - f forward, c + f back.
        return packed_flow((arcs_of(i + offset_[d])[opposite(d)] - arcs_of(i)[d]) / 2);
    };
    const std::size_t pixels = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
    std::size_t flowing = 0;
    for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < cols_; ++x) {
            for (int d = 0; d < 4; ++d) flowing += (pair_flow(index(y, x), d) & 0x7FFF) != 0;
        }
    }
    // They are written over the node records first (at most 9 bytes a pixel, the records 16),
    // which the cut no longer needs, and copied to a block of their own once the arcs and the
    // terminals are freed, so that the memory stays within the grid's.
    const std::size_t bytes = pixels + 2 * flowing;
    std::uint8_t* marks = reinterpret_cast<std::uint8_t*>(nodes_);
    std::uint8_t* values = marks + pixels;
    for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < cols_; ++x) {
            std::uint8_t mark = 0;
            for (int d = 0; d < 4; ++d) {
                const std::uint16_t flow = pair_flow(index(y, x), d);
                if ((flow & 0x7FFF) == 0) continue;
                mark |= static_cast<std::uint8_t>(1 << d);
                std::memcpy(values, &flow, sizeof flow);
                values += sizeof flow;
            }
            *marks++ = mark;
        }
    }
    free_arcs_and_terminals();
    char* const kept = static_cast<char*>(std::malloc(bytes + 1));
    if (kept == nullptr) fail_out_of_memory(error_callback_);
    std::memcpy(kept, nodes_, bytes);
    release_memory();
    kept_flows_ = kept;
}

void GridGraph::take_arrays_for_kept_flow() {
    STROKECUT_CHECK(residuals_ == nullptr && kept_flows_ != nullptr);
    char* const kept = kept_flows_;
    try {
        allocate_arcs_and_terminals();
    } catch (...) {  // a memory failure that throws (make_memory_failures_throw)
        release_memory();
        throw;
    }
    kept_marks_ = reinterpret_cast<const std::uint8_t*>(kept);
    kept_values_ = kept + static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
}

void GridGraph::replace_pair_cap(int i, int d, double cap, std::uint8_t mark) {
    const int j = i + offset_[d];
    double flow = 0;
    if ((mark >> d & 1) != 0) {
        std::uint16_t packed;
        std::memcpy(&packed, kept_values_, sizeof packed);
        kept_values_ += sizeof packed;
        flow = unpacked_flow(packed);
        if (flow > cap) flow = cap;
        if (flow < -cap) flow = -cap;
    }
    arcs_of(i)[d] = cap - flow;
    arcs_of(j)[opposite(d)] = cap + flow;
    term_caps_[i] -= flow;
    term_caps_[j] += flow;
}

// The kept flows go, and the flow already sent is counted: add_terminal_caps counts as flow all
// that a node can pass from its source capacity and net inflow to its sink capacity and net
// outflow, so the net outflows, which only pass the flow on, are taken off here.
void GridGraph::finish_kept_flow() {
    std::free(kept_flows_);
    kept_flows_ = nullptr;
    try {
        allocate_nodes();
    } catch (...) {  // a memory failure that throws (make_memory_failures_throw)
        release_memory();
        throw;
    }
    flow_ = 0;
    for (int i = 0; i < node_count_; ++i) {
        if (term_caps_[i] < 0) flow_ += term_caps_[i];
    }
}

double GridGraph::arc_residual(int y, int x, int direction) const {
    check_position(y, x);
    STROKECUT_CHECK(direction >= 0 && direction < kDirections);
    STROKECUT_CHECK(residuals_ != nullptr);
    return arcs_of(index(y, x))[direction];
}

double GridGraph::terminal_cap(int y, int x) const {
    check_position(y, x);
    STROKECUT_CHECK(term_caps_ != nullptr);
    return term_caps_[index(y, x)];
}

// ---------------------------------------------------------------------------------------------
// Solver: the steps of Graph::max_flow, with arcs named by node and direction.

double GridGraph::max_flow() {
    STROKECUT_CHECK(residuals_ != nullptr);
    const std::size_t count = static_cast<std::size_t>(node_count_);
    path_orphans_ = static_cast<int*>(std::malloc(count * sizeof(int)));
    orphan_ring_ = static_cast<int*>(std::malloc(count * sizeof(int)));
    if (path_orphans_ == nullptr || orphan_ring_ == nullptr) {
        std::free(path_orphans_);
        std::free(orphan_ring_);
        path_orphans_ = orphan_ring_ = nullptr;
        fail_out_of_memory(error_callback_);
    }
    init_trees();

    int current = kNoNode;
    while (true) {
        if (current != kNoNode) {
            nodes_[current].queue_next = kNoNode;
            if (nodes_[current].parent == kNoParent) current = kNoNode;
        }
        int i = current;
        if (i == kNoNode) {
            i = pop_active();
            if (i == kNoNode) break;
        }
        int middle_node = kNoNode;
        int middle_direction = 0;
        const bool met = nodes_[i].in_sink
                             ? grow_tree_from<true>(i, middle_node, middle_direction)
                             : grow_tree_from<false>(i, middle_node, middle_direction);
        ++step_clock_;
        if (met) {
            // Linking i to itself keeps it out of the queues while the trees are repaired; it is
            // scanned again at once afterwards if it still belongs to a tree.
            nodes_[i].queue_next = i;
            current = i;
            augment(middle_node, middle_direction);
            adopt_orphans();
        } else {
            current = kNoNode;
        }
    }

    std::free(path_orphans_);
    std::free(orphan_ring_);
    path_orphans_ = orphan_ring_ = nullptr;
    return flow_;
}

void GridGraph::init_trees() {
    active_first_[0] = active_last_[0] = kNoNode;
    active_first_[1] = active_last_[1] = kNoNode;
    path_orphan_count_ = 0;
    ring_head_ = ring_size_ = 0;
    step_clock_ = 0;
    for (int i = 0; i < node_count_; ++i) {
        Node& node = nodes_[i];
        const double term_cap = term_caps_[i];
        node.queue_next = kNoNode;
        node.stamp = 0;
        if (term_cap > 0 || term_cap < 0) {  // not for 0, nor for NaN (as in Graph)
            node.in_sink = term_cap < 0;
            node.parent = kTerminal;
            push_active(i);
            node.dist = 1;
        } else {
            node.parent = kNoParent;
        }
    }
}

int GridGraph::pop_active() {
    while (true) {
        if (active_first_[0] == kNoNode) {
            active_first_[0] = active_first_[1];
            active_last_[0] = active_last_[1];
            active_first_[1] = active_last_[1] = kNoNode;
            if (active_first_[0] == kNoNode) return kNoNode;
        }
        const int i = active_first_[0];
        Node& node = nodes_[i];
        if (node.queue_next == i) {
            active_first_[0] = active_last_[0] = kNoNode;
        } else {
            active_first_[0] = node.queue_next;
        }
        node.queue_next = kNoNode;
        if (node.parent != kNoParent) return i;  // else it left its tree while queued
    }
}

void GridGraph::push_active(int j) {
    if (nodes_[j].queue_next != kNoNode) return;
    if (active_last_[1] != kNoNode) {
        nodes_[active_last_[1]].queue_next = j;
    } else {
        active_first_[1] = j;
    }
    active_last_[1] = j;
    nodes_[j].queue_next = j;
}

// One growth step from i (in the sink tree when kSinkTree): takes free neighbours into i's tree,
// hangs neighbours of the same tree under i where that brings them nearer to the terminal, and
// stops at the first arc with residual capacity into the other tree. Returns whether it met the
// other tree, with that arc (from the source tree to the sink tree) as node and direction.
template <bool kSinkTree>
bool GridGraph::grow_tree_from(int i, int& middle_node, int& middle_direction) {
    Node* const nodes = nodes_;
    const double* const residuals = residuals_;
    const double* const out = residuals + static_cast<std::size_t>(i) * kDirections;
    const int from_stamp = nodes[i].stamp;
    const unsigned from_dist = nodes[i].dist;
    for (int d = 0; d < kDirections; ++d) {
        const int j = i + offset_[d];
        const int back = opposite(d);
        // The arc the tree's flow would take: i -> j in the source tree, j -> i in the sink tree.
        const double residual =
            kSinkTree ? residuals[static_cast<std::size_t>(j) * kDirections + back] : out[d];
        if (residual == 0) continue;
        Node& to = nodes[j];
        if (to.parent == kNoParent) {
            to.in_sink = kSinkTree;
            to.parent = static_cast<std::uint8_t>(back);
            to.stamp = from_stamp;
            to.dist = from_dist + 1;
            push_active(j);
        } else if (to.in_sink != kSinkTree) {
            middle_node = kSinkTree ? j : i;
            middle_direction = kSinkTree ? back : d;
            return true;
        } else if (to.stamp <= from_stamp && to.dist > from_dist) {
            to.parent = static_cast<std::uint8_t>(back);
            to.stamp = from_stamp;
            to.dist = from_dist + 1;
        }
    }
    return false;
}

// Pushes the bottleneck along source root -> ... -> middle arc -> ... -> sink root; every link
// it saturates makes its child an orphan. The first walk up each tree follows the parents one
// by one and records the nodes; the second reads them from that record, so its loads do not wait
// on each other. The record lives in the orphan ring, which is empty between adoptions.
void GridGraph::augment(int middle_node, int middle_direction) {
    Node* const nodes = nodes_;
    auto arc = [this](int n, int d) -> double& { return arcs_of(n)[d]; };
    const int source_end = middle_node;
    const int sink_end = middle_node + offset_[middle_direction];

    int* const path = orphan_ring_;
    int length = 0;
    double bottleneck = arc(source_end, middle_direction);
    int n = source_end;
    for (; nodes[n].parent != kTerminal;) {
        path[length++] = n;
        const int d = nodes[n].parent;
        const int parent = n + offset_[d];
        const double capacity = arc(parent, opposite(d));
        if (capacity < bottleneck) bottleneck = capacity;
        n = parent;
    }
    const int source_root = n;
    const int source_length = length;
    if (term_caps_[n] < bottleneck) bottleneck = term_caps_[n];
    n = sink_end;
    for (; nodes[n].parent != kTerminal;) {
        path[length++] = n;
        const int d = nodes[n].parent;
        const double capacity = arc(n, d);
        if (capacity < bottleneck) bottleneck = capacity;
        n += offset_[d];
    }
    const int sink_root = n;
    if (-term_caps_[n] < bottleneck) bottleneck = -term_caps_[n];

    arc(sink_end, opposite(middle_direction)) += bottleneck;
    double& middle = arc(source_end, middle_direction);
    middle = reduced(middle, bottleneck);

    for (int k = 0; k < source_length; ++k) {
        n = path[k];
        const int d = nodes[n].parent;
        const int parent = n + offset_[d];
        arc(n, d) += bottleneck;
        double& down = arc(parent, opposite(d));
        down = reduced(down, bottleneck);
        if (down == 0) push_orphan_front(n);
    }
    term_caps_[source_root] = reduced(term_caps_[source_root], bottleneck);
    if (term_caps_[source_root] == 0) push_orphan_front(source_root);

    for (int k = source_length; k < length; ++k) {
        n = path[k];
        const int d = nodes[n].parent;
        const int parent = n + offset_[d];
        arc(parent, opposite(d)) += bottleneck;
        double& up = arc(n, d);
        up = reduced(up, bottleneck);
        if (up == 0) push_orphan_front(n);
    }
    double& sink_root_cap = term_caps_[sink_root];
    sink_root_cap = -sink_root_cap == bottleneck ? 0.0 : sink_root_cap + bottleneck;
    if (sink_root_cap == 0) push_orphan_front(sink_root);

    flow_ += bottleneck;
}

// Handles the augmentation's orphans one at a time, last pushed first; the orphans each of them
// leaves behind are all handled, first in first out, before the next one.
void GridGraph::adopt_orphans() {
    while (path_orphan_count_ > 0) {
        orphan_ring_[0] = path_orphans_[--path_orphan_count_];
        ring_head_ = 0;
        ring_size_ = 1;
        while (ring_size_ > 0) {
            const int n = orphan_ring_[ring_head_];
            if (++ring_head_ == node_count_) ring_head_ = 0;
            --ring_size_;
            if (nodes_[n].in_sink) {
                adopt_orphan<true>(n);
            } else {
                adopt_orphan<false>(n);
            }
        }
    }
}

// Finds orphan n of the source tree (kSinkTree false) or the sink tree a new parent: among its
// neighbours in the tree joined by an arc with residual capacity in the tree's direction (into n
// for the source tree, out of n for the sink tree), the one nearest to the terminal, as measured
// by walking up to the terminal or to a node stamped in this step. Without one, n leaves the
// tree: its neighbours in the tree become active where they could grow into n again, and its
// children become orphans.
template <bool kSinkTree>
void GridGraph::adopt_orphan(int n) {
    Node* const nodes = nodes_;
    const double* const residuals = residuals_;
    const double* const out = residuals + static_cast<std::size_t>(n) * kDirections;
    auto tree_residual = [&](int j, int d) {
        return kSinkTree ? out[d]
                         : residuals[static_cast<std::size_t>(j) * kDirections + opposite(d)];
    };
    int best_direction = -1;
    int best_dist = kInfiniteDist;
    for (int d = 0; d < kDirections; ++d) {
        const int j = n + offset_[d];
        if (tree_residual(j, d) == 0) continue;
        if (nodes[j].in_sink != kSinkTree || nodes[j].parent == kNoParent) continue;

        // Walk up from j to the first node stamped in this step, or to the terminal.
        int dist = 0;
        int m = j;
        while (true) {
            Node& walked = nodes[m];
            if (walked.stamp == step_clock_) {
                dist += walked.dist;
                break;
            }
            const int p = walked.parent;
            ++dist;
            if (p == kTerminal) {
                walked.stamp = step_clock_;
                walked.dist = 1;
                break;
            }
            if (p == kOrphan) {
                dist = kInfiniteDist;
                break;
            }
            m += offset_[p];
        }
        if (dist < kInfiniteDist) {
            if (dist < best_dist) {
                best_direction = d;
                best_dist = dist;
            }
            for (m = j; nodes[m].stamp != step_clock_; m += offset_[nodes[m].parent]) {
                nodes[m].stamp = step_clock_;
                nodes[m].dist = dist;
                --dist;
            }
        }
    }

    Node& orphan = nodes[n];
    if (best_direction >= 0) {
        orphan.parent = static_cast<std::uint8_t>(best_direction);
        orphan.stamp = step_clock_;
        orphan.dist = best_dist + 1;
        return;
    }

    orphan.parent = kNoParent;
    for (int d = 0; d < kDirections; ++d) {
        const int j = n + offset_[d];
        const Node& neighbour = nodes[j];
        if (neighbour.in_sink != kSinkTree || neighbour.parent == kNoParent) continue;
        if (tree_residual(j, d) != 0) push_active(j);
        if (neighbour.parent == opposite(d)) push_orphan_back(j);
    }
}

void GridGraph::push_orphan_front(int n) {
    nodes_[n].parent = kOrphan;
    path_orphans_[path_orphan_count_++] = n;
}

void GridGraph::push_orphan_back(int n) {
    nodes_[n].parent = kOrphan;
    int slot = ring_head_ + ring_size_;
    if (slot >= node_count_) slot -= node_count_;
    orphan_ring_[slot] = n;
    ++ring_size_;
}

}  // namespace strokecut
