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
  switch (outputs_.bytes()) {
    case 1:
      return search_bytes<1>(delta, bits, stop);
    case 2:
      return search_bytes<2>(delta, bits, stop);
    case 3:
      return search_bytes<3>(delta, bits, stop);
    case 4:
      return search_bytes<4>(delta, bits, stop);
    case 5:
      return search_bytes<5>(delta, bits, stop);
    case 6:
      return search_bytes<6>(delta, bits, stop);
    case 7:
      return search_bytes<7>(delta, bits, stop);
    default:
      break;
  }
  return search_bytes<8>(delta, bits, stop);
}

template <std::size_t Bytes>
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
  // Orders the branches leaving depth d; in the tail only input 0 exists.
  const auto open_node = [&](std::size_t d) {
    path_entry& e = nodes[d];
    const std::array<unsigned, 2> out = outputs.of<Bytes>(e.state);
    const metric_type* const branch = entries + (d << shift);
    const metric_type m0 = branch[out[0]];
    e.tried = 0;
    if (d >= info_bits) {
      e.branch[0] = m0;
      e.better = 0;
      return;
    }
    const metric_type m1 = branch[out[1]];
    const bool one_better = m1 > m0;
    e.better = one_better ? 1 : 0;
    e.branch[0] = one_better ? m1 : m0;
    e.branch[1] = one_better ? m0 : m1;
  };

  const std::int64_t limit = node_limit_ > 0 ? node_limit_ : INT64_MAX;
  std::int64_t moves = 0;
  std::int64_t forward = 0;
  metric_type threshold = 0;
  std::size_t d = 0;
  nodes[0].state = 0;
  nodes[0].metric = 0;
  open_node(0);
  bool finished = false;
  for (std::int64_t until_check = stop_poll_nodes; moves < limit;) {
    if (--until_check == 0) {
      if (stop.load(std::memory_order_relaxed)) return std::nullopt;
      until_check = stop_poll_nodes;
    }
    path_entry& here = nodes[d];
    const metric_type ahead = here.metric + here.branch[here.tried];
    if (ahead >= threshold) {
      // First visit of the node ahead: its parent was never above T + delta, so T may tighten.
      if (here.metric < threshold + delta)
        while (ahead >= threshold + delta) threshold += delta;
      const unsigned u = here.tried == 0 ? here.better : 1U - here.better;
      path_entry& next = nodes[d + 1];
      next.state = ((here.state << 1) | u) & state_mask;
      next.metric = ahead;
      next.input = static_cast<std::uint8_t>(u);
      ++d;
      ++moves;
      ++forward;
      if (d == steps) {
        finished = true;
        break;
      }
      open_node(d);
      continue;
    }
    // No branch ahead passes: look back.
    for (;;) {
      if (d == 0 || nodes[d - 1].metric < threshold) {
        // A lowering is a computation too, so that the bound holds where T falls step by step
        // towards a path far below it.
        threshold -= delta;
        ++moves;
        nodes[d].tried = 0;
        break;
      }
      --d;
      ++moves;
      if (d < info_bits && nodes[d].tried == 0) {
        nodes[d].tried = 1;
        break;
      }
      if (moves >= limit) break;
    }
  }
  const decode_outcome outcome{forward, moves, !finished};
  for (std::size_t t = 1; t <= d && t <= info_bits; ++t) bits[t - 1] = nodes[t].input;
  if (!finished) complete_greedily(code_, table_, nodes[d].state, d, bits);
  return outcome;
}

}  // namespace convsim
