// The inter-frame add-compare-select recursion of the quantised Viterbi decoder, for one Highway
// target: one frame per 8-bit lane, 8-bit modular or saturating path metrics. Part of
// simd_viterbi_kernels-inl.h.
#if defined(CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_INTER_FRAME_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_INTER_FRAME_INL_H_
#undef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_INTER_FRAME_INL_H_
#else
#define CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_INTER_FRAME_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "decoders/viterbi/simd_viterbi_kernels.h"
#include "decoders/viterbi/simd_viterbi_traceback-inl.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::simd_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The cost of each code-bit pattern for one step in every lane, from the step's quantised values:
// a code bit costs |q| when it disagrees with the sign of q and nothing otherwise, so the best
// branch of a step costs 0 and a path metric grows only where the path disagrees with the channel.
template <class D>
HWY_INLINE void pattern_costs(D d, std::size_t n, const std::int8_t* HWY_RESTRICT q, std::uint8_t* HWY_RESTRICT cost) {
  const hn::RebindToSigned<D> di;
  const std::size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(di);
  std::array<hn::Vec<D>, 3> cost_one, cost_zero;  // code bit 1 is sent as -1
  for (std::size_t j = 0; j < n; ++j) {
    const auto v = hn::Load(di, q + j * lanes);
    cost_one[j] = hn::BitCast(d, hn::Max(v, zero));
    cost_zero[j] = hn::BitCast(d, hn::Max(hn::Neg(v), zero));
  }
  const std::size_t patterns = std::size_t{1} << n;
  for (std::size_t p = 0; p < patterns; ++p) {
    auto total = (p & 1U) ? cost_one[0] : cost_zero[0];
    for (std::size_t j = 1; j < n; ++j) total = hn::Add(total, ((p >> j) & 1U) ? cost_one[j] : cost_zero[j]);
    hn::Store(total, d, cost + p * lanes);
  }
}

// The smallest metric of each lane.
template <class D>
HWY_INLINE hn::Vec<D> smallest_metric(D d, std::size_t states, const std::uint8_t* HWY_RESTRICT metric) {
  const std::size_t lanes = hn::Lanes(d);
  auto smallest = hn::Load(d, metric);
  for (std::size_t s = 1; s < states; ++s) smallest = hn::Min(smallest, hn::Load(d, metric + s * lanes));
  return smallest;
}

template <class D>
HWY_INLINE void subtract(D d, std::size_t states, hn::Vec<D> amount, std::uint8_t* HWY_RESTRICT metric) {
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t s = 0; s < states; ++s)
    hn::Store(hn::SaturatedSub(hn::Load(d, metric + s * lanes), amount), d, metric + s * lanes);
}

// The survivor of two candidates, and a mask of the lanes where it is not the lower one: modular
// metrics keep upper only when upper - lower, as a signed 8-bit difference, is negative;
// saturating ones the smaller. Equal metrics keep lower.
template <bool Modular, class D>
HWY_INLINE hn::Vec<D> survivor(D d, hn::Vec<D> lower, hn::Vec<D> upper, hn::Mask<D>& kept_upper) {
  if constexpr (Modular) {
    const hn::RebindToSigned<D> di;
    kept_upper = hn::RebindMask(d, hn::Lt(hn::BitCast(di, hn::Sub(upper, lower)), hn::Zero(di)));
    return hn::IfThenElse(kept_upper, upper, lower);
  } else {
    const auto smaller = hn::Min(lower, upper);
    kept_upper = hn::Not(hn::Eq(smaller, lower));
    return smaller;
  }
}

// The survivor alone, by the same rule, for a caller that finds its decisions apart. With mask
// registers, modular metrics add min(upper - lower, 0), as a signed 8-bit difference, to lower:
// three one-cycle instructions on the critical path of the single-frame recursion, where a compare
// into a mask register and a blend take longer.
template <bool Modular, class D>
HWY_INLINE hn::Vec<D> survivor(D d, hn::Vec<D> lower, hn::Vec<D> upper) {
  if constexpr (Modular && HWY_TARGET <= HWY_AVX3) {
    const hn::RebindToSigned<D> di;
    return hn::Add(lower, hn::BitCast(d, hn::Min(hn::BitCast(di, hn::Sub(upper, lower)), hn::Zero(di))));
  } else {
    hn::Mask<D> kept_upper;
    return survivor<Modular>(d, lower, upper, kept_upper);
  }
}

