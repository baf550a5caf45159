#include "decoders/sequential/bucket_stack_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace convsim {

bucket_stack_decoder::bucket_stack_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric,
                                           double bucket_width, std::int64_t node_limit)
    : frame_decoder(checked_shape(code, shape)),
      code_(code),
      metric_(metric),
      width_(bucket_width),
      node_limit_(node_limit),
      outputs_(code) {
  if (!(bucket_width > 0.0) || !std::isfinite(bucket_width))
    throw std::invalid_argument("the bucket width must be positive and finite");
}

std::optional<decode_outcome> bucket_stack_decoder::decode_frame(std::span<const float> received,
                                                                 std::span<std::uint8_t> bits,
                                                                 const stop_request& stop) {
  try {
    return search_frame(received, bits, stop);
  } catch (const std::bad_alloc&) {
    throw node_allocation_error("bucket stack search ran out of memory; set a smaller node limit");
  }
}

std::optional<decode_outcome> bucket_stack_decoder::search_frame(std::span<const float> received,
                                                                 std::span<std::uint8_t> bits,
                                                                 const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  const unsigned patterns = 1U << code_.n();
  table_.fill(metric_, received, code_.n());
  tree_.reset(
      std::min<std::size_t>(node_limit_ > 0 ? 2 * static_cast<std::size_t>(node_limit_) + 3 : 4 * steps, 1U << 20));

  // No path climbs above the sum of each step's best branch; the buckets reach as far below 0.
  double ceiling = 0.0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* entries = table_.step(t);
    ceiling += std::max(0.0, static_cast<double>(*std::max_element(entries, entries + patterns)));
  }
  const auto top_bucket = static_cast<std::int64_t>(std::floor(ceiling / width_)) + 1;
  const std::int64_t bottom_bucket = -top_bucket;
  // Buckets are only ever added, so that each keeps its capacity from frame to frame.
  const auto bucket_count = static_cast<std::size_t>(top_bucket - bottom_bucket + 1);
  if (buckets_.size() < bucket_count) buckets_.resize(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) buckets_[b].clear();
  // floor(m / width) clamped to the buckets, in float (exact for the default width of one bit):
  // clamped first, the floor is a truncation, one step lower for a negative value not whole.
  const auto per_width = static_cast<float>(1.0 / width_);
  const auto lowest_edge = static_cast<float>(bottom_bucket);
  const float highest_edge = static_cast<float>(top_bucket) + 0.5f;
  const auto bucket_of = [&](float m) {
    const float x = std::clamp(m * per_width, lowest_edge, highest_edge);
    auto b = static_cast<std::int64_t>(x);
    if (x < static_cast<float>(b)) --b;
    return static_cast<std::size_t>(b - bottom_bucket);
  };
  std::size_t highest = 0;
  const auto insert = [&](std::uint32_t index) {
    const std::size_t b = bucket_of(tree_[index].metric);
    buckets_[b].push_back(index);
    highest = std::max(highest, b);
  };

  decode_outcome outcome;
  furthest_path furthest;
  const branch_outputs::view outputs = outputs_.tables();
  std::uint32_t current = 0;  // the root is extended first
  for (;;) {
    const tree_node taken = tree_[current];
    if (taken.depth == steps) {
      tree_.trace(current, bits);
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
    const int last_input = taken.depth < info_bits ? 1 : 0;
    const std::array<unsigned, 2> out = outputs.of(taken.state);
    for (int u = 0; u <= last_input; ++u) {
      const float m = taken.metric + table_.at(taken.depth, out[u]);
      const std::uint32_t child = tree_.add(code_, current, u, m);
      furthest.offer(child, taken.depth + 1, m);
      insert(child);
      ++outcome.nodes;
    }
    while (buckets_[highest].empty()) --highest;  // the children just inserted keep a bucket filled
    std::vector<std::uint32_t>& bucket = buckets_[highest];
    current = bucket.back();
    bucket.pop_back();
    // Unless children outrank them, the next two paths taken are the bucket's next two; they may be
    // old, far back in the arena, so their fetch starts now, two extensions ahead.
    const std::size_t left = bucket.size();
    if (left >= 1) __builtin_prefetch(&tree_[bucket[left - 1]]);
    if (left >= 2) __builtin_prefetch(&tree_[bucket[left - 2]]);
  }
}

}  // namespace convsim
