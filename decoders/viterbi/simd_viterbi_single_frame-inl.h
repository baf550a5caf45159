// The single-frame add-compare-select recursion of the quantised Viterbi decoder, for one Highway
// target: the states of one frame across the lanes, the metrics kept in registers (the select of
// the inter-frame layout). Part of
// simd_viterbi_kernels-inl.h.
#if defined(CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_SINGLE_FRAME_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_SINGLE_FRAME_INL_H_
#undef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_SINGLE_FRAME_INL_H_
#else
#define CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_SINGLE_FRAME_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "decoders/viterbi/simd_viterbi_inter_frame-inl.h"
#include "decoders/viterbi/simd_viterbi_kernels.h"
#include "decoders/viterbi/simd_viterbi_quantise-inl.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::simd_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whole-vector interleave: lo = a0 b0 a1 b1 ..., hi continues with the upper halves of a and b.
template <class D, class V>
HWY_INLINE void zip(D d, V a, V b, V& lo, V& hi) {
#if HWY_TARGET == HWY_SCALAR
  (void)d;
  lo = a;
  hi = b;
#else
  const V lower = hn::InterleaveLower(d, a, b);
  const V upper = hn::InterleaveUpper(d, a, b);
  if constexpr (hn::MaxLanes(d) <= 16) {
    lo = lower;
    hi = upper;
  } else if constexpr (hn::MaxLanes(d) == 32) {
    lo = hn::ConcatLowerLower(d, upper, lower);
    hi = hn::ConcatUpperUpper(d, upper, lower);
  } else {
    // four blocks: put block pairs (0, 2) and (1, 3) of the concatenations side by side
    const hn::Repartition<std::uint64_t, D> d64;
    alignas(64) constexpr std::uint64_t order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    const auto indices = hn::SetTableIndices(d64, order);
    lo = hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d64, hn::ConcatLowerLower(d, upper, lower)), indices));
    hi = hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d64, hn::ConcatUpperUpper(d, upper, lower)), indices));
  }
#endif
}

// The smallest lane of v, in every lane.
template <class D>
HWY_INLINE hn::Vec<D> smallest_lane(D d, hn::Vec<D> v) {
  if constexpr (hn::MaxLanes(d) == 1) {
    return v;
  } else if constexpr (hn::MaxLanes(d) < 16) {
    alignas(16) std::array<std::uint8_t, hn::MaxLanes(d)> lane;
    hn::Store(v, d, lane.data());
    return hn::Set(d, *std::min_element(lane.begin(), lane.end()));
  } else {
    // pairs of lanes first, then Highway's 16-bit reduction
    const hn::Repartition<std::uint16_t, D> d16;
    const auto wide = hn::BitCast(d16, v);
    const auto pair = hn::Min(hn::And(wide, hn::Set(d16, 0xFF)), hn::ShiftRight<8>(wide));
    return hn::Set(d, static_cast<std::uint8_t>(hn::GetLane(hn::MinOfLanes(d16, pair))));
  }
}

// The cost of each code-bit pattern of a step, as a table to look lanes up in, from the step's
// (cost of a 0, cost of a 1) byte pairs, one pair per code bit.
#if HWY_TARGET == HWY_SCALAR
template <class D, std::size_t N>
struct cost_lookup {
  std::array<std::uint8_t, max_patterns> table{};

  explicit cost_lookup(const std::uint8_t* HWY_RESTRICT pairs) {
    for (std::size_t p = 0; p < (std::size_t{1} << N); ++p)
      for (std::size_t j = 0; j < N; ++j)
        table[p] = static_cast<std::uint8_t>(table[p] + pairs[2 * j + ((p >> j) & 1U)]);
  }
  hn::Vec<D> operator()(D d, hn::Vec<D> pattern) const { return hn::Set(d, table[hn::GetLane(pattern)]); }
};
#else
// TableLookupBytes looks up within 128-bit blocks, so every block holds the same table; vectors
// narrower than a block use a whole block.
template <class D>
using table_tag = hn::CappedTag<std::uint8_t, (hn::MaxLanes(D()) < 16 ? 16 : hn::MaxLanes(D()))>;

template <class D, std::size_t N>
struct cost_lookup {
  hn::Vec<table_tag<D> > table;

