#include "decoders/sequential/fano_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "decoders/sequential/search_tree.h"

namespace convsim {

namespace {

// c ? a : b without a branch, where which it is follows the noise and g++ would branch on it.
template <typename T>
inline T pick(bool c, T a, T b) {
#if defined(__x86_64__)
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  asm("test %1, %1\n\tcmovne %2, %0" : "+r"(b) : "r"(c), "rm"(a) : "cc");
  return b;
#else
  return c ? a : b;
#endif
}

// What a run of forward moves reads: the frame's tables and the search's constants.
template <typename Entry>
struct run_context {
  Entry* nodes;
  std::uint8_t* inputs;
  const std::int32_t* entries;
  branch_outputs::view outputs;
  std::uint64_t state_mask;
  std::size_t info_bits;
  std::size_t stop_depth;
  unsigned shift;
  unsigned flip;
  unsigned carry;
  std::int32_t delta;
};

// The node held and the branch it tries next, as the forward run and the looking back hand it on.
struct held_node {
  std::size_t d;
  std::uint64_t state;
  std::int32_t metric;
  std::int32_t raised;  // T + delta
  std::int32_t branch;  // the metric of the branch tried next
  unsigned input;       // and its input
  std::uint8_t ahead;
};

// Forward moves from the node held while they pass and the depth stays short of c.stop_depth; true
// when it reached it. The run's few values are locals, copied in and out, which g++ keeps in
// registers where it spilled them as the search's own.
template <std::size_t Bytes, bool Linear, bool BinaryDelta, typename Entry>
[[gnu::always_inline]] inline bool forward_run(const run_context<Entry>& c, held_node& held) {
  std::size_t d = held.d;
  std::uint64_t state = held.state;
  std::int32_t metric = held.metric;
  std::int32_t raised = held.raised;
  std::int32_t branch = held.branch;
  unsigned input = held.input;
  std::uint8_t ahead = held.ahead;
  const std::int32_t delta = c.delta;
  bool at_stop = false;
  for (;;) {
    const std::int32_t next = metric + branch;
    if (next < raised - delta) break;
    // First visit of the node ahead: its parent was never above T + delta, so T may tighten, by
    // one step unless a branch gains more than delta. Whether it does follows the noise: as
    // arithmetic it costs no misprediction.
    const bool first_visit = metric < raised;
    if constexpr (BinaryDelta) {
      raised = pick(first_visit, (next & -delta) + delta, raised);
    } else {
      raised += delta & -static_cast<std::int32_t>(first_visit & (next >= raised));
      if (next >= raised && first_visit) [[unlikely]]
        while (next >= raised) raised += delta;
    }
    const unsigned u = input;
    c.inputs[d] = static_cast<std::uint8_t>(u);
    state = ((state << 1) | u) & c.state_mask;
    metric = next;
    ++d;
    if (d == c.stop_depth) [[unlikely]] {
      at_stop = true;
      break;
    }
    const std::int32_t* const row = c.entries + (d << c.shift);
    std::int32_t m0;
    std::int32_t m1;
    if constexpr (Linear) {
      const unsigned out0 = ahead ^ (c.carry & (0U - u));
      ahead = static_cast<std::uint8_t>(c.outputs.template of<Bytes>((state << 1) & c.state_mask)[0]);
      m0 = row[out0];
      m1 = row[out0 ^ c.flip];
    } else {
      const std::array<unsigned, 2> out = c.outputs.template of<Bytes>(state);
      m0 = row[out[0]];
      m1 = row[out[1]];
    }
    // The node reached, stored whole, its better branch next; in the tail only input 0 exists.
    std::int32_t first = m0;
    std::int32_t second = m0;
    bool one_better = false;
    if (d < c.info_bits) [[likely]] {
      one_better = m1 > m0;
      first = pick(one_better, m1, m0);
      second = pick(one_better, m0, m1);
    }
    c.nodes[d] = {state, metric, {first, second}, static_cast<std::uint8_t>(one_better), 0, ahead};
    branch = first;
    input = one_better ? 1U : 0U;
  }
  held = {d, state, metric, raised, branch, input, ahead};
  return at_stop;
}

}  // namespace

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
  // T is a multiple of delta, so the tightened T of a first visit is the largest multiple of delta
  // not above the child's metric: with delta a power of 2 that metric with its low bits cleared.
  const bool binary_delta = (delta & (delta - 1)) == 0;
  const auto with_delta = [&](auto bytes, auto linear) {
    constexpr std::size_t b = decltype(bytes)::value;
    constexpr bool l = decltype(linear)::value;
    return binary_delta ? search_bytes<b, l, true>(delta, bits, stop) : search_bytes<b, l, false>(delta, bits, stop);
  };
  if (!code_.has_octal_form())  // classic taps: K = 7
    return with_delta(std::integral_constant<std::size_t, 1>{}, std::false_type{});
  return with_register_bytes(outputs_.bytes(), [&](auto bytes) { return with_delta(bytes, std::true_type{}); });
}

