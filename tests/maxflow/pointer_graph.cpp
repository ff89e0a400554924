/*
 * Finds a maximum flow by growing one search tree from the source and one from the sink until an
 * arc joins them. max_flow repeats three stages: grow_trees_from looks for a joining arc,
 * augment_path pushes flow through it and cuts saturated links, and adopt_orphans gives each cut
 * node a new parent or sets it free. The terminals are not nodes: the sign of term_cap says which
 * one a node is linked to, and terminal_mark as parent makes it a root. Records hold direct
 * pointers, so growing an array rewrites them. Residuals and flow persist between solves, while
 * init_trees rebuilds trees and queues.
 */
#include "tests/maxflow/pointer_graph.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace strokecut::testing {

namespace {

// Byte count of `count` records of `record_size` bytes, or the memory failure path when it
// cannot be represented.
std::size_t array_bytes(std::size_t count, std::size_t record_size, ErrorCallback error_callback) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // The PTRDIFF_MAX bound keeps differences between pointers into the array representable.
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / record_size) {
        fail_out_of_memory(error_callback);
    }
    return count * record_size;
}

// The memory is raw: no constructor runs, so add_node and add_edge must set the fields of a record
// before anything reads them.
template <class Record>
Record* allocate_records(std::size_t count, ErrorCallback error_callback) {
    void* memory = std::malloc(array_bytes(count, sizeof(Record), error_callback));
    if (memory == nullptr) fail_out_of_memory(error_callback);
    return static_cast<Record*>(memory);
}

// realloc moves records as plain bytes, so Record must stay trivially copyable. Addresses into the
// old array are invalid afterwards, and the caller has to rebase them.
template <class Record>
Record* reallocate_records(Record* records, std::size_t count, ErrorCallback error_callback) {
    void* memory = std::realloc(records, array_bytes(count, sizeof(Record), error_callback));
    if (memory == nullptr) fail_out_of_memory(error_callback);
    return static_cast<Record*>(memory);
}

// The same record in an array that moved from old_base to new_base.
template <class Record>
Record* rebased(Record* reference, std::uintptr_t old_base, Record* new_base) {
    // The old array may already be gone, so the distance is taken between integers. A record 3
    // places into the old array lands at new_base + 3. Null and the parent marks are not array
    // addresses and must not be passed in.
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(reference) - old_base;
    return new_base + offset / sizeof(Record);
}

// residual - amount for amount <= residual, exactly 0 when the two are equal. For finite
// values this is plain subtraction; it keeps an infinite residual that carries an infinite
// amount from turning into NaN, so a saturated infinite link still counts as saturated.
double reduced(double residual, double amount) {
    return residual == amount ? 0.0 : residual - amount;
}

}  // namespace

PointerGraph::PointerGraph(int node_hint, int edge_hint, ErrorCallback error_callback)
    : error_callback(error_callback) {
    const std::size_t node_capacity = static_cast<std::size_t>(node_hint > 16 ? node_hint : 16);
    // Arcs are added in pairs, so the capacity is kept even; add_edge can then test for a
    // completely full array and still know that two slots are free. Widening before doubling
    // avoids int overflow.
    const std::size_t arc_capacity = 2 * static_cast<std::size_t>(edge_hint > 16 ? edge_hint : 16);
    nodes = allocate_records<Node>(node_capacity, error_callback);
    arcs = allocate_records<Arc>(arc_capacity, error_callback);
    node_end = nodes;
    node_limit = nodes + node_capacity;
    arc_end = arcs;
    arc_limit = arcs + arc_capacity;
}

PointerGraph::~PointerGraph() {
    release_orphan_blocks();
    std::free(nodes);
    std::free(arcs);
}

int PointerGraph::add_node(int num) {
    STROKECUT_CHECK(num > 0);
    // The sum is formed in std::size_t because it could exceed the int range before
    // grow_node_array gets to check it.
    if (static_cast<std::size_t>(node_num) + static_cast<std::size_t>(num) > node_capacity()) {
        grow_node_array(num);
    }
    // Callers get an index rather than a pointer, since it stays valid when the array moves.
    const int first = node_num;
    for (Node* node = node_end; node != node_end + num; ++node) {
        // Only first_arc and term_cap matter for building; the rest is set so that node_side
        // reads a defined value before any max_flow has run.
        node->first_arc = nullptr;
        node->parent_arc = nullptr;
        node->queue_next = nullptr;
        node->stamp = 0;
        node->dist = 0;
        node->in_sink = 0;
        node->term_cap = 0;
    }
    node_end += num;
    node_num += num;
    return first;
}