  // The pairs, broadcast, then for code bit j the byte 2 j + bit j of the lane's pattern.
  explicit cost_lookup(const std::uint8_t* HWY_RESTRICT pairs) {
    const table_tag<D> d;
    using word = std::conditional_t<N == 2, std::uint32_t, std::uint64_t>;
    const hn::Repartition<word, decltype(d)> dw;
    word bytes;
    std::memcpy(&bytes, pairs, sizeof bytes);
    const auto all = hn::BitCast(d, hn::Set(dw, bytes));
    const auto lane = hn::Iota(d, 0);
    const auto one = hn::Set(d, 1);
    table = hn::TableLookupBytes(all, hn::And(lane, one));
    table = hn::Add(table, hn::TableLookupBytes(all, hn::Add(hn::And(hn::ShiftRight<1>(lane), one), hn::Set(d, 2))));
    if constexpr (N == 3)
      table = hn::Add(table, hn::TableLookupBytes(all, hn::Add(hn::And(hn::ShiftRight<2>(lane), one), hn::Set(d, 4))));
  }
  hn::Vec<D> operator()(D, hn::Vec<D> pattern) const { return hn::TableLookupBytes(table, pattern); }
};
#endif

// Single-frame layout: the metrics stay in registers, as whole vectors of consecutive states; the
// decisions of a step are one bit per child in child order (bit set: kept the lower parent), in
// 64-bit words, so that a traceback step is a shift and a mask.
template <std::size_t N, std::size_t Half, bool Modular>
void acs_frame_of(const trellis_plan& plan, const std::uint8_t* HWY_RESTRICT pair_costs,
                  std::uint64_t* HWY_RESTRICT decisions) {
  const hn::CappedTag<std::uint8_t, Half> d;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t lanes = hn::MaxLanes(d);
  constexpr std::size_t pairs = Half / lanes;
  constexpr std::size_t words = words_per_step(2 * Half);

  std::array<std::array<V, pairs>, 4> pattern;
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t v = 0; v < pairs; ++v) pattern[w][v] = hn::LoadU(d, plan.pattern[w].data() + v * lanes);
  // metric[c] holds the states c lanes .. (c + 1) lanes - 1; the start as in the inter-frame layout
  std::array<V, 2 * pairs> metric;
  metric[0] = Modular ? hn::Zero(d) : hn::IfThenZeroElse(hn::FirstN(d, 1), hn::Set(d, 0xFF));
  for (std::size_t c = 1; c < 2 * pairs; ++c) metric[c] = Modular ? hn::Zero(d) : hn::Set(d, 0xFF);
  V smallest = hn::Zero(d);

  const auto step = [&](std::size_t t, auto warm_up) {
    const cost_lookup<decltype(d), N> look_up(pair_costs + 2 * N * t);
    const auto add = [](V m, V c) { return Modular ? hn::Add(m, c) : hn::SaturatedAdd(m, c); };
    std::array<V, 2 * pairs> next;
    std::uint64_t* HWY_RESTRICT kept = decisions + t * words;
    if constexpr (lanes < 8) std::fill_n(kept, words, 0);
    for (std::size_t v = 0; v < pairs; ++v) {
      // add branch metrics
      const V lower0 = add(metric[v], look_up(d, pattern[0][v]));
      const V lower1 = add(metric[v], look_up(d, pattern[2][v]));
      // compare and select: the lower parent keeps equal metrics; children 2 j and 2 j + 1 interleaved
      V lower_lo, lower_hi;
      zip(d, lower0, lower1, lower_lo, lower_hi);
      if constexpr (decltype(warm_up)::value) {
        next[2 * v] = lower_lo;
        next[2 * v + 1] = lower_hi;
      } else {
        const V upper0 = add(metric[pairs + v], look_up(d, pattern[1][v]));
        const V upper1 = add(metric[pairs + v], look_up(d, pattern[3][v]));
        zip(d, survivor<Modular>(d, lower0, upper0), survivor<Modular>(d, lower1, upper1), next[2 * v], next[2 * v + 1]);
      }
      for (std::size_t h = 0; h < 2; ++h) {
        const auto kept_lower = hn::Eq(next[2 * v + h], h == 0 ? lower_lo : lower_hi);
        const std::size_t child = (2 * v + h) * lanes;
        if constexpr (lanes >= 8) {
          hn::StoreMaskBits(d, kept_lower, reinterpret_cast<std::uint8_t*>(kept) + child / 8);
        } else {
          std::uint64_t bits = 0;
          hn::StoreMaskBits(d, kept_lower, reinterpret_cast<std::uint8_t*>(&bits));
          kept[child / 64] |= bits << (child % 64);
        }
      }
    }
    // renormalise saturating metrics: the smallest metric is found a few steps before it is
    // subtracted, off the critical path (metrics never decrease, so it is still no larger than any
    // of them)
    if constexpr (!Modular) {
      if ((t + 1) % renormalisation_period == renormalisation_period - renormalisation_lag) {
        smallest = next[0];
        for (std::size_t c = 1; c < 2 * pairs; ++c) smallest = hn::Min(smallest, next[c]);
        smallest = smallest_lane(d, smallest);
      }
      if ((t + 1) % renormalisation_period == 0)
        for (std::size_t c = 0; c < 2 * pairs; ++c) next[c] = hn::SaturatedSub(next[c], smallest);
    }
    metric = next;
  };
  const std::size_t warm_up_steps = Modular ? std::min<std::size_t>(plan.steps, hwy::FloorLog2(2 * Half)) : 0;
  for (std::size_t t = 0; t < warm_up_steps; ++t) step(t, std::true_type());
  for (std::size_t t = warm_up_steps; t < plan.steps; ++t) step(t, std::false_type());
}

