#include "decoders/sequential/heap_stack.h"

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

heap_stack_decoder::heap_stack_decoder(const convolutional_code& code, std::size_t info_bits, metric_kind metric,
                                       const metric_constants& constants, std::int64_t node_limit, termination term,
                                       const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}),
      code_(code),
      metric_(metric),
      constants_(constants),
      node_limit_(node_limit) {
  if (term == termination::tail_biting)
    throw std::invalid_argument("the stack decoder takes zero-tailed or truncated frames, not tail-biting ones");
}

std::optional<decode_outcome> heap_stack_decoder::decode_frame(std::span<const float> received,
                                                               std::span<std::uint8_t> bits, const stop_request& stop) {
  metrics_.prepare(metric_, constants_, received, sent());
  return visit_metric(metric_, [&](auto kind) { return search<decltype(kind)::value>(bits, stop); });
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
std::optional<decode_outcome> heap_stack_decoder::search(std::span<std::uint8_t> bits, const stop_request& stop) {
  const int n = code_.n();
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  const std::int64_t node_limit = node_limit_;
  arena_.clear();
  heap_.clear();
  // A bounded search holds at most the root, node_limit children and the last extension's two.
  if (node_limit > 0) {
    arena_.reserve(static_cast<std::size_t>(node_limit) + 3);
    heap_.reserve(static_cast<std::size_t>(node_limit) + 2);
  }
  arena_.push_back(node{0, 0, 0, 0.0f, 0, true});
  std::int64_t node_count = 0;
  std::int64_t expansions = 1;  // the root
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
      trace_path(index, bits);
      return decode_outcome{node_count, expansions, false};
    }
    if (node_limit > 0 && node_count >= node_limit) {
      deliver_furthest<Kind>(bits);
      return decode_outcome{node_count, expansions, true};
    }
    if (node_count % stop_poll_nodes < 2 && stop.load(std::memory_order_relaxed)) return std::nullopt;
    ++expansions;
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
void heap_stack_decoder::deliver_furthest(std::span<std::uint8_t> bits) const {
  const std::size_t info_bits = shape().info_bits;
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
  trace_path(best_index, bits);
  std::uint64_t state = from.state;
  float metric = from.metric;
  for (std::size_t d = from.depth; d < info_bits; ++d) {
    const float m0 = metrics_.step<Kind>(metric, d, code_.branch_output(state, 0), code_.n());
    const float m1 = metrics_.step<Kind>(metric, d, code_.branch_output(state, 1), code_.n());
    const int u = m1 >= m0 ? 1 : 0;
    metric = u == 1 ? m1 : m0;
    bits[d] = static_cast<std::uint8_t>(u);
    state = code_.next_state(state, u);
  }
}

void heap_stack_decoder::trace_path(std::uint32_t last, std::span<std::uint8_t> bits) const {
  for (std::uint32_t index = last; arena_[index].depth > 0; index = arena_[index].parent) {
    const node& step = arena_[index];
    if (step.depth <= bits.size()) bits[step.depth - 1] = step.input;
  }
}

}  // namespace convsim
