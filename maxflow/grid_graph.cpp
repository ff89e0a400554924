#include "maxflow/grid_graph.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/thread_pool.h"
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

int GridGraph::band_count(int threads) const {
    constexpr std::int64_t kMinBandPixels = 16384;
    constexpr int kBandsPerThread = 4;
    const std::int64_t pixels = std::int64_t{rows_} * cols_;
    if (threads <= 1 || pixels < 2 * kMinBandPixels) return 1;
    return static_cast<int>(std::min<std::int64_t>(
        {rows_, pixels / kMinBandPixels, std::int64_t{threads} * kBandsPerThread}));
}

void GridGraph::release_memory_keeping_flow(int threads) {
    STROKECUT_CHECK(residuals_ != nullptr);
    // Most pairs carry no flow: a byte per pixel marks the pairs that do, and their flows follow
    // in the order replace_pair_caps_keeping_flow reads them (pixels row by row, directions
    // 0..3). Pairs with a border node have no flow.
    auto pair_flow = [this](int i, int d) {
        // With capacity c each way, a flow f from i to j leaves c - f forward, c + f back.
        return packed_flow((arcs_of(i + offset_[d])[opposite(d)] - arcs_of(i)[d]) / 2);
    };
    const std::size_t pixels = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
    const int bands = band_count(threads);
    // The flows of each row, then where each row's go.
    std::vector<std::size_t> row_start(static_cast<std::size_t>(rows_) + 1, 0);
    ThreadPool::shared().run(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        for (int y = band_row(static_cast<int>(band), bands);
             y < band_row(static_cast<int>(band) + 1, bands); ++y) {
            std::size_t flowing = 0;
            for (int x = 0; x < cols_; ++x) {
                for (int d = 0; d < 4; ++d) flowing += (pair_flow(index(y, x), d) & 0x7FFF) != 0;
            }
            row_start[y + 1] = flowing;
        }
    });
    for (int y = 0; y < rows_; ++y) row_start[y + 1] += row_start[y];
    // They are written over the node records first (at most 9 bytes a pixel, the records 16),
    // which the cut no longer needs, and copied to a block of their own once the arcs and the
    // terminals are freed, so that the memory stays within the grid's.
    const std::size_t bytes = pixels + 2 * row_start[rows_];
    std::uint8_t* const all_marks = reinterpret_cast<std::uint8_t*>(nodes_);
    ThreadPool::shared().run(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        const int first = band_row(static_cast<int>(band), bands);
        std::uint8_t* marks = all_marks + static_cast<std::size_t>(first) * cols_;
        std::uint8_t* values = all_marks + pixels + 2 * row_start[first];
        for (int y = first; y < band_row(static_cast<int>(band) + 1, bands); ++y) {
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
    });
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

std::vector<std::size_t> GridGraph::kept_row_offsets(int bands, int threads) const {
    std::vector<std::size_t> offsets(static_cast<std::size_t>(rows_) + 1, 0);
    ThreadPool::shared().run(static_cast<std::size_t>(bands), threads, [&](std::size_t band) {
        for (int y = band_row(static_cast<int>(band), bands);
             y < band_row(static_cast<int>(band) + 1, bands); ++y) {
            const std::uint8_t* marks = kept_marks_ + static_cast<std::size_t>(y) * cols_;
            std::size_t flowing = 0;
            for (int x = 0; x < cols_; ++x) flowing += std::popcount(marks[x]);
            offsets[y + 1] = 2 * flowing;
        }
    });
    for (int y = 0; y < rows_; ++y) offsets[y + 1] += offsets[y];
    return offsets;
}

double GridGraph::kept_pair_flow(double cap, std::uint8_t mark, int d, const char*& values) {
    if ((mark >> d & 1) == 0) return 0.0;
    std::uint16_t packed;
    std::memcpy(&packed, values, sizeof packed);
    values += sizeof packed;
    double flow = unpacked_flow(packed);
    if (flow > cap) flow = cap;
    if (flow < -cap) flow = -cap;
    return flow;
}