#if HWY_TARGET != HWY_SCALAR
// Lane p of v in lane p ^ 2^b: within 128-bit blocks by a byte shuffle (swaps[b] holds
// (p mod 16) ^ 2^b), beyond them by exchanging blocks or halves.
template <class D>
HWY_INLINE hn::Vec<D> across_bit(D d, hn::Vec<D> v, std::size_t b, const std::array<hn::Vec<D>, 4>& swaps) {
  if (b < 4) return hn::TableLookupBytes(v, swaps[b]);
  if constexpr (hn::MaxLanes(d) >= 32) {
    if ((std::size_t{32} << (b - 4)) == hn::MaxLanes(d)) return hn::ConcatLowerUpper(d, v, v);
    if constexpr (hn::MaxLanes(d) >= 64) return hn::SwapAdjacentBlocks(v);
  }
  return v;  // no such bit
}

// Single-frame layout in place, for modular metrics and 16 to Lanes states (m = log2 states): the
// state s of depth t in lane rotr(s, t mod m), its m bits rotated right. The two parents of a
// butterfly at step t, s and s + states / 2, then sit in lanes that differ in bit b = m - 1 - t mod m
// alone, and their children 2 s + u (mod states) land in those same lanes, each in the one whose bit
// b is u. A step exchanges the lanes across bit b once, and nothing restores the state order, where
// the layout above interleaves both halves of every step's metrics on the recursion's critical
// path. Ties keep the lower parent (the lane with bit b clear), as above. Decisions: one bit per
// lane, set where the child's parent is the partner's state, not the lane's own.
template <std::size_t N, std::size_t States>
void acs_frame_in_place(const trellis_plan& plan, const std::uint8_t* HWY_RESTRICT pair_costs,
                        std::uint64_t* HWY_RESTRICT decisions, const in_place_trace* previous) {
  const hn::CappedTag<std::uint8_t, States> d;
  const hn::RebindToSigned<decltype(d)> di;
  using V = hn::Vec<decltype(d)>;
  constexpr std::size_t m = std::bit_width(States) - 1;
  const V lane = hn::Iota(d, 0);
  std::array<V, 4> swaps;
  for (std::size_t b = 0; b < 4; ++b)
    swaps[b] = hn::Xor(hn::And(lane, hn::Set(d, 15)), hn::Set(d, std::uint8_t{1} << b));
  // per phase: the branch words from each lane's state and from its partner's, and the lanes whose
  // own state is the upper parent (1) or the lower (0), where the partner also wins a tie
  std::array<V, m> own_words, partner_words, upper;
  for (std::size_t phase = 0; phase < m; ++phase) {
    own_words[phase] = hn::LoadU(d, plan.in_place_words.data() + 2 * phase * States);
    partner_words[phase] = hn::LoadU(d, plan.in_place_words.data() + (2 * phase + 1) * States);
    upper[phase] = hn::Min(hn::And(lane, hn::Set(d, static_cast<std::uint8_t>(1U << (m - 1 - phase)))), hn::Set(d, 1));
  }
  // the previous frame's traceback in locals, where the decoded bits' byte stores alias nothing
  in_place_trace trace = previous != nullptr ? *previous : in_place_trace{nullptr, nullptr, 0, m, 1};
  const bool tracing = previous != nullptr;
  const auto costs = [&](std::size_t t, std::size_t phase) CONVSIM_INLINE_LAMBDA {
    const cost_lookup<decltype(d), N> look_up(pair_costs + 2 * N * t);
    return std::pair{look_up(d, own_words[phase]), look_up(d, partner_words[phase])};
  };
  const auto store_decisions = [&](std::size_t t, auto mask) CONVSIM_INLINE_LAMBDA {
    hn::StoreMaskBits(d, mask, reinterpret_cast<std::uint8_t*>(decisions + t));
  };
  // Step t has phase t mod m; blocks of m steps from a step of phase 0 fix each step's exchange at
  // compile time. Steps t0 .. t0 + count - 1 (count <= m):
  const auto block = [&](std::size_t t0, std::size_t count, auto step) CONVSIM_INLINE_LAMBDA {
    [&]<std::size_t... P>(std::index_sequence<P...>) CONVSIM_INLINE_LAMBDA {
      ((P < count ? step(t0 + P, std::integral_constant<std::size_t, P>()) : void()), ...);
    }
    (std::make_index_sequence<m>());
  };

  // The first K - 1 steps reach the lower parents only: the metrics of the lanes whose own state is
  // the upper parent come from the partner. Modular metrics start equal (see acs_batch_of).
  V metric = hn::Zero(d);
  const std::size_t first = std::min(m, plan.steps);
  block(0, first, [&](std::size_t t, auto phase_constant) CONVSIM_INLINE_LAMBDA {
    constexpr std::size_t phase = decltype(phase_constant)::value;
    if (tracing) trace.step();
    const auto [own_cost, partner_cost] = costs(t, phase);
    const auto upper_lane = hn::RebindMask(d, hn::Ne(upper[phase], hn::Zero(d)));
    metric = hn::IfThenElse(upper_lane, hn::Add(across_bit(d, metric, m - 1 - phase, swaps), partner_cost),
                            hn::Add(metric, own_cost));
    store_decisions(t, upper_lane);
  });
  if (first == plan.steps) return;

  // From step m on, with own = metric + own cost and partner = across(metric) + partner cost, the
  // difference partner - own, as a signed 8-bit difference, is below 0 (own the lower parent) or not
  // above it (the partner the lower one) where the partner survives, and the child's metric is
  // own + least, least = min(difference, 0). The recursion is latency-bound, so it carries own and
  // the difference rather than the metrics: the next difference is
  //   across(least) + (across(own) - own + next partner cost - next own cost - least),
  // the exchange (a lane permutation) being linear, and the second term is ready beside the
  // exchange of least: three operations from one step's least to the next one's, where
  // recomputing the metrics first takes four. (The barriers keep g++ from reassociating the sums
  // back onto that chain.)
  V own, difference;
  {
    const auto [own_cost, partner_cost] = costs(m, 0);
    own = hn::Add(metric, own_cost);
    difference = hn::Sub(hn::Add(across_bit(d, metric, m - 1, swaps), partner_cost), own);
  }
  const auto decide = [&](std::size_t t, std::size_t phase) CONVSIM_INLINE_LAMBDA {
    if (tracing) trace.step();
    store_decisions(t, hn::RebindMask(d, hn::Lt(hn::BitCast(di, difference), hn::BitCast(di, upper[phase]))));
  };
  // step t's decisions, and own and the difference of step t + 1
  const auto step = [&](std::size_t t, auto phase_constant) CONVSIM_INLINE_LAMBDA {
    constexpr std::size_t phase = decltype(phase_constant)::value;
    constexpr std::size_t next = (phase + 1) % m;
    decide(t, phase);
    V least = hn::BitCast(d, hn::Min(hn::BitCast(di, difference), hn::Zero(di)));
    in_register(least);
    const auto [own_cost, partner_cost] = costs(t + 1, next);
    V shifted = hn::Sub(own, hn::Sub(partner_cost, own_cost));
    V across_own = across_bit(d, own, m - 1 - next, swaps);
    in_register(shifted);
    in_register(across_own);
    V rest = hn::Sub(across_own, shifted);
    in_register(rest);
    rest = hn::Sub(rest, least);
    in_register(rest);
    V own_next = hn::Add(own, own_cost);
    in_register(own_next);
    own = hn::Add(own_next, least);
    difference = hn::Add(across_bit(d, least, m - 1 - next, swaps), rest);
  };
  std::size_t t = m;
  for (; t + m < plan.steps; t += m) block(t, m, step);
  block(t, plan.steps - 1 - t, step);
  decide(plan.steps - 1, (plan.steps - 1) % m);
}
#endif

