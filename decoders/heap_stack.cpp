#include "decoders/heap_stack.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

namespace convsim {
namespace {

constexpr std::uint64_t index_mask = 0xffffffffU;

// Larger metric, larger key; equal metrics get equal high halves, so that the index in the low half
// alone breaks their tie, newest first. Bit patterns order like the floats for every non-NaN value
// except -0, which no path metric takes: paths start from +0, and a sum that cancels is +0.
std::uint64_t heap_key(float metric, std::uint32_t index) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(metric);
  const std::uint32_t ordered = (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
  return (static_cast<std::uint64_t>(ordered) << 32) | index;
}

}  // namespace

heap_stack_decoder::heap_stack_decoder(const convolutional_code& code) : code_(code) {}

stack_outcome heap_stack_decoder::decode(const stack_settings& settings, std::span<const float> received,
                                         const metric_constants& constants, std::span<int> decoded_bits,
                                         std::FILE* out) {
  const std::size_t n = static_cast<std::size_t>(code_.n());
  const std::size_t info_bits = decoded_bits.size();
  const std::size_t steps = info_bits + static_cast<std::size_t>(code_.memory());
  if (info_bits == 0 || received.size() != n * steps)
    throw std::invalid_argument("a frame of " + std::to_string(info_bits) + " information bits needs " +
                                std::to_string(n * steps) + " received values, not " + std::to_string(received.size()));
  metrics_.prepare(settings.metric, constants, received);
  return visit_metric(settings.metric, [&](auto kind) {
    return search<decltype(kind)::value>(settings.node_limit, info_bits, decoded_bits, out);
  });
}

std::uint64_t heap_stack_decoder::add_node(std::uint32_t parent, int input, float metric) {
  if (arena_.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("stack search outgrew 2^32 nodes; set a node limit");
  const node& p = arena_[parent];
  const node child{code_.next_state(p.state, input), parent, p.depth + 1, metric,
                   static_cast<std::uint8_t>(input), false};
  const auto index = static_cast<std::uint32_t>(arena_.size());
  arena_.push_back(child);
  return heap_key(metric, index);
}

template <metric_kind Kind>
stack_outcome heap_stack_decoder::search(std::int64_t node_limit, std::size_t info_bits, std::span<int> decoded_bits,
                                         std::FILE* out) {
  const int n = code_.n();
  const std::size_t steps = info_bits + static_cast<std::size_t>(code_.memory());
  arena_.clear();
  heap_.clear();
  // A bounded search holds at most the root, node_limit children and the last extension's two.
  if (node_limit > 0) {
    arena_.reserve(static_cast<std::size_t>(node_limit) + 3);
    heap_.reserve(static_cast<std::size_t>(node_limit) + 2);
  }
  arena_.push_back(node{0, 0, 0, 0.0f, 0, true});
  std::int64_t node_count = 0;
  for (int u = 0; u <= 1; ++u) {
    heap_.push(add_node(0, u, metrics_.root_step<Kind>(code_.branch_output(0, u), n)));
    ++node_count;
  }

  // A new child that outranks everything waiting would be popped at once, so it is taken
  // without passing through the heap.
  const auto take_next = [&](std::uint64_t best_child) {
    if (!heap_.empty() && heap_.top() > best_child) {
      heap_.push(best_child);
      return heap_.pop();
    }
    return best_child;
  };

  std::uint64_t current = heap_.pop();
  for (;;) {
    const auto index = static_cast<std::uint32_t>(current & index_mask);
    const node taken = arena_[index];
    // Unless children outrank them, the next two nodes taken are the top and the runner-up: old
    // nodes, far back in a large arena, so their fetch starts now.
    if (heap_.size() >= 2) __builtin_prefetch(&arena_[heap_.runner_up() & index_mask]);
    if (!heap_.empty()) __builtin_prefetch(&arena_[heap_.top() & index_mask]);
    if (taken.depth == steps) {
      trace_path(index, decoded_bits);
      return {node_count, false};
    }
    if (node_limit > 0 && node_count >= node_limit) {
      std::fprintf(out, "stack search stopped at node limit %lld\n", static_cast<long long>(node_limit));
      deliver_furthest<Kind>(info_bits, decoded_bits);
      return {node_count, true};
    }
    arena_[index].expanded = true;
    const std::size_t d = taken.depth;
    const std::uint64_t child0 =
        add_node(index, 0, metrics_.step<Kind>(taken.metric, d, code_.branch_output(taken.state, 0), n));
    ++node_count;
    if (d < info_bits) {
      const std::uint64_t child1 =
          add_node(index, 1, metrics_.step<Kind>(taken.metric, d, code_.branch_output(taken.state, 1), n));
      ++node_count;
      heap_.push(std::min(child0, child1));
      current = take_next(std::max(child0, child1));
    } else {
      current = take_next(child0);
    }
  }
}

template <metric_kind Kind>
void heap_stack_decoder::deliver_furthest(std::size_t info_bits, std::span<int> decoded_bits) const {
  // The nodes not yet extended are the waiting ones and the one just taken; a pass over the arena in
  // order finds the furthest faster than lookups from the heap's keys would.
  std::pair<std::uint32_t, std::uint64_t> best{0, 0};
  for (std::uint32_t index = 1; index < arena_.size(); ++index) {
    const node& candidate = arena_[index];
    if (candidate.expanded) continue;
    const std::pair<std::uint32_t, std::uint64_t> rank{candidate.depth, heap_key(candidate.metric, index)};
    if (rank > best) best = rank;
  }

  const auto best_index = static_cast<std::uint32_t>(best.second & index_mask);
  const node& from = arena_[best_index];
  trace_path(best_index, decoded_bits);
  std::uint64_t state = from.state;
  float metric = from.metric;
  for (std::size_t d = from.depth; d < info_bits; ++d) {
    const float m0 = metrics_.step<Kind>(metric, d, code_.branch_output(state, 0), code_.n());
    const float m1 = metrics_.step<Kind>(metric, d, code_.branch_output(state, 1), code_.n());
    const int u = m1 >= m0 ? 1 : 0;
    metric = u == 1 ? m1 : m0;
    decoded_bits[d] = u;
    state = code_.next_state(state, u);
  }
}

void heap_stack_decoder::trace_path(std::uint32_t last, std::span<int> decoded_bits) const {
  for (std::uint32_t index = last; arena_[index].depth > 0; index = arena_[index].parent) {
    const node& step = arena_[index];
    if (step.depth <= decoded_bits.size()) decoded_bits[step.depth - 1] = step.input;
  }
}

}  // namespace convsim
