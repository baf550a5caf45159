// The inter-frame traceback of the quantised Viterbi decoder, for one Highway target: every lane
// (frame) traced back at once from state 0. Part of simd_viterbi_kernels-inl.h.
#if defined(CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_TRACEBACK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_TRACEBACK_INL_H_
#undef CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_TRACEBACK_INL_H_
#else
#define CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_TRACEBACK_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "decoders/viterbi/simd_viterbi_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::simd_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 1 << (v & 7) in every lane.
template <class D>
HWY_INLINE hn::Vec<D> bit_of(D d, hn::Vec<D> v) {
#if HWY_TARGET == HWY_SCALAR
  return hn::Set(d, static_cast<std::uint8_t>(1U << (hn::GetLane(v) & 7U)));
#else
  alignas(16) constexpr std::uint8_t powers[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return hn::TableLookupBytes(hn::LoadDup128(d, powers), hn::And(v, hn::Set(d, 7)));
#endif
}

// Traceback of every lane at once from state 0, where the tail leaves every path, one step() a
// step from the last; the decoded bits go to bits[t][lane] for the information steps t.
template <class D>
class lane_traceback {
 public:
  lane_traceback(D d, const trellis_plan& plan, const std::uint8_t* decisions, std::size_t info_bits,
                 std::uint8_t* bits)
      : d_(d),
        decisions_(decisions),
        bits_(bits),
        info_bits_(info_bits),
        groups_(plan.states < 8 ? 1 : plan.states / 8),
        states_(plan.states),
        position_(plan.decision_position.empty() ? nullptr : plan.decision_position.data()),
        top_(hn::Set(d, static_cast<std::uint8_t>(plan.half))),
        state_(hn::Zero(d)) {}

  void step(std::size_t t) {
    const std::size_t lanes = hn::Lanes(d_);
    const std::uint8_t* HWY_RESTRICT row = decisions_ + t * groups_ * lanes;
    // where the state's decision is: the state itself in child order
    const auto at = position_ == nullptr ? state_ : position_of(state_);
    const auto group = hn::ShiftRight<3>(at);
    auto byte = hn::Load(d_, row);
    for (std::size_t g = 1; g < groups_; ++g)
      byte =
          hn::IfThenElse(hn::Eq(group, hn::Set(d_, static_cast<std::uint8_t>(g))), hn::Load(d_, row + g * lanes), byte);
    const auto kept_lower = hn::TestBit(byte, bit_of(d_, at));
    if (t < info_bits_) hn::Store(hn::And(state_, hn::Set(d_, 1)), d_, bits_ + t * lanes);
    state_ = hn::Or(hn::ShiftRight<1>(state_), hn::IfThenZeroElse(kept_lower, top_));
  }

 private:
  // position_[state] in every lane: a table look-up of 16 entries at a time.
  hn::Vec<D> position_of(hn::Vec<D> state) const {
#if HWY_TARGET == HWY_SCALAR
    return hn::Set(d_, position_[hn::GetLane(state)]);
#else
    const auto low = hn::And(state, hn::Set(d_, 15));
    const auto sixteenth = hn::ShiftRight<4>(state);
    auto at = hn::TableLookupBytes(hn::LoadDup128(d_, position_), low);
    for (std::size_t c = 1; c < states_ / 16; ++c)
      at = hn::IfThenElse(hn::Eq(sixteenth, hn::Set(d_, static_cast<std::uint8_t>(c))),
                          hn::TableLookupBytes(hn::LoadDup128(d_, position_ + 16 * c), low), at);
    return at;
#endif
  }

  D d_;
  const std::uint8_t* decisions_;
  std::uint8_t* bits_;
  std::size_t info_bits_;
  std::size_t groups_;
  std::size_t states_;
  const std::uint8_t* position_;  // null in child order
  hn::Vec<D> top_;
  hn::Vec<D> state_;
};

inline void traceback_batch(const trellis_plan& plan, const std::uint8_t* HWY_RESTRICT decisions, std::size_t info_bits,
                            std::uint8_t* HWY_RESTRICT bits) {
  lane_traceback trace(hn::ScalableTag<std::uint8_t>(), plan, decisions, info_bits, bits);
  for (std::size_t t = plan.steps; t-- > 0;) trace.step(t);
}

}  // namespace convsim::simd_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_VITERBI_SIMD_VITERBI_TRACEBACK_INL_H_
