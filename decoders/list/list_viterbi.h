// The serial list Viterbi algorithm: after the Viterbi pass, paths are produced one at a time in
// order of their metric, best first, until one passes the frame's CRC or L have been tried
// (Seshadri and Sundberg, "List Viterbi decoding algorithms with applications", IEEE Trans. Commun.
// 42, 1994). The paths after the first come from the tree-trellis search of Soong and Huang ("A
// tree-trellis based fast search for finding the N best sentence hypotheses", ICASSP 1991): a
// best-first search backwards from the final state (from every end state a truncated frame reaches,
// ranked by its metric) whose partial path from depth t ending in
// state s is ranked by its own metric plus the Viterbi pass's best metric into s at t, which is
// exactly the best complete metric through it; so complete paths leave the search in metric order.
//
// The first path is the Viterbi decoder's (survivor_trellis's decisions, its tie rule); the search
// skips it when it meets it again. Among paths of equal metric the search's order is unspecified.
// With a CRC the decoder returns the first path that passes it, or the first path and an erasure
// (reached_limit) when none of the L does; without one, the first path. The outcome's computations
// are the rank of the path returned (1 to L), its nodes the search's partial paths.
// Memory: survivor_trellis's, and one partial path of 24 bytes per end state and up to 2 (k + K - 1)
// per path tried.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "code/crc/crc.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/frame_metrics.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/trellis/survivor_trellis.h"

namespace convsim {

class list_viterbi final : public frame_decoder {
 public:
  // `info_bits` counts the CRC's bits, the last of them. Throws code_error when K exceeds
  // convolutional_code::max_tabulated_constraint_length, std::invalid_argument when list_size is 0
  // or the frame is shorter than the CRC.
  list_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
               std::size_t list_size, std::optional<crc_code> crc, termination term = termination::zero_tail,
               const puncture_pattern& puncture = {});

  // The paths in metric order, best first, up to `count` of them, each as its information bits;
  // the first is the Viterbi decoder's. For checking the order against enumeration.
  std::vector<std::vector<std::uint8_t>> best_paths(std::span<const float> received, std::size_t count);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  struct partial_path {
    double metric;      // of its branches, from its depth to the end
    std::size_t state;  // at its depth
    std::uint32_t depth;
    std::uint32_t later;  // the partial path it extends, one step deeper; none for the root
  };
  // Calls `take(bits)` with each path in metric order until it returns true or `count` paths have
  // been given; returns the paths given.
  template <typename Take>
  std::size_t search(std::span<const float> received, std::size_t count, Take take);

  metric_constants constants_;
  std::size_t list_size_;
  std::optional<crc_code> crc_;
  frame_metrics metrics_;
  survivor_trellis trellis_;
  std::vector<std::size_t> best_;  // the Viterbi path's states
  std::vector<std::uint8_t> bits_;
  std::vector<partial_path> paths_;
  std::vector<std::pair<double, std::uint32_t>> open_;  // (rank, index in paths_), a max-heap
  std::int64_t nodes_ = 0;
};

}  // namespace convsim