// Keeps v in a register: g++ otherwise folds the load of a metric into each of the two additions
// that use it, six loads a butterfly where four do.
template <class V>
HWY_INLINE void in_register(V& v) {
#if HWY_TARGET <= HWY_SSSE3 && (defined(__GNUC__) || defined(__clang__))  // x86 vectors (not EMU128 arrays)
  asm("" : "+v"(v.raw));
#else
  (void)v;
#endif
}

// kept - bit1 in the lanes of m1, then - bit0 in those of m0: a masked subtraction each, in place.
// g++ 12 copies the accumulator to another register and back around such subtractions written
// with intrinsics, or between two written apart.
template <class V, class M>
HWY_INLINE void clear_where(M m1, V bit1, M m0, V bit0, V& kept) {
#if HWY_TARGET <= HWY_AVX3 && (defined(__GNUC__) || defined(__clang__))
  asm("vpsubb %2, %0, %0%{%1%}\n\tvpsubb %4, %0, %0%{%3%}"
      : "+v"(kept.raw)
      : "Yk"(m1.raw), "v"(bit1.raw), "Yk"(m0.raw), "v"(bit0.raw));
#else
  namespace hn = hwy::HWY_NAMESPACE;
  kept = hn::IfThenElse(m1, hn::Sub(kept, bit1), kept);
  kept = hn::IfThenElse(m0, hn::Sub(kept, bit0), kept);
#endif
}

