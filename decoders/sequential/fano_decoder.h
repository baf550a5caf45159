// Fano's sequential decoding algorithm (R. M. Fano, "A heuristic discussion of probabilistic
// decoding", IEEE Trans. Inf. Theory IT-9, 1963) in the flowchart form of Lin and Costello ("Error
// Control Coding", 2nd ed., 2004, §13.3): the decoder holds one path and a threshold T, a multiple
// of the step delta. It moves forward along the better (then the worse) branch while the path
// metric stays at or above T, tightening T by whole steps on the first visit of a node; when no
// branch passes it looks back, moving back while the predecessor's metric stays at or above T and
// lowering T by delta when it does not. Memory is the current path alone: one entry per trellis
// step, whatever the number of moves.
//
// Speed: the branch metrics of a frame are tabulated once (branch_metric_table) in integers: the
// integer tables of the hard and quantised channels (sixteenths of a bit) and the soft metric in
// 1/1024 bit (fano_metric::integer_scale()); integer comparisons keep the branchy loop short. Branch
// outputs come from byte-wide parity tables (branch_outputs), unrolled for the register's length.
// A run of forward moves, most of the search, keeps few values in registers and counts nothing:
// its moves follow from the depths where it starts and ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/sequential/search_tree.h"

namespace convsim {

// Effort: computations = moves, forward and backward, and lowerings of the threshold; nodes =
// forward moves. Tie rule: of two branches with equal metrics the one with input 0 is tried first.
// Bound: when the computations reach node_limit (> 0; 0 means unbounded) the frame is an erasure
// (reached_limit) and the path held is delivered, completed greedily. Received values must be
// finite. Not thread-safe: one per thread.
class fano_decoder final : public frame_decoder {
 public:
  // The threshold step delta in bits of the Fano metric: 4 bits by default, four times the most a
  // rate-1/2 branch gains with the default bias. Measured on the K = 32 code in frames of 225 bits
  // (400 frames, soft and 8-level metric): at 4 dB the mean moves per frame stay within 10 % of
  // their least for delta from 3 to 8 and grow by 80 % at delta = 1; at 3 dB, where a few frames
  // dominate the mean, delta from 2 to 6 costs least and 12 three to four times as much.
  static constexpr double default_delta = 4.0;

  // Throws std::invalid_argument when `shape` is not a terminated frame of `code` or delta is not
  // between one unit of the integer metric and 2^29 units (1/16 bit to 2^25 bits for the hard and
  // quantised channels, 1/1024 bit to 2^19 bits for soft values).
  fano_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric, double delta,
               std::int64_t node_limit);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  using metric_type = std::int32_t;  // in units of 1 / fano_metric::integer_scale() bit
  // A node of the path held, stored when the search reaches it; a look back reads it, and keeps
  // `tried` as it goes.
  struct path_entry {
    std::uint64_t state;    // encoder state at this depth
    metric_type metric;     // path metric up to this depth
    metric_type branch[2];  // the better and the worse branch's metric
    std::uint8_t better;    // the input of the better branch
    std::uint8_t tried;     // 0: the better branch is next, 1: the worse
    std::uint8_t ahead;     // the code bits of the branch with input 0 of the child with input 0
  };
  std::optional<decode_outcome> search(metric_type delta, std::span<std::uint8_t> bits, const stop_request& stop);
  // The search with the register's byte count known at compile time; Linear when the code's
  // outputs are linear in the register (octal generators), as the child's outputs then follow from
  // its parent's without a look-up on the input just chosen; BinaryDelta when delta is a power of 2
  // in metric units, as the threshold then tightens by masking.
  template <std::size_t Bytes, bool Linear, bool BinaryDelta>
  std::optional<decode_outcome> search_bytes(metric_type delta, std::span<std::uint8_t> bits, const stop_request& stop);

  convolutional_code code_;
  fano_metric metric_;
  double delta_;
  std::int64_t node_limit_;
  branch_outputs outputs_;
  branch_metric_table<metric_type> table_;
  std::vector<path_entry> path_;
  std::vector<std::uint8_t> inputs_;  // per depth of the path held, the input it moved on with
};

}  // namespace convsim
