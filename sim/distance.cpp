#include "sim/distance.h"

#include <bit>
#include <queue>
#include <stdexcept>
#include <unordered_set>

namespace convsim {
namespace {

struct open_node {
  int weight;
  std::uint32_t depth;
  std::uint64_t state;
  bool operator>(const open_node& other) const {
    if (weight != other.weight) return weight > other.weight;
    return depth > other.depth;
  }
};

using open_set = std::priority_queue<open_node, std::vector<open_node>, std::greater<>>;

int branch_weight(const convolutional_code& code, std::uint64_t state, int input) {
  return std::popcount(code.linear_output(state, input));
}

struct node_hash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint64_t>& key) const {
    return std::hash<std::uint64_t>{}(key.second * 0x9e3779b97f4a7c15ULL ^ key.first);
  }
};

}  // namespace

free_distance_result free_distance(const convolutional_code& code, std::int64_t budget) {
  // Nodes are states (depth 0 throughout): the weight still to come from a state does not depend on
  // how it was reached. The search starts after the first branch, input 1 from the zero state, and
  // ends when it takes the zero state again.
  free_distance_result result;
  open_set open;
  open.push({branch_weight(code, 0, 1), 0, code.next_state(0, 1)});
  std::unordered_set<std::uint64_t> closed;
  while (!open.empty()) {
    const open_node taken = open.top();
    if (taken.state == 0) {
      result.distance = taken.weight;
      result.exact = true;
      return result;
    }
    if (result.expansions >= budget) {
      result.distance = taken.weight;
      return result;
    }
    open.pop();
    if (!closed.insert(taken.state).second) continue;
    ++result.expansions;
    for (int u = 0; u <= 1; ++u) {
      const std::uint64_t next = code.next_state(taken.state, u);
      if (next == 0 || !closed.contains(next)) open.push({taken.weight + branch_weight(code, taken.state, u), 0, next});
    }
  }
  throw std::logic_error("free distance search ran out of nodes");  // every state has two successors
}

column_distance_profile column_distances(const convolutional_code& code, int length, std::int64_t budget) {
  if (length < 1) throw std::invalid_argument("a column distance profile has at least one entry");
  column_distance_profile result;
  result.distances.assign(static_cast<std::size_t>(length), 0);
  open_set open;
  open.push({branch_weight(code, 0, 1), 1, code.next_state(0, 1)});
  std::unordered_set<std::pair<std::uint32_t, std::uint64_t>, node_hash> closed;
  // Weights never fall along a path, so the first node taken at depth j + 1 has weight d_j; depths
  // are taken in order because a node is taken no later than its children.
  while (result.exact < result.distances.size()) {
    const open_node taken = open.top();
    if (result.expansions >= budget) {
      for (std::size_t j = result.exact; j < result.distances.size(); ++j) result.distances[j] = taken.weight;
      return result;
    }
    open.pop();
    if (!closed.insert({taken.depth, taken.state}).second) continue;
    if (taken.depth == result.exact + 1) result.distances[result.exact++] = taken.weight;
    if (taken.depth >= result.distances.size()) continue;
    ++result.expansions;
    for (int u = 0; u <= 1; ++u)
      open.push({taken.weight + branch_weight(code, taken.state, u), taken.depth + 1, code.next_state(taken.state, u)});
  }
  return result;
}

}  // namespace convsim
