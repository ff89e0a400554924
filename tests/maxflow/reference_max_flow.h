// Reference max-flow for cross-checks: plain Edmonds-Karp (shortest augmenting paths found by
// breadth-first search) on its own adjacency lists, with explicit source and sink nodes.
// Deliberately simple and independent of the library's data structures.
#pragma once

#include <vector>

namespace strokecut::testing {

class ReferenceMaxFlow {
  public:
    explicit ReferenceMaxFlow(int node_count);

    // Directed link with capacity `cap`; its residual partner starts at 0.
    void add_link(int from, int to, double cap);
    void add_source_link(int node, double cap) { add_link(source(), node, cap); }
    void add_sink_link(int node, double cap) { add_link(node, sink(), cap); }

    double solve();

  private:
    struct Link {
        int to;
        double residual;
    };
    int source() const { return node_count_; }
    int sink() const { return node_count_ + 1; }

    int node_count_;
    std::vector<Link> links_;                 // link k and k ^ 1 are partners
    std::vector<std::vector<int>> outgoing_;  // link numbers leaving each node
};

}  // namespace strokecut::testing
