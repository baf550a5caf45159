// Maximum-likelihood sequential decoding in the manner of Han, Chen and Wu (IEEE Trans. Commun.
// 50(2), 2002): a best-first search of the trellis with the non-negative bit-wise cost of
// decoders/metrics/ml_cost.h. With costs that never fall along a path, the first time the search
// takes a trellis node (depth, state) from its open set it holds the cheapest path to that node, so
// the node is closed and later arrivals are dropped; the first path taken at the end of the
// terminated frame is the maximum-likelihood path. On a good channel only the nodes cheaper than
// the ML path are ever taken, a small part of the trellis a Viterbi decoder visits in full.
//
// Open-set order, chosen so that the answer is exactly the Viterbi decoder's: cost, then depth
// (shallower first), then state, then the parent's state (smaller first). A node reached from two
// parents at equal cost thus keeps the path through the smaller parent state, the survivor a Viterbi
// decoder that prefers the smaller parent on equal metrics keeps; and a parent always closes before
// a child of equal cost.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/ml_cost.h"

namespace convsim {

// Effort: nodes = children put on the open set, computations = trellis nodes closed and extended.
// Bound: when computations reach node_limit (> 0; 0 means unbounded) the frame is an erasure
// (reached_limit) and the deepest closed path is delivered, completed with the cheaper branch at
// each step (input 0 on equal costs). Any K up to 64 (the closed set is a hash set). Received
// values must be finite. Not thread-safe: one per thread.
// Decoding throws node_allocation_error when its node memory cannot grow.
class ml_sequential_decoder final : public frame_decoder {
 public:
  // Throws std::invalid_argument when `shape` is not a terminated frame of `code`.
  ml_sequential_decoder(const convolutional_code& code, frame_shape shape, const receiver_channel& channel,
                        std::int64_t node_limit);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  struct node {
    std::uint64_t state;
    std::uint32_t parent;
    std::uint32_t depth;
    std::uint8_t input;
  };
  template <typename Cost>
  struct entry {
    Cost cost;
    std::uint32_t depth;
    std::uint64_t state;
    std::uint8_t dropped;  // the parent's oldest state bit: 0 for the smaller of the two parents
    std::uint32_t node;    // the arena index of the path
  };
  template <typename Cost>
  std::optional<decode_outcome> search(const std::vector<Cost>& branch_costs, std::vector<entry<Cost>>& open,
                                       std::span<std::uint8_t> bits, const stop_request& stop);
  // Inserts (depth, state) into the closed set; false when it was there already.
  bool close(std::uint32_t depth, std::uint64_t state);
  bool closed(std::uint32_t depth, std::uint64_t state) const;

  convolutional_code code_;
  ml_cost cost_;
  std::int64_t node_limit_;
  std::vector<double> soft_costs_;           // per step, 2^n branch costs
  std::vector<std::int64_t> integer_costs_;  // the same for the discrete channels
  std::vector<node> nodes_;
  std::vector<entry<double>> soft_open_;
  std::vector<entry<std::int64_t>> integer_open_;
  // Open addressing with linear probing; a slot belongs to this frame when its stamp is the
  // frame's, so nothing is cleared between frames.
  struct slot {
    std::uint64_t state;
    std::uint32_t depth;
    std::uint32_t stamp;
  };
  std::vector<slot> closed_;
  std::size_t closed_count_ = 0;
  std::uint32_t stamp_ = 0;
};

}  // namespace convsim