// Whether acs_frame keeps this plan's states in place (acs_frame_in_place).
inline bool in_place(const trellis_plan& plan) {
  const hn::ScalableTag<std::uint8_t> d;
  return HWY_TARGET != HWY_SCALAR && plan.modular && plan.states >= 16 && plan.states <= hn::Lanes(d) &&
         plan.in_place_words.size() == 2 * static_cast<std::size_t>(hwy::FloorLog2(plan.states)) * plan.states;
}

template <std::size_t N, bool Modular>
void acs_frame_nm(const trellis_plan& plan, const std::uint8_t* HWY_RESTRICT symbols,
                  std::uint64_t* HWY_RESTRICT decisions) {
  switch (plan.half) {
    case 2:
      return acs_frame_of<N, 2, Modular>(plan, symbols, decisions);
    case 4:
      return acs_frame_of<N, 4, Modular>(plan, symbols, decisions);
    case 8:
      return acs_frame_of<N, 8, Modular>(plan, symbols, decisions);
    case 16:
      return acs_frame_of<N, 16, Modular>(plan, symbols, decisions);
    case 32:
      return acs_frame_of<N, 32, Modular>(plan, symbols, decisions);
    case 64:
      return acs_frame_of<N, 64, Modular>(plan, symbols, decisions);
    default:
      return acs_frame_of<N, 128, Modular>(plan, symbols, decisions);
  }
}