// Grows by half, or straight to the needed size if that is larger: with 16 nodes in 16 slots,
// adding 20 needs 36, more than 24, so 36 slots are allocated. Only arc targets are rebased,
// because queue_next is cleared by init_trees before a solve uses it.
void PointerGraph::grow_node_array(int num) {
    const std::size_t needed = static_cast<std::size_t>(node_num) + static_cast<std::size_t>(num);
    // Node indices are ints: a graph with more nodes cannot be represented.
    if (needed > static_cast<std::size_t>(INT_MAX)) fail_out_of_memory(error_callback);
    const std::size_t old_capacity = node_capacity();
    std::size_t capacity = old_capacity + old_capacity / 2;
    if (capacity > static_cast<std::size_t>(INT_MAX)) capacity = static_cast<std::size_t>(INT_MAX);
    if (capacity < needed) capacity = needed;

    const std::uintptr_t old_base = reinterpret_cast<std::uintptr_t>(nodes);
    nodes = reallocate_records(nodes, capacity, error_callback);
    node_end = nodes + node_num;
    node_limit = nodes + capacity;
    // When realloc extends the block in place, the stored addresses still hold and the pass over
    // the arcs is skipped.
    if (reinterpret_cast<std::uintptr_t>(nodes) != old_base) {
        for (Arc* arc = arcs; arc != arc_end; ++arc) {
            arc->target = rebased(arc->target, old_base, nodes);
        }
    }
}

// Grows by half, rounded up to an even count, so 32 becomes 48 and 162 becomes 244. parent_arc is
// not rebased: between solves it is only compared with null, and init_trees resets it before it is
// followed.
void PointerGraph::grow_arc_array() {
    const std::size_t old_capacity = arc_capacity();
    // Read before the realloc, since arc_count is computed from arcs and arc_end, which stop
    // matching once arcs is replaced.
    const std::size_t arcs_in_use = arc_count();
    if (old_capacity > SIZE_MAX / 2) fail_out_of_memory(error_callback);
    std::size_t capacity = old_capacity + old_capacity / 2;
    if (capacity % 2 != 0) ++capacity;

    const std::uintptr_t old_base = reinterpret_cast<std::uintptr_t>(arcs);
    arcs = reallocate_records(arcs, capacity, error_callback);
    arc_end = arcs + arcs_in_use;
    arc_limit = arcs + capacity;
    if (reinterpret_cast<std::uintptr_t>(arcs) != old_base) {
        for (Node* node = nodes; node != node_end; ++node) {
            // Null ends an arc list and has no position in the array, so it must stay null;
            // reverse needs no such test because add_edge sets it on both arcs of a pair.
            if (node->first_arc != nullptr)
                node->first_arc = rebased(node->first_arc, old_base, arcs);
        }
        for (Arc* arc = arcs; arc != arc_end; ++arc) {
            if (arc->next_out != nullptr) arc->next_out = rebased(arc->next_out, old_base, arcs);
            arc->reverse = rebased(arc->reverse, old_base, arcs);
        }
    }
}

// Stores one edge as two adjacent arcs, each the other's reverse and each at the head of its tail
// node's list. Pushing flow lowers one residual and raises the other, so both must exist even when
// rev_cap is 0.
void PointerGraph::add_edge(int _i, int _j, double cap, double rev_cap) {
    STROKECUT_CHECK(_i >= 0 && _i < node_num);
    STROKECUT_CHECK(_j >= 0 && _j < node_num);
    STROKECUT_CHECK(_i != _j);
    STROKECUT_CHECK(cap >= 0);
    STROKECUT_CHECK(rev_cap >= 0);
    // Must come before any pointer into arcs is taken, because growing can move the array.
    if (arc_end == arc_limit) grow_arc_array();

    Arc* forward = arc_end;
    Arc* backward = arc_end + 1;
    arc_end += 2;
    Node* from = nodes + _i;
    Node* to = nodes + _j;

    forward->target = to;
    forward->next_out = from->first_arc;
    forward->reverse = backward;
    forward->res_cap = cap;
    from->first_arc = forward;

    backward->target = from;
    backward->next_out = to->first_arc;
    backward->reverse = forward;
    backward->res_cap = rev_cap;
    to->first_arc = backward;
}

