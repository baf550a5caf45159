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
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  const unsigned patterns = 1U << code_.n();
  table_.fill(metric_, received, code_.n(), sent());
  tree_.reset(
      std::min<std::size_t>(node_limit_ > 0 ? 2 * static_cast<std::size_t>(node_limit_) + 3 : 4 * steps, 1U << 20));

  // No path climbs above the sum of each step's best branch (gains only). Below, the buckets reach
  // past the lowest point of one whole path of the frame, the greedy one (the better branch at every
  // step), summed as the tree sums it: some node of that path is always open, at or above its lowest
  // point, so the search never takes a path from below it and those paths may share the lowest
  // bucket. No more buckets than two per received value at the default width, so the memory bound
  // holds; a frame whose greedy path falls further shares the lowest bucket more widely.
  double ceiling = 0.0;
  float greedy = 0.0f;
  float valley = 0.0f;
  std::uint64_t state = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* entries = table_.step(t);
    ceiling += std::max(0.0, static_cast<double>(*std::max_element(entries, entries + patterns)));
    const std::array<unsigned, 2> out = outputs_.of(state);
    const int u = t < info_bits && entries[out[1]] > entries[out[0]] ? 1 : 0;
    greedy += entries[out[u]];
    valley = std::min(valley, greedy);
    state = code_.next_state(state, u);
  }
  const auto top_bucket = static_cast<std::int64_t>(std::floor(ceiling / width_)) + 1;
  const auto lowest_allowed =
      top_bucket - static_cast<std::int64_t>(2.0 * static_cast<double>(received.size()) / width_) - 3;
  const std::int64_t bottom_bucket =
      std::max(lowest_allowed, bucket_scale(width_, lowest_allowed, top_bucket).bucket(valley) - 1);
  // Buckets are only ever added, so that each keeps its capacity from frame to frame; but no more
  // entries in all than a search at its bound holds twice over, or frames that fill different
  // buckets would pile up capacity without bound.
  const auto bucket_count = static_cast<std::size_t>(top_bucket - bottom_bucket + 1);
  if (buckets_.size() < bucket_count) buckets_.resize(bucket_count);
  std::size_t held = 0;
  for (std::vector<std::uint32_t>& bucket : buckets_) {
    held += bucket.capacity();
    bucket.clear();
  }
  if (node_limit_ > 0 && held > 2 * (2 * static_cast<std::size_t>(node_limit_) + 3))
    for (std::vector<std::uint32_t>& bucket : buckets_) std::vector<std::uint32_t>().swap(bucket);
  return with_register_bytes(outputs_.bytes(), [&](auto bytes) {
    return search<decltype(bytes)::value>(bucket_scale(width_, bottom_bucket, top_bucket), bottom_bucket, bits, stop);
  });
}

template <std::size_t Bytes>
std::optional<decode_outcome> bucket_stack_decoder::search(const bucket_scale& scale, std::int64_t bottom_bucket,
                                                           std::span<std::uint8_t> bits, const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  decode_outcome outcome;
  furthest_path furthest;
  const branch_outputs::view outputs = outputs_.tables();
  // A child as it is added: its node, index and bucket.
  struct child_path {
    tree_node node;
    std::uint32_t index;
    std::size_t bucket;
  };
  std::uint32_t current = 0;  // the root is extended first
  tree_node taken = tree_[0];
  std::size_t highest = 0;  // the highest bucket holding a path, once one does (the root's children on)
  for (;;) {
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
    const std::array<unsigned, 2> out = outputs.of<Bytes>(taken.state);
    const auto add_child = [&](int u) {
      const float m = taken.metric + table_.at(taken.depth, out[u]);
      const tree_node node{code_.next_state(taken.state, u), current, taken.depth + 1, m, static_cast<std::uint8_t>(u)};
      const std::uint32_t index = tree_.add(node);
      furthest.offer(index, node.depth, m);
      ++outcome.nodes;
      return child_path{node, index, static_cast<std::size_t>(scale.bucket(m) - bottom_bucket)};
    };
    const auto insert = [&](const child_path& c) {
      buckets_[c.bucket].push_back(c.index);
      highest = std::max(highest, c.bucket);
    };
    // The next path is the newest of the highest bucket, the children entering theirs in input
    // order: the child of input 1 unless that of input 0 is in a higher bucket, when its bucket is
    // as high as any. That child goes on at once, its node at hand, the other into its bucket.
    const child_path zero = add_child(0);
    const bool two = taken.depth < info_bits;
    const child_path one = two ? add_child(1) : zero;
    const bool one_first = two && one.bucket >= zero.bucket;
    const child_path& best = one_first ? one : zero;
    const bool best_next = best.bucket >= highest;
    if (two) insert(one_first ? zero : one);
    if (best_next) {
      current = best.index;
      taken = best.node;
      // the path the next pop takes, unless children outrank it, may be old: its fetch starts now
      const std::vector<std::uint32_t>& waiting = buckets_[highest];
      if (!waiting.empty()) __builtin_prefetch(&tree_[waiting.back()]);
      continue;
    }
    insert(best);
    std::vector<std::uint32_t>& bucket = buckets_[highest];
    current = bucket.back();
    bucket.pop_back();
    // Unless children outrank them, the next paths taken are the bucket's next ones; they may be
    // old, far back in the arena, so their fetch starts now, up to four extensions ahead.
    const std::size_t left = bucket.size();
    for (std::size_t k = 1; k <= std::min<std::size_t>(left, 4); ++k) __builtin_prefetch(&tree_[bucket[left - k]]);
    while (buckets_[highest].empty()) --highest;  // some path is always open besides the one taken
    taken = tree_[current];
  }
}

}  // namespace convsim
