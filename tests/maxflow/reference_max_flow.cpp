/*
 * Computes a maximum flow by repeatedly finding a shortest path with spare capacity, breadth
 * first, and filling it until the sink is out of reach. add_link stores links in pairs, and solve
 * relies on that pairing both to walk a path backwards and to return capacity.
 */
#include "reference_max_flow.h"

#include <deque>

namespace strokecut::testing {

ReferenceMaxFlow::ReferenceMaxFlow(int node_count)
    : node_count_(node_count), outgoing_(static_cast<std::size_t>(node_count) + 2) {}

// Both links are appended together, so a pair starts at an even number and k ^ 1 switches between
// partners, as with 4 and 5.
void ReferenceMaxFlow::add_link(int from, int to, double cap) {
    outgoing_[from].push_back(static_cast<int>(links_.size()));
    links_.push_back({to, cap});
    outgoing_[to].push_back(static_cast<int>(links_.size()));
    links_.push_back({from, 0.0});
}

double ReferenceMaxFlow::solve() {
    double total = 0;
    const int count = node_count_ + 2;
    while (true) {
        std::vector<int> arrived_by(count, -1);
        std::vector<bool> seen(count, false);
        std::deque<int> frontier{source()};
        seen[source()] = true;
        while (!frontier.empty() && !seen[sink()]) {
            const int node = frontier.front();
            frontier.pop_front();
            for (int k : outgoing_[node]) {
                const Link& link = links_[k];
                if (link.residual > 0 && !seen[link.to]) {
                    seen[link.to] = true;
                    arrived_by[link.to] = k;
                    frontier.push_back(link.to);
                }
            }
        }
        // An unreached sink means no augmenting path is left, so the total is maximal.
        if (!seen[sink()]) return total;

        double amount = links_[arrived_by[sink()]].residual;
        // The partner of the link that reached a node points back to that link's tail, which gives
        // the previous node on the path.
        for (int node = sink(); node != source(); node = links_[arrived_by[node] ^ 1].to) {
            if (links_[arrived_by[node]].residual < amount)
                amount = links_[arrived_by[node]].residual;
        }
        for (int node = sink(); node != source(); node = links_[arrived_by[node] ^ 1].to) {
            Link& link = links_[arrived_by[node]];
            // Exactly 0 when saturated, also for an infinite link carrying an infinite amount.
            link.residual = link.residual == amount ? 0.0 : link.residual - amount;
            // Raising the partner lets a later path cancel this flow.
            links_[arrived_by[node] ^ 1].residual += amount;
        }
        total += amount;
    }
}

}  // namespace strokecut::testing
