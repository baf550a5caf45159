#include "decoders/sequential/stack_decoder.h"

#include <algorithm>
#include <array>
#include <new>

namespace convsim {

stack_decoder::stack_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric,
                             std::int64_t node_limit)
    : frame_decoder(checked_shape(code, shape)),
      code_(code),
      metric_(metric),
      node_limit_(node_limit),
      outputs_(code) {}

std::optional<decode_outcome> stack_decoder::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                          const stop_request& stop) {
  const std::size_t steps = shape().steps();
  table_.fill(metric_, received, code_.n(), sent());
  // A bounded search holds the root and at most two children per computation (24 bytes each in the
  // arena, 8 in the heap): reserved up front, so a long search never moves its arena.
  const std::size_t expected = node_limit_ > 0 ? 2 * static_cast<std::size_t>(node_limit_) + 3 : 4 * steps;
  tree_.reset(expected);
  heap_.clear();
  heap_.reserve(expected);
  return with_register_bytes(outputs_.bytes(), [&](auto bytes) { return search<decltype(bytes)::value>(bits, stop); });
}

template <std::size_t Bytes>
std::optional<decode_outcome> stack_decoder::search(std::span<std::uint8_t> bits, const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  decode_outcome outcome;
  furthest_path furthest;
  const branch_outputs::view outputs = outputs_.tables();
  const auto child = [&](std::uint32_t parent, int input, unsigned output) {
    const tree_node& p = tree_[parent];
    const float m = p.metric + table_.at(p.depth, output);
    const std::uint32_t depth = p.depth + 1;  // before the arena may grow
    ++outcome.nodes;
    const std::uint32_t index = tree_.add(code_, parent, input, m);
    furthest.offer(index, depth, m);
    return metric_key(m, index);
  };
  // A new child that outranks everything waiting would be popped at once: it skips the heap.
  const auto take_next = [&](std::uint64_t best_child) {
    if (!heap_.empty() && heap_.top() > best_child) {
      heap_.push(best_child);
      return heap_.pop();
    }
    return best_child;
  };

  std::uint64_t current = 0;  // the root, index 0, is extended first
  for (;;) {
    const std::uint32_t index = key_index(current);
    const tree_node taken = tree_[index];
    // Unless children outrank them, the next nodes taken are the top and the runner-up: old nodes,
    // far back in a large arena, so their fetch starts now.
    if (heap_.size() >= 2) __builtin_prefetch(&tree_[key_index(heap_.runner_up())]);
    if (!heap_.empty()) __builtin_prefetch(&tree_[key_index(heap_.top())]);
    if (taken.depth == steps) {
      tree_.trace(index, bits);
      return outcome;
    }
    if (node_limit_ > 0 && outcome.computations >= node_limit_) {
      deliver_furthest(code_, table_, tree_, furthest, bits);
      outcome.reached_limit = true;
      return outcome;
    }
    if (outcome.computations % stop_poll_nodes == stop_poll_nodes - 1 && stop.load(std::memory_order_relaxed))
      return std::nullopt;
    ++outcome.computations;
    const std::array<unsigned, 2> out = outputs.of<Bytes>(taken.state);
    const std::uint64_t child0 = child(index, 0, out[0]);
    if (taken.depth < info_bits) {
      const std::uint64_t child1 = child(index, 1, out[1]);
      heap_.push(std::min(child0, child1));
      current = take_next(std::max(child0, child1));
    } else {
      current = take_next(child0);
    }
  }
}

}  // namespace convsim