template <std::size_t Bytes, bool Linear, bool BinaryDelta>
std::optional<decode_outcome> fano_decoder::search_bytes(metric_type delta, std::span<std::uint8_t> bits,
                                                         const stop_request& stop) {
  const std::size_t info_bits = shape().info_bits;
  const std::size_t steps = shape().steps();
  path_.resize(steps + 1);
  inputs_.resize(steps);
  // Everything the loop reads lives in locals: its byte-sized stores could alias any member.
  path_entry* const nodes = path_.data();
  std::uint8_t* const inputs = inputs_.data();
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

  // The node held, at depth h.d: its state, metric and `ahead` in `h`, and whole in nodes[h.d],
  // stored when it is reached; of its branches `h` holds the one next tried, its metric and input.
  // nodes[h.d].tried is kept as the search goes: 0 while the better branch is next, 1 once the
  // worse is.
  const auto root_ahead = Linear ? static_cast<std::uint8_t>(root[0]) : std::uint8_t{0};  // state 0 leads to state 0
  held_node h{0, 0, 0, delta, 0, 0, root_ahead};
  {
    const metric_type m0 = entries[root[0]];
    const metric_type m1 = entries[root[1]];
    const bool one_better = m1 > m0;
    nodes[0] = {0, 0, {one_better ? m1 : m0, one_better ? m0 : m1}, static_cast<std::uint8_t>(one_better), 0, h.ahead};
    h.branch = nodes[0].branch[0];
    h.input = one_better ? 1U : 0U;
  }

  const std::int64_t limit = node_limit_ > 0 ? node_limit_ : INT64_MAX;
  std::int64_t moves = 0;
  std::int64_t backward = 0;  // moves back and lowerings: the forward moves are the rest
  // A run of forward moves counts none: it ends at `stop_depth`, the end of the tree or where its
  // moves, one a depth from `run_start`, would reach the bound.
  run_context<path_entry> context{nodes, inputs, entries, outputs, state_mask, info_bits, 0, shift, flip, carry, delta};
  bool finished = false;
  std::int64_t until_check = stop_poll_nodes;
  for (;;) {
    const std::size_t run_start = h.d;
    context.stop_depth = h.d + static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(limit - moves),
                                                                 static_cast<std::uint64_t>(steps - h.d)));
    const bool at_stop = forward_run<Bytes, Linear, BinaryDelta>(context, h);
    moves += static_cast<std::int64_t>(h.d - run_start);
    if (at_stop) {
      finished = h.d == steps;
      break;
    }
    // No branch ahead passes: look back. Only a search that keeps looking back can run without
    // end, so the stop request is looked at here.
    if (--until_check == 0) {
      if (stop.load(std::memory_order_relaxed)) return std::nullopt;
      until_check = stop_poll_nodes;
    }
    std::size_t d = h.d;
    const metric_type threshold = h.raised - delta;
    for (;;) {
      if (d == 0 || nodes[d - 1].metric < threshold) {
        // A lowering is a computation too, so that the bound holds where T falls step by step
        // towards a path far below it.
        h.raised -= delta;
        ++moves;
        ++backward;
        path_entry& here = nodes[d];
        here.tried = 0;
        h.branch = here.branch[0];
        h.input = here.better;
        break;
      }
      --d;
      ++moves;
      ++backward;
      path_entry& back = nodes[d];
      if (d < info_bits && back.tried == 0) {
        back.tried = 1;
        h.branch = back.branch[1];
        h.input = back.better ^ 1U;
        // The worse branch is tried here: it mostly fails, and then the search looks further back
        // at once, where the loop's test would see its failures among the forward moves' passes.
        if (back.metric + h.branch >= threshold) break;
      }
      if (moves >= limit) break;
    }
    h.d = d;
    h.state = nodes[d].state;
    h.metric = nodes[d].metric;
    h.ahead = nodes[d].ahead;
    if (moves >= limit) break;
  }
  const decode_outcome outcome{moves - backward, moves, !finished};
  std::copy_n(inputs, std::min(h.d, info_bits), bits.begin());
  if (!finished) complete_greedily(code_, table_, h.state, h.d, bits);
  return outcome;
}

}  // namespace convsim
