// Jelinek's bucket stack ("A fast sequential decoding algorithm using a stack", IBM J. Res. Dev.
// 13, 1969): the stack algorithm with the open paths kept in buckets by quantised metric instead of
// in a sorted order. A path of metric m goes into bucket floor(m / width); the decoder extends the
// newest path of the highest non-empty bucket. Insertion is constant time (a push on the bucket's
// list), and so is a pop but for the downward step to the next non-empty bucket, paid back by the
// insertions that filled the buckets above it. The price is order within a bucket: a path may be
// extended before a better one of the same bucket, which the effort and error counts show against
// `stack`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/frame_decoder.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/sequential/search_tree.h"

namespace convsim {

// The bucket of a path's metric m: floor(m / width) clamped to the buckets from `lowest` to
// `highest`, in float (exact for the default width of one bit): clamped first, the floor is a
// truncation, one step lower for a negative value not whole.
class bucket_scale {
 public:
  bucket_scale(double width, std::int64_t lowest, std::int64_t highest)
      : per_width_(static_cast<float>(1.0 / width)),
        lowest_edge_(static_cast<float>(lowest)),
        highest_edge_(static_cast<float>(highest) + 0.5f) {}
  std::int64_t bucket(float metric) const {
    const float x = std::clamp(metric * per_width_, lowest_edge_, highest_edge_);
    auto b = static_cast<std::int64_t>(x);
    if (x < static_cast<float>(b)) --b;
    return b;
  }

 private:
  float per_width_;
  float lowest_edge_;
  float highest_edge_;
};

// Effort, bound and delivery on reaching it as for stack_decoder. The buckets span the metrics a
// path of the frame can reach above the root, down to below the lowest point of the greedy path
// (the better branch at every step), under which the search never takes a path, since some node of
// that path is always open; so the search takes paths in the order it would with unbounded buckets.
// At most two buckets per received value at the default width: a frame whose greedy path falls
// further keeps that many, and the paths below the lowest bucket share it. Received values must be
// finite. Not thread-safe: one per thread.
// Decoding throws node_allocation_error when its node memory cannot grow.
class bucket_stack_decoder final : public frame_decoder {
 public:
  // Bucket width in bits of the Fano metric. One bit by default: the most a rate-1/2 branch can
  // gain with the default bias (n (1 - B) = 1), so paths in one bucket are within one good branch
  // of each other.
  static constexpr double default_bucket_width = 1.0;

  // Throws std::invalid_argument when `shape` is not a terminated frame of `code` or the width is
  // not positive.
  bucket_stack_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric,
                       double bucket_width, std::int64_t node_limit);

 protected:
  std::optional<decode_outcome> decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                             const stop_request& stop) override;

 private:
  // The search of a frame whose tables and buckets are set, for a code whose register spans Bytes
  // bytes; bottom_bucket is bucket 0's.
  template <std::size_t Bytes>
  std::optional<decode_outcome> search(const bucket_scale& scale, std::int64_t bottom_bucket,
                                       std::span<std::uint8_t> bits, const stop_request& stop);

  convolutional_code code_;
  fano_metric metric_;
  double width_;
  std::int64_t node_limit_;
  branch_outputs outputs_;
  branch_metric_table<float> table_;
  search_tree tree_;
  std::vector<std::vector<std::uint32_t>> buckets_;  // per bucket, its paths, the newest last
};

}  // namespace convsim