void GridGraph::replace_pair_cap(int i, int d, double cap, std::uint8_t mark, const char*& values,
                                 bool enters_neighbour) {
    const int j = i + offset_[d];
    const double flow = kept_pair_flow(cap, mark, d, values);
    arcs_of(i)[d] = cap - flow;
    arcs_of(j)[opposite(d)] = cap + flow;
    term_caps_[i] -= flow;
    if (enters_neighbour) term_caps_[j] += flow;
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

namespace {

// A strip of the parallel solve has at least this many rows and pixels: below that, the joins
// cost more than the strips save. There are up to two strips a thread, since the work of a
// strip varies with what it shows (the object's outline costs most): a thread that is done
// takes the next strip.
constexpr int kMinStripRows = 8;
constexpr std::int64_t kMinStripPixels = 2048;
constexpr int kStripsPerThread = 2;

}  // namespace

void GridGraph::take_orphan_arrays() {
    const std::size_t count = static_cast<std::size_t>(node_count_);
    path_orphans_ = static_cast<int*>(std::malloc(count * sizeof(int)));
    orphan_ring_ = static_cast<int*>(std::malloc(count * sizeof(int)));
    if (path_orphans_ == nullptr || orphan_ring_ == nullptr) {
        free_orphan_arrays();
        fail_out_of_memory(error_callback_);
    }
}

void GridGraph::free_orphan_arrays() {
    std::free(path_orphans_);
    std::free(orphan_ring_);
    path_orphans_ = orphan_ring_ = nullptr;
}

GridGraph::Search GridGraph::search_over(int first, int end) {
    Search s;
    s.first = first;
    s.end = end;
    s.path_orphans = path_orphans_ + first;
    s.orphan_ring = orphan_ring_ + first;
    return s;
}

double GridGraph::max_flow() {
    STROKECUT_CHECK(residuals_ != nullptr);
    take_orphan_arrays();
    Search whole = search_over(0, node_count_);
    whole.flow = flow_;
    init_trees(whole);
    run_search<false>(whole);
    flow_ = whole.flow;
    free_orphan_arrays();
    return flow_;
}

int GridGraph::strip_count(int rows, int cols, int threads) {
    const std::int64_t pixels = std::int64_t{rows} * cols;
    if (threads <= 1) return 1;
    const std::int64_t by_size =
        std::min<std::int64_t>(rows / kMinStripRows, pixels / kMinStripPixels);
    const std::int64_t by_threads = std::int64_t{threads} * kStripsPerThread;
    return static_cast<int>(std::max<std::int64_t>(1, std::min(by_threads, by_size)));
}

double GridGraph::max_flow(int threads) {
    return max_flow_in_strips(strip_count(rows_, cols_, threads), threads);
}

double GridGraph::max_flow_in_strips(int strips, int threads) {
    STROKECUT_CHECK(residuals_ != nullptr);
    STROKECUT_CHECK(strips >= 1 && strips <= std::max(rows_, 1));
    if (strips == 1) return max_flow();
    take_orphan_arrays();

    // Strip k holds rows [first_row[k], first_row[k + 1]). Its search keeps to its own nodes,
    // as if the links to the next strips were 0; they carry no flow until the join over them.
    std::vector<int> first_row(static_cast<std::size_t>(strips) + 1);
    for (int k = 0; k <= strips; ++k) {
        first_row[k] = static_cast<int>(std::int64_t{rows_} * k / strips);
    }

    // A search and the strip its range starts with.
    struct Part {
        Search search;
        int first_strip;
    };
    std::vector<Part> parts;
    for (int k = 0; k < strips; ++k) {
        const int first = k == 0 ? 0 : index(first_row[k], -1);
        const int end = k == strips - 1 ? node_count_ : index(first_row[k + 1], -1);
        parts.push_back({search_over(first, end), k});
    }
    parts.front().search.flow = flow_;
    ThreadPool& pool = ThreadPool::shared();
    auto run_side_by_side = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
        pool.run(count, static_cast<int>(std::min<std::size_t>(threads, count)), task);
    };
    run_side_by_side(parts.size(), [&](std::size_t k) {
        init_trees(parts[k].search);
        run_search<true>(parts[k].search);
    });

    // Joins, in rounds: parts 2m and 2m + 1 become one (a last odd part waits for the next
    // round). The join takes in the links of their boundary and goes on from both searches'
    // trees, which stay valid; only the tree nodes along the boundary can have new arcs to
    // grow along, so they start the active queue. Its step clock starts past both parts', so
    // that no stamp of theirs passes for one of this step.
    while (parts.size() > 1) {
        std::vector<Part> joined((parts.size() + 1) / 2);
        run_side_by_side(parts.size() / 2, [&](std::size_t m) {
            const Search& upper = parts[2 * m].search;
            const Search& lower = parts[2 * m + 1].search;
            const int boundary = parts[2 * m + 1].first_strip;
            Search join = search_over(upper.first, lower.end);
            join.flow = upper.flow + lower.flow;
            join.step_clock = std::max(upper.step_clock, lower.step_clock) + 1;
            for (int row : {first_row[boundary] - 1, first_row[boundary]}) {
                for (int x = 0; x < cols_; ++x) {
                    const int i = index(row, x);
                    if (nodes_[i].parent != kNoParent) push_active(join, i);
                }
            }
            run_search<true>(join);
            joined[m] = {join, parts[2 * m].first_strip};
        });
        if (parts.size() % 2 == 1) joined.back() = parts.back();
        parts.swap(joined);
    }
    flow_ = parts.front().search.flow;
    free_orphan_arrays();
    return flow_;
}

