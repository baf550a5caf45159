#include "decoders/sequential/fano_decoder.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "decoders/sequential/search_tree.h"

namespace convsim {

fano_decoder::fano_decoder(const convolutional_code& code, frame_shape shape, const fano_metric& metric, double delta,
                           std::int64_t node_limit)
    : frame_decoder(checked_shape(code, shape)),
      code_(code),
      metric_(metric),
      delta_(delta),
      node_limit_(node_limit),
      outputs_(code) {
  // At most 2^29 units, so that the threshold, never more than a step below the lowest path metric
  // (-2^30 units), stays within 32 bits.
  const double units = delta * metric.integer_scale();
  if (!(units >= 0.5 && units <= 536870912.0))
    throw std::invalid_argument(
        "the Fano threshold step must be at least one unit of the integer metric and at most "
        "2^29 units");
}

std::optional<decode_outcome> fano_decoder::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                         const stop_request& stop) {
  table_.fill(metric_, received, code_.n(), sent());
  return search(static_cast<metric_type>(std::lround(delta_ * metric_.integer_scale())), bits, stop);
}

std::optional<decode_outcome> fano_decoder::search(metric_type delta, std::span<std::uint8_t> bits,
                                                   const stop_request& stop) {
  if (!code_.has_octal_form()) return search_bytes<1, false>(delta, bits, stop);  // classic taps: K = 7
  return with_register_bytes(outputs_.bytes(),
                             [&](auto bytes) { return search_bytes<decltype(bytes)::value, true>(delta, bits, stop); });
}

template <std::size_t Bytes, bool Linear>
std::optional<decode_outcome> fano_decoder::search_bytes(metric_type delta, std::span<std::uint8_t> bits,
                                                         const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  path_.resize(steps + 1);
  // Everything the loop reads lives in locals: its byte-sized stores could alias any member.
  path_entry* const nodes = path_.data();
  const metric_type* const entries = table_.step(0);
  const branch_outputs::view outputs = outputs_.tables();
  const auto shift = static_cast<unsigned>(code_.n());
  const std::uint64_t state_mask = code_.state_mask();
  // A linear code's outputs with input 1 are those with input 0 XOR `flip` (the taps on the
  // current input), and a child's with input 0 are its parent's `ahead` XOR `carry` when the
  // parent moved on with input 1 (the taps one step back): the next branches' code bits wait on
  // the input just chosen for one XOR, not for the tables.
  const std::array<unsigned, 2> root = outputs.of<Bytes>(0);
  const unsigned flip = root[1] ^ root[0];
  const unsigned carry = outputs.of<Bytes>(1)[0] ^ root[0];
  const auto ahead_of = [&](std::uint64_t state) {
    return Linear ? static_cast<std::uint8_t>(outputs.of<Bytes>((state << 1) & state_mask)[0]) : std::uint8_t{0};
  };

  // The node held: depth d, its state and metric, its branches ordered (the better one's input,
  // both metrics), the branch next tried, and `ahead`.
  std::size_t d = 0;
  std::uint64_t state = 0;
  metric_type metric = 0;
  metric_type first = 0;
  metric_type second = 0;
  unsigned better = 0;
  unsigned tried = 0;
  std::uint8_t ahead = ahead_of(0);
  // Orders the branches leaving depth d, whose input-0 branch has code bits `out0` (in the tail
  // only input 0 exists).
  const auto open_node = [&](unsigned out0, unsigned out1) {
    const metric_type* const branch = entries + (d << shift);
    const metric_type m0 = branch[out0];
    tried = 0;
    if (d >= info_bits) {
      first = m0;
      better = 0;
      return;
    }
    const metric_type m1 = branch[out1];
    const bool one_better = m1 > m0;
    better = one_better ? 1U : 0U;
    first = one_better ? m1 : m0;
    second = one_better ? m0 : m1;
  };
  open_node(root[0], root[1]);

  const std::int64_t limit = node_limit_ > 0 ? node_limit_ : INT64_MAX;
  std::int64_t moves = 0;
  std::int64_t backward = 0;  // moves back and lowerings: the forward moves are the rest
  metric_type threshold = 0;
  bool finished = false;
  std::int64_t until_check = stop_poll_nodes;
  while (moves < limit) {
    const metric_type next = metric + (tried == 0 ? first : second);
    if (next >= threshold) {
      // First visit of the node ahead: its parent was never above T + delta, so T may tighten,
      // by one step unless a branch gains more than delta. Whether it does follows the noise: as
      // arithmetic it costs no misprediction.
      const metric_type raised = threshold + delta;
      const metric_type first_visit = metric < raised;
      threshold += delta & -(first_visit & static_cast<metric_type>(next >= raised));
      if (next >= threshold + delta && first_visit) [[unlikely]]
        while (next >= threshold + delta) threshold += delta;
      const unsigned u = better ^ tried;
      nodes[d] = {state, metric, {first, second}, static_cast<std::uint8_t>(better), static_cast<std::uint8_t>(tried),
                  ahead};
      [[maybe_unused]] const std::uint8_t parent_ahead = ahead;
      state = ((state << 1) | u) & state_mask;
      metric = next;
      ++d;
      ++moves;
      if (d == steps) {
        finished = true;
        break;
      }
      if constexpr (Linear) {
        const unsigned out0 = parent_ahead ^ (u != 0 ? carry : 0U);
        open_node(out0, out0 ^ flip);
        ahead = ahead_of(state);
      } else {
        const std::array<unsigned, 2> out = outputs.of<Bytes>(state);
        open_node(out[0], out[1]);
      }
      continue;
    }
    // No branch ahead passes: look back. Only a search that keeps looking back can run without
    // end, so the stop request is looked at here.
    if (--until_check == 0) {
      if (stop.load(std::memory_order_relaxed)) return std::nullopt;
      until_check = stop_poll_nodes;
    }
    for (;;) {
      if (d == 0 || nodes[d - 1].metric < threshold) {
        // A lowering is a computation too, so that the bound holds where T falls step by step
        // towards a path far below it.
        threshold -= delta;
        ++moves;
        ++backward;
        tried = 0;
        break;
      }
      --d;
      ++moves;
      ++backward;
      const path_entry& back = nodes[d];
      state = back.state;
      metric = back.metric;
      first = back.branch[0];
      second = back.branch[1];
      better = back.better;
      tried = back.tried;
      ahead = back.ahead;
      if (d < info_bits && tried == 0) {
        tried = 1;
        // The worse branch is tried here: it mostly fails, and then the search looks further back
        // at once, where the loop's test would see its failures among the forward moves' passes.
        if (metric + second >= threshold) break;
      }
      if (moves >= limit) break;
    }
  }
  const decode_outcome outcome{moves - backward, moves, !finished};
  for (std::size_t t = 1; t <= d && t <= info_bits; ++t) bits[t - 1] = nodes[t - 1].better ^ nodes[t - 1].tried;
  if (!finished) complete_greedily(code_, table_, state, d, bits);
  return outcome;
}

}  // namespace convsim