// Folds the new capacities into the node's net link and routes the part that can run source to
// node to sink at once. With term_cap 3, adding 2 and 4 gives 5 against 4: flow rises by 4 and
// term_cap becomes 1.
void PointerGraph::add_terminal_caps(int i, double source_cap, double sink_cap) {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    Node* node = nodes + i;
    const double residual = node->term_cap;
    if (residual > 0) {
        source_cap += residual;
    } else {
        // residual is zero or negative here, so subtracting it adds its magnitude to the sink
        // side.
        sink_cap -= residual;
    }
    flow += source_cap < sink_cap ? source_cap : sink_cap;
    node->term_cap = source_cap - sink_cap;
}

PointerGraph::Side PointerGraph::node_side(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    const Node* node = nodes + i;
    // in_sink alone is not enough: a node that left the sink tree keeps its old bit, and only a
    // non-null parent_arc shows that it still belongs to a tree.
    return node->parent_arc != nullptr && node->in_sink ? SINK : SOURCE;
}

double PointerGraph::terminal_cap(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    return nodes[i].term_cap;
}

std::vector<PointerGraph::OutArc> PointerGraph::out_arcs(int i) const {
    STROKECUT_CHECK(i >= 0 && i < node_num);
    std::vector<OutArc> result;
    for (const Arc* arc = nodes[i].first_arc; arc != nullptr; arc = arc->next_out) {
        result.push_back({static_cast<int>(arc->target - nodes), arc->res_cap,
                          static_cast<int>(arc->reverse->target - nodes), arc->reverse->res_cap});
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Solver

double PointerGraph::max_flow() {
    init_trees();

    Node* current = nullptr;
    while (true) {
        if (current != nullptr) {
            // Undoes the self-link from the last augmentation. If the repair freed the node, it is
            // dropped and the next one comes from the queue.
            current->queue_next = nullptr;
            if (current->parent_arc == nullptr) current = nullptr;
        }
        Node* i = current;
        if (i == nullptr) {
            i = pop_active();
            if (i == nullptr) break;
        }
        Arc* middle = grow_trees_from(i);
        // A new step number makes the stamps from earlier steps outdated, so the orphan repair
        // that follows does not take old distances for confirmed ones.
        ++step_clock;
        if (middle != nullptr) {
            // Linking i to itself keeps it out of the queues while the trees are repaired; it is
            // scanned again at once afterwards if it still belongs to a tree.
            i->queue_next = i;
            current = i;
            augment_path(middle);
            adopt_orphans();
        } else {
            // The scan ran through the whole arc list, so i becomes passive until push_active
            // queues it again.
            current = nullptr;
        }
    }

    release_orphan_blocks();
    return flow;
}

// Makes each node with a terminal link an active root at distance 1 and leaves the others free.
// queue_next has to be cleared before push_active, which would otherwise take the node for queued
// already.
void PointerGraph::init_trees() {
    active_first[0] = active_last[0] = nullptr;
    active_first[1] = active_last[1] = nullptr;
    orphan_head = orphan_tail = nullptr;
    step_clock = 0;
    for (Node* node = nodes; node != node_end; ++node) {
        node->queue_next = nullptr;
        node->stamp = 0;
        if (node->term_cap > 0) {
            node->in_sink = 0;
            node->parent_arc = terminal_mark();
            push_active(node);
            node->dist = 1;
        } else if (node->term_cap < 0) {
            node->in_sink = 1;
            node->parent_arc = terminal_mark();
            push_active(node);
            node->dist = 1;
        } else {
            // in_sink keeps its old value here, as it has no meaning for a free node and is set
            // when a tree takes the node.
            node->parent_arc = nullptr;
        }
    }
}

// Takes nodes from queue 0 while push_active fills queue 1; when queue 0 runs dry, queue 1 takes
// its place. Nodes activated during one pass thus wait until that pass is over.
PointerGraph::Node* PointerGraph::pop_active() {
    while (true) {
        if (active_first[0] == nullptr) {
            active_first[0] = active_first[1];
            active_last[0] = active_last[1];
            active_first[1] = active_last[1] = nullptr;
            if (active_first[0] == nullptr) return nullptr;
        }
        Node* i = active_first[0];
        // A self-link marks the tail, so this was the last entry of the queue.
        if (i->queue_next == i) {
            active_first[0] = active_last[0] = nullptr;
        } else {
            active_first[0] = i->queue_next;
        }
        i->queue_next = nullptr;
        if (i->parent_arc != nullptr) return i;  // else it left its tree while queued
    }
}

void PointerGraph::push_active(Node* j) {
    // A non-null link means the node is already queued. The tail links to itself so that this test
    // also works for the last entry.
    if (j->queue_next != nullptr) return;
    if (active_last[1] != nullptr) {
        active_last[1]->queue_next = j;
    } else {
        active_first[1] = j;
    }
    active_last[1] = j;
    j->queue_next = j;
}

// One growth step: scans the arcs leaving i, takes free neighbours into i's tree, hangs
// neighbours of the same tree under i where that makes them nearer to the terminal, and stops at
// the first arc that joins the two trees. Returns that arc (source tree to sink tree) or none.
PointerGraph::Arc* PointerGraph::grow_trees_from(Node* i) {
    if (!i->in_sink) {
        for (Arc* a = i->first_arc; a != nullptr; a = a->next_out) {
            // In the source tree flow runs from i to j, so the arc itself needs capacity. The sink
            // branch tests a->reverse instead, since there flow runs from j to i.
            if (a->res_cap == 0) continue;
            Node* j = a->target;
            if (j->parent_arc == nullptr) {
                j->in_sink = 0;
                j->parent_arc = a->reverse;
                j->stamp = i->stamp;
                j->dist = i->dist + 1;
                push_active(j);
            } else if (j->in_sink) {
                return a;
            } else if (j->stamp <= i->stamp && j->dist > i->dist) {
                j->parent_arc = a->reverse;
                j->stamp = i->stamp;
                j->dist = i->dist + 1;
            }
        }
    } else {
        for (Arc* a = i->first_arc; a != nullptr; a = a->next_out) {
            if (a->reverse->res_cap == 0) continue;
            Node* j = a->target;
            if (j->parent_arc == nullptr) {
                j->in_sink = 1;
                j->parent_arc = a->reverse;
                j->stamp = i->stamp;
                j->dist = i->dist + 1;
                push_active(j);
            } else if (!j->in_sink) {
                return a->reverse;
            } else if (j->stamp <= i->stamp && j->dist > i->dist) {
                j->parent_arc = a->reverse;
                j->stamp = i->stamp;
                j->dist = i->dist + 1;
            }
        }
    }
    return nullptr;
}

// Pushes as much as the path allows. With 5 on the joining arc, 3 on a source-side link, 4 at the
// source root, 7 on a sink-side link and -2 at the sink root, the amount is 2; the sink root
// reaches 0 and becomes an orphan.
void PointerGraph::augment_path(Arc* middle) {
    // Bottleneck along source root -> ... -> middle -> ... -> sink root.
    double bottleneck = middle->res_cap;
    Node* n = middle->reverse->target;
    for (; n->parent_arc != terminal_mark(); n = n->parent_arc->target) {
        // parent_arc points from child to parent, but on the source side flow runs from parent to
        // child, so the capacity is on its reverse. On the sink side both directions agree and
        // parent_arc is read directly.
        const double capacity = n->parent_arc->reverse->res_cap;
        if (capacity < bottleneck) bottleneck = capacity;
    }
    if (n->term_cap < bottleneck) bottleneck = n->term_cap;
    n = middle->target;
    for (; n->parent_arc != terminal_mark(); n = n->parent_arc->target) {
        const double capacity = n->parent_arc->res_cap;
        if (capacity < bottleneck) bottleneck = capacity;
    }
    if (-n->term_cap < bottleneck) bottleneck = -n->term_cap;

    middle->reverse->res_cap += bottleneck;
    middle->res_cap = reduced(middle->res_cap, bottleneck);

    // Push along the source side; every saturated link makes its child an orphan.
    n = middle->reverse->target;
    while (true) {
        // Saved before push_orphan_front overwrites parent_arc with orphan_mark, as the walk still
        // has to reach the old parent.
        Arc* a = n->parent_arc;
        if (a == terminal_mark()) break;
        a->res_cap += bottleneck;
        a->reverse->res_cap = reduced(a->reverse->res_cap, bottleneck);
        if (a->reverse->res_cap == 0) push_orphan_front(n);
        n = a->target;
    }
    n->term_cap = reduced(n->term_cap, bottleneck);
    if (n->term_cap == 0) push_orphan_front(n);

    // And along the sink side.
    n = middle->target;
    while (true) {
        Arc* a = n->parent_arc;
        if (a == terminal_mark()) break;
        a->reverse->res_cap += bottleneck;
        a->res_cap = reduced(a->res_cap, bottleneck);
        if (a->res_cap == 0) push_orphan_front(n);
        n = a->target;
    }
    // The mirror image of reduced for a negative link: -2 with an amount of 2 gives exactly 0, and
    // an infinite pair does not become NaN.
    n->term_cap = -n->term_cap == bottleneck ? 0.0 : n->term_cap + bottleneck;
    if (n->term_cap == 0) push_orphan_front(n);

    flow += bottleneck;
}

// Handles the augmentation's orphans one at a time, in list order; the orphans each of them
// leaves behind are all handled, first in first out, before the next one.
void PointerGraph::adopt_orphans() {
    while (orphan_head != nullptr) {
        OrphanEntry* first = orphan_head;
        // Saved now because the entry is recycled below and may soon hold another orphan.
        // Detaching it gives the inner loop a list of its own, on which push_orphan_back appends.
        OrphanEntry* rest = first->next_entry;
        first->next_entry = nullptr;
        while (orphan_head != nullptr) {
            OrphanEntry* entry = orphan_head;
            orphan_head = entry->next_entry;
            if (orphan_head == nullptr) orphan_tail = nullptr;
            Node* n = entry->orphan;
            free_orphan_entry(entry);
            if (n->in_sink) {
                adopt_sink_orphan(n);
            } else {
                adopt_source_orphan(n);
            }
        }
        orphan_head = rest;
    }
}

// Looks for a new parent among source-tree neighbours that can still send flow to n and whose
// parent chain reaches the terminal, preferring the shortest chain. If there is none, n becomes
// free and its children become orphans.
void PointerGraph::adopt_source_orphan(Node* n) {
    Arc* best = nullptr;
    int best_dist = infinite_dist;
    for (Arc* a0 = n->first_arc; a0 != nullptr; a0 = a0->next_out) {
        if (a0->reverse->res_cap == 0) continue;
        Node* j = a0->target;
        if (j->in_sink || j->parent_arc == nullptr) continue;

        // Walk up from j to the first node stamped in this step, or to the terminal.
        int d = 0;
        Node* m = j;
        while (true) {
            // A stamp from this step confirms the rest of the chain, so its stored distance is
            // added without walking on: one arc up to a node at distance 4 gives 5.
            if (m->stamp == step_clock) {
                d += m->dist;
                break;
            }
            Arc* p = m->parent_arc;
            ++d;
            if (p == terminal_mark()) {
                m->stamp = step_clock;
                m->dist = 1;
                break;
            }
            // The chain hangs from a node that is cut off. n carries this mark too while it is
            // being handled, so its own descendants are rejected and no cycle can form.
            if (p == orphan_mark()) {
                d = infinite_dist;
                break;
            }
            m = p->target;
        }
        if (d < infinite_dist) {
            if (d < best_dist) {
                best = a0;
                best_dist = d;
            }
            // Records the distances found so that later walks in this step can stop early. For a
            // chain of three nodes, j gets 3 and the next one 2; the root was stamped with 1
            // above, which ends the loop before its mark would be followed.
            for (m = j; m->stamp != step_clock; m = m->parent_arc->target) {
                m->stamp = step_clock;
                m->dist = d;
                --d;
            }
        }
    }

    if (best != nullptr) {
        n->parent_arc = best;
        n->stamp = step_clock;
        n->dist = best_dist + 1;
        return;
    }

    n->parent_arc = nullptr;
    for (Arc* a0 = n->first_arc; a0 != nullptr; a0 = a0->next_out) {
        Node* j = a0->target;
        if (j->in_sink || j->parent_arc == nullptr) continue;
        // j could reach n again, so it is made active to let the growth stage reclaim n later.
        if (a0->reverse->res_cap != 0) push_active(j);
        Arc* p = j->parent_arc;
        // The marks are not real addresses and must be ruled out before p->target is read.
        if (p != terminal_mark() && p != orphan_mark() && p->target == n) push_orphan_back(j);
    }
}

// The same search for the sink tree, with capacities read the other way: flow runs from n to its
// parent, so a0 itself must have residual capacity.
void PointerGraph::adopt_sink_orphan(Node* n) {
    Arc* best = nullptr;
    int best_dist = infinite_dist;
    for (Arc* a0 = n->first_arc; a0 != nullptr; a0 = a0->next_out) {
        if (a0->res_cap == 0) continue;
        Node* j = a0->target;
        if (!j->in_sink || j->parent_arc == nullptr) continue;

        int d = 0;
        Node* m = j;
        while (true) {
            if (m->stamp == step_clock) {
                d += m->dist;
                break;
            }
            Arc* p = m->parent_arc;
            ++d;
            if (p == terminal_mark()) {
                m->stamp = step_clock;
                m->dist = 1;
                break;
            }
            if (p == orphan_mark()) {
                d = infinite_dist;
                break;
            }
            m = p->target;
        }
        if (d < infinite_dist) {
            if (d < best_dist) {
                best = a0;
                best_dist = d;
            }
            for (m = j; m->stamp != step_clock; m = m->parent_arc->target) {
                m->stamp = step_clock;
                m->dist = d;
                --d;
            }
        }
    }

    if (best != nullptr) {
        n->parent_arc = best;
        n->stamp = step_clock;
        n->dist = best_dist + 1;
        return;
    }

    n->parent_arc = nullptr;
    for (Arc* a0 = n->first_arc; a0 != nullptr; a0 = a0->next_out) {
        Node* j = a0->target;
        if (!j->in_sink || j->parent_arc == nullptr) continue;
        // Here too j can win n back, provided the arc from n to j still has capacity.
        if (a0->res_cap != 0) push_active(j);
        Arc* p = j->parent_arc;
        if (p != terminal_mark() && p != orphan_mark() && p->target == n) push_orphan_back(j);
    }
}

// Used while augmenting. It leaves orphan_tail alone, which is null at that stage and stays so
// until adopt_orphans has isolated an entry and children are appended.
void PointerGraph::push_orphan_front(Node* n) {
    n->parent_arc = orphan_mark();
    OrphanEntry* entry = alloc_orphan_entry();
    entry->orphan = n;
    entry->next_entry = orphan_head;
    orphan_head = entry;
}

void PointerGraph::push_orphan_back(Node* n) {
    n->parent_arc = orphan_mark();
    OrphanEntry* entry = alloc_orphan_entry();
    entry->orphan = n;
    if (orphan_tail != nullptr) {
        orphan_tail->next_entry = entry;
    } else {
        orphan_head = entry;
    }
    orphan_tail = entry;
    entry->next_entry = nullptr;
}

// Both fields of the returned entry are stale or unset, so the caller has to fill in orphan and
// next_entry.
PointerGraph::OrphanEntry* PointerGraph::alloc_orphan_entry() {
    if (free_orphan_entries == nullptr) {
        void* memory = std::malloc(kOrphanBlockSize * sizeof(OrphanEntry));
        if (memory == nullptr) fail_out_of_memory(error_callback);
        OrphanEntry* block = static_cast<OrphanEntry*>(memory);
        orphan_blocks.push_back(block);
        // Chained in address order.
        for (int k = kOrphanBlockSize - 1; k >= 0; --k) {
            block[k].next_entry = free_orphan_entries;
            free_orphan_entries = &block[k];
        }
    }
    OrphanEntry* entry = free_orphan_entries;
    free_orphan_entries = entry->next_entry;
    return entry;
}

void PointerGraph::free_orphan_entry(OrphanEntry* entry) {
    entry->next_entry = free_orphan_entries;
    free_orphan_entries = entry;
}

// Invalidates every entry at once, so the free list that points into the blocks is reset too.
// Clearing the block list lets the destructor call this again after a solve without freeing twice.
void PointerGraph::release_orphan_blocks() {
    for (OrphanEntry* block : orphan_blocks) std::free(block);
    orphan_blocks.clear();
    free_orphan_entries = nullptr;
}

}  // namespace strokecut::testing
