// The stack algorithm of Zigangirov (1966) and Jelinek (1969) with the Fano metric: always extend
// the explored path of greatest metric, stop when that path reaches the end of the terminated
// frame. Nodes live in an arena and the open set is the 4-ary max-heap of 64-bit keys (metric, then
// arena index) of the classic heap stack decoder (decoders/sequential/heap_stack.h), here with the metric of
// sequential decoding theory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/sequential/key_heap.h"
#include "decoders/sequential/search_tree.h"

namespace convsim {

// Effort: nodes = children generated, computations = paths taken from the open set and extended.
// Tie rule: among equal metrics the newest path is extended first (of two children, input 1).
// Bound: when computations reach node_limit (> 0; 0 means unbounded) the frame is an erasure
// (reached_limit) and the furthest path waiting (greatest depth, then metric, then newest) is
// delivered, completed greedily. Received values must be finite. Not thread-safe: one per thread.
// Decoding throws node_allocation_error when its node memory cannot grow.
class stack_decoder final : public frame_decoder {
 public:
  // Throws std::invalid_argument when `shape` is not a terminated frame of `code`.
  stack_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric, std::int64_t node_limit);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  // The search of a frame whose tables are filled, for a code whose register spans Bytes bytes.
  template <std::size_t Bytes>
  std::optional<decode_outcome> search(std::span<std::uint8_t> bits, const stop_request& stop);

  convolutional_code code_;
  fano_metric metric_;
  std::int64_t node_limit_;
  branch_outputs outputs_;
  branch_metric_table<float> table_;
  search_tree tree_;
  key_heap heap_;
};

}  // namespace convsim