template <bool kBounded>
void GridGraph::run_search(Search& s) {
    int current = kNoNode;
    while (true) {
        if (current != kNoNode) {
            nodes_[current].queue_next = kNoNode;
            if (nodes_[current].parent == kNoParent) current = kNoNode;
        }
        int i = current;
        if (i == kNoNode) {
            i = pop_active(s);
            if (i == kNoNode) break;
        }
        int middle_node = kNoNode;
        int middle_direction = 0;
        const bool met = nodes_[i].in_sink
                             ? grow_tree_from<true, kBounded>(s, i, middle_node, middle_direction)
                             : grow_tree_from<false, kBounded>(s, i, middle_node, middle_direction);
        ++s.step_clock;
        if (met) {
            // Linking i to itself keeps it out of the queues while the trees are repaired; it is
            // scanned again at once afterwards if it still belongs to a tree.
            nodes_[i].queue_next = i;
            current = i;
            augment(s, middle_node, middle_direction);
            adopt_orphans<kBounded>(s);
        } else {
            current = kNoNode;
        }
    }
}

void GridGraph::init_trees(Search& s) {
    s.active_first[0] = s.active_last[0] = kNoNode;
    s.active_first[1] = s.active_last[1] = kNoNode;
    s.path_orphan_count = 0;
    s.ring_head = s.ring_size = 0;
    s.step_clock = 0;
    for (int i = s.first; i < s.end; ++i) {
        Node& node = nodes_[i];
        const double term_cap = term_caps_[i];
        node.queue_next = kNoNode;
        node.stamp = 0;
        if (term_cap > 0 || term_cap < 0) {  // not for 0, nor for NaN (as in Graph)
            node.in_sink = term_cap < 0;
            node.parent = kTerminal;
            push_active(s, i);
            node.dist = 1;
        } else {
            node.parent = kNoParent;
        }
    }
}

int GridGraph::pop_active(Search& s) {
    while (true) {
        if (s.active_first[0] == kNoNode) {
            s.active_first[0] = s.active_first[1];
            s.active_last[0] = s.active_last[1];
            s.active_first[1] = s.active_last[1] = kNoNode;
            if (s.active_first[0] == kNoNode) return kNoNode;
        }
        const int i = s.active_first[0];
        Node& node = nodes_[i];
        if (node.queue_next == i) {
            s.active_first[0] = s.active_last[0] = kNoNode;
        } else {
            s.active_first[0] = node.queue_next;
        }
        node.queue_next = kNoNode;
        if (node.parent != kNoParent) return i;  // else it left its tree while queued
    }
}