template <std::size_t N>
void acs_frame_n(const trellis_plan& plan, const float* HWY_RESTRICT received, std::uint8_t* HWY_RESTRICT pair_costs,
                 std::uint64_t* HWY_RESTRICT decisions, const in_place_trace* previous) {
  quantise_frame(plan, received, plan.steps * N, pair_costs);
#if HWY_TARGET != HWY_SCALAR
  if (in_place(plan)) {
    if (plan.states == 16) return acs_frame_in_place<N, 16>(plan, pair_costs, decisions, previous);
    if constexpr (hn::MaxLanes(hn::ScalableTag<std::uint8_t>()) >= 32)
      if (plan.states == 32) return acs_frame_in_place<N, 32>(plan, pair_costs, decisions, previous);
    if constexpr (hn::MaxLanes(hn::ScalableTag<std::uint8_t>()) >= 64)
      return acs_frame_in_place<N, 64>(plan, pair_costs, decisions, previous);
  }
#else
  (void)previous;  // never in place
#endif
  if (plan.modular) return acs_frame_nm<N, true>(plan, pair_costs, decisions);
  return acs_frame_nm<N, false>(plan, pair_costs, decisions);
}

inline void acs_frame(const trellis_plan& plan, const float* HWY_RESTRICT received,
                      std::uint8_t* HWY_RESTRICT pair_costs, std::uint64_t* HWY_RESTRICT decisions,
                      const in_place_trace* previous) {
  if (plan.n == 2) return acs_frame_n<2>(plan, received, pair_costs, decisions, previous);
  return acs_frame_n<3>(plan, received, pair_costs, decisions, previous);
}

inline std::size_t vector_lanes(std::size_t half) {
  const hn::ScalableTag<std::uint8_t> d;
  return std::min(hn::Lanes(d), half);
}

}  // namespace convsim::simd_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_SINGLE_FRAME_INL_H_