// Inter-frame decisions: for step t and each group g of eight children, one byte per lane whose
// bit i is set when child 8 g + i kept its lower parent. A frame's traceback then reads one byte
// of one of the step's groups, which vectorises across lanes. Group is the number of butterflies
// per byte (4, or 2 for K = 3); Symmetric codes, whose generators all tap both the current and the
// oldest input, need only one branch pattern per butterfly (see trellis_plan); ByClass takes them
// class by class (trellis_plan::by_class), the costs in registers. With `previous`,
// each step also takes one step of that batch's traceback: a chain of dependent loads and selects
// that then waits beside this recursion's independent butterflies rather than after them.
template <bool Symmetric, bool ByClass, std::size_t Group, bool Modular, std::size_t N = 0>
void acs_batch_of(const trellis_plan& plan, const std::int8_t* HWY_RESTRICT symbols, std::uint8_t* HWY_RESTRICT metrics,
                  std::uint8_t* HWY_RESTRICT decisions, const batch_trace* previous) {
  const hn::ScalableTag<std::uint8_t> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t states = plan.states;
  const std::size_t half = plan.half;
  // N, when given, is the code's n at compile time: each step's branch costs then unroll (x1.10)
  const std::size_t n = N != 0 ? N : static_cast<std::size_t>(plan.n);
  const std::size_t complement = (std::size_t{1} << n) - 1;
  alignas(64) std::uint8_t cost[max_patterns * hn::MaxLanes(d)];
  // Each butterfly's four branch costs as offsets into cost, so that the loop does no index arithmetic.
  std::array<std::array<std::uint16_t, 4>, 128> offset;
  for (std::size_t j = 0; j < (ByClass ? 0 : half); ++j)
    for (std::size_t w = 0; w < 4; ++w)
      offset[j][w] = static_cast<std::uint16_t>(
          (Symmetric && w > 0 ? (w == 3 ? plan.pattern[0][j] : complement ^ plan.pattern[0][j]) : plan.pattern[w][j]) *
          lanes);

  // Targets with mask registers select under a mask in one instruction.
  constexpr bool MaskRegisters = HWY_TARGET <= HWY_AVX3;
  std::array<V, MaskRegisters ? 8 : 0> bit;
  for (std::size_t i = 0; i < bit.size(); ++i) bit[i] = hn::Set(d, static_cast<std::uint8_t>(1U << i));

  std::uint8_t* HWY_RESTRICT metric = metrics;
  std::uint8_t* HWY_RESTRICT next = metrics + states * lanes;
  hn::Store(hn::Zero(d), d, metric);
  // Saturating metrics: only state 0 is reachable at first, every other state starts at the
  // ceiling, and as the lower parent wins ties, no unreachable parent is ever taken while a
  // reachable one competes. Modular metrics start equal and keep the lower parent, the one
  // reachable, for the first K - 1 steps (warm_up).
  for (std::size_t s = 1; s < states; ++s) hn::Store(Modular ? hn::Zero(d) : hn::Set(d, 0xFF), d, metric + s * lanes);
  auto smallest = hn::Zero(d);
  std::optional<lane_traceback<decltype(d)>> trace;
  if (previous != nullptr) trace.emplace(d, plan, previous->decisions, previous->info_bits, previous->bits);

  // The butterflies of group g (at step_decisions + g lanes): butterfly(b, at, costs) sets where
  // the metric of its butterfly b's lower parent j is (at = j lanes) and the butterfly's four
  // branch costs.
  const auto group = [&](std::size_t g, std::uint8_t* HWY_RESTRICT step_decisions, const auto& butterfly,
                         auto warm_up) {
    // Decision bits, set where a child kept its lower parent. With AVX-512's mask registers a
    // lost bit is one masked subtraction from all ones; elsewhere the byte of kept upper parents
    // is built by doubling, the last child first, and inverted at the end.
    V kept = MaskRegisters ? hn::Set(d, 0xFF) : hn::Zero(d);
    for (std::size_t b = Group; b-- > 0;) {
      std::size_t at;
      V cost0, cost1, cost2, cost3;
      butterfly(b, at, cost0, cost1, cost2, cost3);
      V lower = hn::Load(d, metric + at);
      V upper = hn::Load(d, metric + half * lanes + at);
      in_register(lower);
      in_register(upper);
      // add branch metrics
      const auto add = [](V m, V c) { return Modular ? hn::Add(m, c) : hn::SaturatedAdd(m, c); };
      const V lower0 = add(lower, cost0);
      const V lower1 = add(lower, cost2);
      if constexpr (decltype(warm_up)::value) {
        hn::Store(lower0, d, next + 2 * at);
        hn::Store(lower1, d, next + 2 * at + lanes);
        continue;
      }
      const V upper0 = add(upper, cost1);
      const V upper1 = add(upper, cost3);
      // compare and select
      hn::Mask<decltype(d)> upper_won0, upper_won1;
      hn::Store(survivor<Modular>(d, lower0, upper0, upper_won0), d, next + 2 * at);
      hn::Store(survivor<Modular>(d, lower1, upper1, upper_won1), d, next + 2 * at + lanes);
      if constexpr (MaskRegisters) {
        clear_where(upper_won1, bit[2 * b + 1], upper_won0, bit[2 * b], kept);
      } else {
        kept = hn::Sub(hn::Add(kept, kept), hn::VecFromMask(d, upper_won1));
        kept = hn::Sub(hn::Add(kept, kept), hn::VecFromMask(d, upper_won0));
      }
    }
    hn::Store(MaskRegisters ? kept : hn::Not(kept), d, step_decisions + g * lanes);
  };
  // By class: where each butterfly's metrics are, in the order taken, 16 bits each and a group's
  // in one word: the loop's loads and instructions bind it, and a load of each butterfly's index
  // cost 4 %.
  std::array<std::uint64_t, 32> class_at{};
  if constexpr (ByClass)
    for (std::size_t i = 0; i < half; ++i) class_at[i / 4] |= std::uint64_t{plan.by_class[i]} * lanes << (16 * (i % 4));

  const auto step = [&](std::size_t t, auto warm_up) {
    if (trace) trace->step(plan.steps - 1 - t);
    pattern_costs(d, n, symbols + t * n * lanes, cost);
    std::uint8_t* HWY_RESTRICT step_decisions = decisions + t * (states < 8 ? 1 : states / 8) * lanes;
    if constexpr (ByClass) {
      // A class's two costs, c for branches 0 and 3 and its complement's for 1 and 2, stay in
      // registers for all its butterflies: two loads a class where there were two a butterfly.
      std::size_t g = 0;
      for (std::size_t p = 0; p <= complement; ++p) {
        const V c = hn::Load(d, cost + p * lanes);
        const V c_bar = hn::Load(d, cost + (complement ^ p) * lanes);
        for (const std::size_t end = g + plan.class_groups[p]; g < end; ++g)
          group(
              g, step_decisions,
              [&, group_at = class_at[g]](std::size_t b, std::size_t& at, V& cost0, V& cost1, V& cost2, V& cost3) {
                at = (group_at >> (16 * b)) & 0xFFFFU;
                cost0 = cost3 = c;
                cost1 = cost2 = c_bar;
              },
              warm_up);
      }
    } else {
      for (std::size_t g = 0; g < half / Group; ++g)
        group(
            g, step_decisions,
            [&](std::size_t b, std::size_t& at, V& cost0, V& cost1, V& cost2, V& cost3) {
              const std::size_t j = g * Group + b;
              at = j * lanes;
              // A symmetric butterfly's branches cost c and its complement's c' crosswise: two
              // loads instead of four.
              cost0 = hn::Load(d, cost + offset[j][0]);
              cost2 = hn::Load(d, cost + offset[j][2]);
              cost1 = Symmetric ? cost2 : hn::Load(d, cost + offset[j][1]);
              cost3 = Symmetric ? cost0 : hn::Load(d, cost + offset[j][3]);
            },
            warm_up);
    }
    // renormalise saturating metrics (as in the single-frame layout)
    if constexpr (!Modular) {
      if ((t + 1) % renormalisation_period == renormalisation_period - renormalisation_lag)
        smallest = smallest_metric(d, states, next);
      if ((t + 1) % renormalisation_period == 0) subtract(d, states, smallest, next);
    }
    std::swap(metric, next);
  };
  const std::size_t warm_up_steps = Modular ? std::min<std::size_t>(plan.steps, hwy::FloorLog2(states)) : 0;
  for (std::size_t t = 0; t < warm_up_steps; ++t) step(t, std::true_type());
  for (std::size_t t = warm_up_steps; t < plan.steps; ++t) step(t, std::false_type());
}

