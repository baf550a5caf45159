#include "decoders/list/list_viterbi.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace convsim {

list_viterbi::list_viterbi(const convolutional_code& code, std::size_t info_bits, const metric_constants& constants,
                           std::size_t list_size, std::optional<crc_code> crc, termination term,
                           const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}),
      constants_(constants),
      list_size_(list_size),
      crc_(std::move(crc)),
      trellis_(code) {
  if (list_size < 1) throw std::invalid_argument("the list holds at least one path");
  if (crc_ && info_bits <= static_cast<std::size_t>(crc_->degree()))
    throw std::invalid_argument("the frame must hold more bits than its CRC");
}

template <typename Take>
std::size_t list_viterbi::search(std::span<const float> received, std::size_t count, Take take) {
  const std::size_t k = shape().info_bits;
  const std::size_t half = trellis_.states() / 2;
  metrics_.prepare(metric_kind::mld, constants_, received, sent());
  trellis_.run(metrics_.added_terms(0), k, shape().termination);
  const std::size_t steps = trellis_.steps();
  best_.resize(steps + 1);
  trellis_.trace_back(best_);
  bits_.resize(k);
  nodes_ = 0;
  for (std::size_t t = 0; t < k; ++t) bits_[t] = static_cast<std::uint8_t>(best_[t + 1] & 1U);
  if (take(std::span<const std::uint8_t>(bits_)) || count == 1) return 1;

  std::size_t given = 1;
  bool met_first = false;
  paths_.clear();
  open_.clear();
  using entry = std::pair<double, std::uint32_t>;  // (rank, index in paths_): distinct indices, no ties
  const auto add = [&](double metric, std::size_t state, std::size_t depth, std::uint32_t later) {
    paths_.push_back({metric, state, static_cast<std::uint32_t>(depth), later});
    ++nodes_;
    return entry{metric + trellis_.metric(depth, state), static_cast<std::uint32_t>(paths_.size() - 1)};
  };
  const auto push = [&](const entry& e) {
    open_.push_back(e);
    std::push_heap(open_.begin(), open_.end());
  };
  for (std::size_t end = 0; end < trellis_.states(); ++end)
    if (survivor_trellis::reached(trellis_.metric(steps, end)))
      push(add(0.0, end, steps, std::numeric_limits<std::uint32_t>::max()));
  // The better parent of the path just taken usually outranks every open path (its rank is the
  // path's, but for rounding).
  std::optional<entry> next;
  while (next || !open_.empty()) {
    std::uint32_t index = 0;
    if (next) {
      index = next->second;
      next.reset();
    } else {
      std::pop_heap(open_.begin(), open_.end());
      index = open_.back().second;
      open_.pop_back();
    }
    const partial_path path = paths_[index];
    if (path.depth == 0) {
      // Complete: the input of step t is the newest bit of the state at depth t + 1.
      bool same = true;
      std::uint32_t at = path.later;
      for (std::size_t t = 0; t < k; ++t, at = paths_[at].later) {
        bits_[t] = static_cast<std::uint8_t>(paths_[at].state & 1U);
        same = same && paths_[at].state == best_[t + 1];
      }
      if (same && !met_first) {
        met_first = true;  // the Viterbi path, already given
        continue;
      }
      ++given;
      if (take(std::span<const std::uint8_t>(bits_)) || given == count) return given;
      continue;
    }
    // Its predecessors one step earlier: both parents by the state's newest input. The better one
    // is taken next, without the heap, when it outranks every open path: the heap's order.
    const std::size_t step = path.depth - 1;
    std::optional<entry> better;
    for (const std::size_t parent : {path.state >> 1, (path.state >> 1) + half}) {
      if (!survivor_trellis::reached(trellis_.metric(step, parent))) continue;
      const std::size_t reg = (parent << 1) | (path.state & 1U);
      const entry e = add(path.metric + trellis_.branch_metric(step, reg), parent, step, index);
      if (!better) {
        better = e;
        continue;
      }
      push(std::min(*better, e));
      better = std::max(*better, e);
    }
    if (!better) continue;
    if (open_.empty() || open_.front() < *better)
      next = better;
    else
      push(*better);
  }
  return given;
}

std::vector<std::vector<std::uint8_t>> list_viterbi::best_paths(std::span<const float> received, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> paths;
  search(received, count, [&](std::span<const std::uint8_t> bits) {
    paths.emplace_back(bits.begin(), bits.end());
    return false;
  });
  return paths;
}

std::optional<decode_outcome> list_viterbi::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                         const stop_request&) {
  bool passed = false;
  bool first = true;
  const std::size_t rank = search(received, list_size_, [&](std::span<const std::uint8_t> path) {
    passed = !crc_ || crc_->check(path);
    if (passed || first) std::copy(path.begin(), path.end(), bits.begin());
    first = false;
    return passed;
  });
  return decode_outcome{nodes_, static_cast<std::int64_t>(rank), !passed};
}

}  // namespace convsim
