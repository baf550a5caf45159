#include "decoders/sequential/ml_sequential_decoder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "decoders/sequential/search_tree.h"

namespace convsim {
namespace {

std::size_t slot_of(std::uint32_t depth, std::uint64_t state, std::size_t mask) {
  const std::uint64_t h = (state ^ (static_cast<std::uint64_t>(depth) << 40) ^ depth) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(h >> 20) & mask;
}

// Lexicographic (cost, depth, state, dropped); std::push_heap keeps the largest on top, so the
// comparison is reversed to take the smallest.
template <typename Entry>
bool later(const Entry& a, const Entry& b) {
  if (a.cost != b.cost) return a.cost > b.cost;
  if (a.depth != b.depth) return a.depth > b.depth;
  if (a.state != b.state) return a.state > b.state;
  return a.dropped > b.dropped;
}

}  // namespace

ml_sequential_decoder::ml_sequential_decoder(const convolutional_code& code, frame_shape shape,
                                             const receiver_channel& channel, std::int64_t node_limit)
    : frame_decoder(checked_shape(code, shape)), code_(code), cost_(channel), node_limit_(node_limit), closed_(1024) {}

bool ml_sequential_decoder::closed(std::uint32_t depth, std::uint64_t state) const {
  const std::size_t mask = closed_.size() - 1;
  for (std::size_t i = slot_of(depth, state, mask);; i = (i + 1) & mask) {
    const slot& s = closed_[i];
    if (s.stamp != stamp_) return false;
    if (s.depth == depth && s.state == state) return true;
  }
}

bool ml_sequential_decoder::close(std::uint32_t depth, std::uint64_t state) {
  if (2 * (closed_count_ + 1) > closed_.size()) {
    // Grow to keep the table at most half full, moving only this frame's entries.
    std::vector<slot> old(2 * closed_.size());
    old.swap(closed_);
    const std::size_t mask = closed_.size() - 1;
    for (const slot& s : old) {
      if (s.stamp != stamp_) continue;
      std::size_t i = slot_of(s.depth, s.state, mask);
      while (closed_[i].stamp == stamp_) i = (i + 1) & mask;
      closed_[i] = s;
    }
  }
  const std::size_t mask = closed_.size() - 1;
  std::size_t i = slot_of(depth, state, mask);
  for (; closed_[i].stamp == stamp_; i = (i + 1) & mask)
    if (closed_[i].depth == depth && closed_[i].state == state) return false;
  closed_[i] = slot{state, depth, stamp_};
  ++closed_count_;
  return true;
}

std::optional<decode_outcome> ml_sequential_decoder::decode_frame(std::span<const float> received,
                                                                  std::span<std::uint8_t> bits,
                                                                  const stop_request& stop) {
  const auto n = static_cast<std::size_t>(code_.n());
  const std::size_t steps = shape().steps();
  const std::size_t outputs = std::size_t{1} << n;
  // A new frame: every slot of an earlier stamp is free. On the (rare) wrap of the stamp the
  // table is wiped so no slot of 2^32 frames ago looks current.
  if (++stamp_ == 0) {
    std::fill(closed_.begin(), closed_.end(), slot{0, 0, 0});
    stamp_ = 1;
  }
  closed_count_ = 0;
  if (cost_.integer()) {
    integer_costs_.assign(steps * outputs, 0);
    for (std::size_t i = 0; i < received.size(); ++i) {
      if (!sent().empty() && !sent()[i]) continue;  // an unsent code bit costs neither path anything
      const int level = cost_.channel().level(received[i]);
      const std::size_t t = i / n;
      const std::size_t j = i % n;
      for (std::size_t o = 0; o < outputs; ++o)
        integer_costs_[t * outputs + o] += cost_.level_cost(level, static_cast<int>((o >> j) & 1U));
    }
    return search(integer_costs_, integer_open_, bits, stop);
  }
  soft_costs_.assign(steps * outputs, 0.0);
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (!sent().empty() && !sent()[i]) continue;
    const std::size_t t = i / n;
    const std::size_t j = i % n;
    for (std::size_t o = 0; o < outputs; ++o)
      soft_costs_[t * outputs + o] += ml_cost::soft_cost(received[i], static_cast<int>((o >> j) & 1U));
  }
  return search(soft_costs_, soft_open_, bits, stop);
}

template <typename Cost>
std::optional<decode_outcome> ml_sequential_decoder::search(const std::vector<Cost>& branch_costs,
                                                            std::vector<entry<Cost>>& open,
                                                            std::span<std::uint8_t> bits, const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  const std::size_t outputs = std::size_t{1} << code_.n();
  const int top_bit = code_.memory() - 1;
  const auto compare = [](const entry<Cost>& a, const entry<Cost>& b) { return later(a, b); };
  nodes_.clear();
  open.clear();
  nodes_.push_back(node{0, 0, 0, 0});
  open.push_back(entry<Cost>{0, 0, 0, 0, 0});

  decode_outcome outcome;
  std::uint32_t deepest = 0;
  while (!open.empty()) {
    std::pop_heap(open.begin(), open.end(), compare);
    const entry<Cost> taken = open.back();
    open.pop_back();
    if (!close(taken.depth, taken.state)) continue;
    if (taken.depth == steps) {
      for (std::uint32_t i = taken.node; nodes_[i].depth > 0; i = nodes_[i].parent)
        if (nodes_[i].depth <= info_bits) bits[nodes_[i].depth - 1] = nodes_[i].input;
      return outcome;
    }
    if (taken.depth >= nodes_[deepest].depth) deepest = taken.node;
    if (node_limit_ > 0 && outcome.computations >= node_limit_) break;
    if (outcome.computations % stop_poll_nodes == stop_poll_nodes - 1 && stop.load(std::memory_order_relaxed))
      return std::nullopt;
    ++outcome.computations;
    const std::uint8_t dropped = top_bit >= 0 ? static_cast<std::uint8_t>((taken.state >> top_bit) & 1U) : 0;
    const int last_input = taken.depth < info_bits ? 1 : 0;
    for (int u = 0; u <= last_input; ++u) {
      const std::uint64_t child = code_.next_state(taken.state, u);
      if (closed(taken.depth + 1, child)) continue;
      if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
        throw node_allocation_error("ML sequential search outgrew 2^32 nodes; set a node limit");
      const Cost cost = taken.cost + branch_costs[taken.depth * outputs + code_.branch_output(taken.state, u)];
      nodes_.push_back(node{child, taken.node, taken.depth + 1, static_cast<std::uint8_t>(u)});
      open.push_back(entry<Cost>{cost, taken.depth + 1, child, dropped, static_cast<std::uint32_t>(nodes_.size() - 1)});
      std::push_heap(open.begin(), open.end(), compare);
      ++outcome.nodes;
    }
  }
  // The bound was reached: the deepest closed path, completed by the cheaper branches.
  const node& from = nodes_[deepest];
  for (std::uint32_t i = deepest; nodes_[i].depth > 0; i = nodes_[i].parent)
    if (nodes_[i].depth <= info_bits) bits[nodes_[i].depth - 1] = nodes_[i].input;
  std::uint64_t state = from.state;
  for (std::size_t d = from.depth; d < info_bits; ++d) {
    const Cost c0 = branch_costs[d * outputs + code_.branch_output(state, 0)];
    const Cost c1 = branch_costs[d * outputs + code_.branch_output(state, 1)];
    const int u = c1 < c0 ? 1 : 0;
    bits[d] = static_cast<std::uint8_t>(u);
    state = code_.next_state(state, u);
  }
  outcome.reached_limit = true;
  return outcome;
}

}  // namespace convsim