void GridGraph::push_active(Search& s, int j) {
    if (nodes_[j].queue_next != kNoNode) return;
    if (s.active_last[1] != kNoNode) {
        nodes_[s.active_last[1]].queue_next = j;
    } else {
        s.active_first[1] = j;
    }
    s.active_last[1] = j;
    nodes_[j].queue_next = j;
}
// One growth step from i (in the sink tree when kSinkTree): takes free neighbours into i's tree,
// hangs neighbours of the same tree under i where that brings them nearer to the terminal, and
// stops at the first arc with residual capacity into the other tree. Returns whether it met the
// other tree, with that arc (from the source tree to the sink tree) as node and direction.
template <bool kSinkTree, bool kBounded>
bool GridGraph::grow_tree_from(Search& s, int i, int& middle_node, int& middle_direction) {
    Node* const nodes = nodes_;
    const double* const residuals = residuals_;
    const double* const out = residuals + static_cast<std::size_t>(i) * kDirections;
    const int from_stamp = nodes[i].stamp;
    const unsigned from_dist = nodes[i].dist;
    for (int d = 0; d < kDirections; ++d) {
        const int j = i + offset_[d];
        if (kBounded && !s.holds(j)) continue;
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
            push_active(s, j);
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
void GridGraph::augment(Search& s, int middle_node, int middle_direction) {
    Node* const nodes = nodes_;
    auto arc = [this](int n, int d) -> double& { return arcs_of(n)[d]; };
    const int source_end = middle_node;
    const int sink_end = middle_node + offset_[middle_direction];

    int* const path = s.orphan_ring;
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
        if (down == 0) push_orphan_front(s, n);
    }
    term_caps_[source_root] = reduced(term_caps_[source_root], bottleneck);
    if (term_caps_[source_root] == 0) push_orphan_front(s, source_root);

    for (int k = source_length; k < length; ++k) {
        n = path[k];
        const int d = nodes[n].parent;
        const int parent = n + offset_[d];
        arc(parent, opposite(d)) += bottleneck;
        double& up = arc(n, d);
        up = reduced(up, bottleneck);
        if (up == 0) push_orphan_front(s, n);
    }
    double& sink_root_cap = term_caps_[sink_root];
    sink_root_cap = -sink_root_cap == bottleneck ? 0.0 : sink_root_cap + bottleneck;
    if (sink_root_cap == 0) push_orphan_front(s, sink_root);

    s.flow += bottleneck;
}

// Handles the augmentation's orphans one at a time, last pushed first; the orphans each of them
// leaves behind are all handled, first in first out, before the next one.
template <bool kBounded>
void GridGraph::adopt_orphans(Search& s) {
    const int ring_capacity = s.end - s.first;
    while (s.path_orphan_count > 0) {
        s.orphan_ring[0] = s.path_orphans[--s.path_orphan_count];
        s.ring_head = 0;
        s.ring_size = 1;
        while (s.ring_size > 0) {
            const int n = s.orphan_ring[s.ring_head];
            if (++s.ring_head == ring_capacity) s.ring_head = 0;
            --s.ring_size;
            if (nodes_[n].in_sink) {
                adopt_orphan<true, kBounded>(s, n);
            } else {
                adopt_orphan<false, kBounded>(s, n);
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
template <bool kSinkTree, bool kBounded>
void GridGraph::adopt_orphan(Search& s, int n) {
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
        if (kBounded && !s.holds(j)) continue;
        if (tree_residual(j, d) == 0) continue;
        if (nodes[j].in_sink != kSinkTree || nodes[j].parent == kNoParent) continue;

        // Walk up from j to the first node stamped in this step, or to the terminal.
        int dist = 0;
        int m = j;
        while (true) {
            Node& walked = nodes[m];
            if (walked.stamp == s.step_clock) {
                dist += walked.dist;
                break;
            }
            const int p = walked.parent;
            ++dist;
            if (p == kTerminal) {
                walked.stamp = s.step_clock;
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
            for (m = j; nodes[m].stamp != s.step_clock; m += offset_[nodes[m].parent]) {
                nodes[m].stamp = s.step_clock;
                nodes[m].dist = dist;
                --dist;
            }
        }
    }

    Node& orphan = nodes[n];
    if (best_direction >= 0) {
        orphan.parent = static_cast<std::uint8_t>(best_direction);
        orphan.stamp = s.step_clock;
        orphan.dist = best_dist + 1;
        return;
    }

    orphan.parent = kNoParent;
    for (int d = 0; d < kDirections; ++d) {
        const int j = n + offset_[d];
        if (kBounded && !s.holds(j)) continue;
        const Node& neighbour = nodes[j];
        if (neighbour.in_sink != kSinkTree || neighbour.parent == kNoParent) continue;
        if (tree_residual(j, d) != 0) push_active(s, j);
        if (neighbour.parent == opposite(d)) push_orphan_back(s, j);
    }
}

void GridGraph::push_orphan_front(Search& s, int n) {
    nodes_[n].parent = kOrphan;
    s.path_orphans[s.path_orphan_count++] = n;
}

void GridGraph::push_orphan_back(Search& s, int n) {
    nodes_[n].parent = kOrphan;
    const int ring_capacity = s.end - s.first;
    int slot = s.ring_head + s.ring_size;
    if (slot >= ring_capacity) slot -= ring_capacity;
    s.orphan_ring[slot] = n;
    ++s.ring_size;
}

}  // namespace strokecut