template <bool Modular>
void acs_batch_with(const trellis_plan& plan, const std::int8_t* HWY_RESTRICT symbols,
                    std::uint8_t* HWY_RESTRICT metrics, std::uint8_t* HWY_RESTRICT decisions,
                    const batch_trace* previous) {
  if (plan.half < 4) return acs_batch_of<false, false, 2, Modular>(plan, symbols, metrics, decisions, previous);
  if (!plan.by_class.empty())
    return plan.n == 2 ? acs_batch_of<true, true, 4, Modular, 2>(plan, symbols, metrics, decisions, previous)
                       : acs_batch_of<true, true, 4, Modular, 3>(plan, symbols, metrics, decisions, previous);
  if (plan.symmetric) return acs_batch_of<true, false, 4, Modular>(plan, symbols, metrics, decisions, previous);
  return acs_batch_of<false, false, 4, Modular>(plan, symbols, metrics, decisions, previous);
}

inline void acs_batch(const trellis_plan& plan, const std::int8_t* HWY_RESTRICT symbols,
                      std::uint8_t* HWY_RESTRICT metrics, std::uint8_t* HWY_RESTRICT decisions,
                      const batch_trace* previous) {
  if (plan.modular) return acs_batch_with<true>(plan, symbols, metrics, decisions, previous);
  acs_batch_with<false>(plan, symbols, metrics, decisions, previous);
}

}  // namespace convsim::simd_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_INTER_FRAME_INL_H_
