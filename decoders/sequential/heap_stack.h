// The stack decoder on an arena and a heap. Nodes live in one contiguous arena and point to
// their parents by index; the open set is a max-heap of 64-bit keys (metric, then insertion order),
// so the node it pops is exactly the one the sorted open list would hold at its head. It gives the
// answers and node counts of search_decode with the sorted policy, for any code with K up to 64.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/frame_metrics.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/sequential/key_heap.h"

namespace convsim {

// Owns its arena and heap, which keep their capacity between frames, so a steady campaign
// allocates nothing after its first frames. A bounded search reserves room for node_limit nodes
// up front (32 bytes per node in all). Not thread-safe: one decoder per thread.
//
// Decodes terminated frames of k information bits from their n (k + K - 1) received values.
// Always extends the open path with the greatest metric, the newest among equal metrics, and stops
// when that path is complete. On reaching node_limit (children generated; 0: unbounded) it
// delivers the furthest path (greatest depth, then greatest metric, then the one the sorted list
// holds nearer its head), completed greedily (input 1 on equal metrics), and reports reached_limit.
// The received values must be finite: the heap orders metrics as keys, and only a finite frame
// guarantees that no metric is NaN, which the sorted list would place differently.
// Throws std::length_error when an unbounded search outgrows the 32-bit node indices.
class heap_stack_decoder final : public frame_decoder {
 public:
  // A truncated frame's search ends when a path reaches its last information bit. A punctured
  // frame's unsent positions add nothing to any metric (the Fano metrics' rate term included:
  // `constants` count the code bits sent).
  heap_stack_decoder(const convolutional_code& code, std::size_t info_bits, metric_kind metric,
                     const metric_constants& constants, std::int64_t node_limit,
                     termination term = termination::zero_tail, const puncture_pattern& puncture = {});

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  struct node {
    std::uint64_t state;
    std::uint32_t parent;  // arena index; the root is its own parent
    std::uint32_t depth;
    float metric;
    std::uint8_t input;
    bool expanded;  // taken from the open set and extended, so no longer waiting
  };
  static_assert(sizeof(node) <= 32);

  template <metric_kind Kind>
  std::optional<decode_outcome> search(std::span<std::uint8_t> bits, const stop_request& stop);
  template <metric_kind Kind>
  void deliver_furthest(std::span<std::uint8_t> bits) const;
  // Adds a child to the arena and returns its heap key.
  std::uint64_t add_node(std::uint32_t parent, int input, float metric);
  void trace_path(std::uint32_t last, std::span<std::uint8_t> bits) const;

  convolutional_code code_;
  metric_kind metric_;
  metric_constants constants_;
  std::int64_t node_limit_;
  frame_metrics metrics_;
  std::vector<node> arena_;
  key_heap heap_;
};

}  // namespace convsim
