// The soft-metric kernel of soft_metric_kernel.h for one Highway target. Included once per target
// by soft_metric_kernel.cpp (foreach_target) and by the per-target tests; compile without
// floating-point contraction. The include guard toggles per target, as Highway's -inl.h headers do.
#if defined(CONVSIM_DECODERS_METRICS_SOFT_METRIC_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CONVSIM_DECODERS_METRICS_SOFT_METRIC_KERNEL_INL_H_
#undef CONVSIM_DECODERS_METRICS_SOFT_METRIC_KERNEL_INL_H_
#else
#define CONVSIM_DECODERS_METRICS_SOFT_METRIC_KERNEL_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoders/metrics/soft_metric_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace convsim::HWY_NAMESPACE {
namespace soft_hn = hwy::HWY_NAMESPACE;

// A batch's values from `done` on, those short of a whole vector, by its portable loop.
template <typename Batch>
void finish_portably(Batch rest, std::size_t done, void (*portable)(const Batch&)) {
  if (done == rest.count) return;
  rest.received += done;
  rest.count -= done;
  rest.bit0 += done;
  rest.bit1 += done;
  portable(rest);
}

// Float to int32 by truncation, for values within int32's range (every one here: indices of the
// table and metrics no lower than a frame's floor), as static_cast does. On x86 one conversion, where
// ConvertTo adds four instructions that saturate values beyond the range.
template <class DI, class VF>
HWY_INLINE soft_hn::Vec<DI> truncate_in_range(DI di, VF v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  (void)di;
  return soft_hn::Vec<DI>{_mm512_cvttps_epi32(v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
  (void)di;
  return soft_hn::Vec<DI>{_mm256_cvttps_epi32(v.raw)};
#elif HWY_ARCH_X86 && (HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
  (void)di;
  return soft_hn::Vec<DI>{_mm_cvttps_epi32(v.raw)};
#else
  return soft_hn::ConvertTo(di, v);
#endif
}

// log2(1 + 2^-a) as soft_log_term interpolates it, a vector of a at a time: the position is zeroed
// where it leaves the table before it becomes an index, so every read stays inside the table.
template <class DF>
HWY_INLINE soft_hn::Vec<DF> log_terms(DF df, soft_hn::Vec<DF> a, const float* HWY_RESTRICT table) {
  const soft_hn::RebindToSigned<DF> di;
  const auto position = soft_hn::Mul(a, soft_hn::Set(df, static_cast<float>(soft_log_resolution)));
  const auto inside = soft_hn::Lt(position, soft_hn::Set(df, static_cast<float>(soft_log_range * soft_log_resolution)));
  const auto kept = soft_hn::IfThenElseZero(inside, position);
  const auto index = truncate_in_range(di, kept);
  const auto fraction = soft_hn::Sub(kept, soft_hn::ConvertTo(df, index));
#if HWY_TARGET == HWY_SCALAR
  const auto low = soft_hn::GatherIndex(df, table, index);
  const auto high = soft_hn::GatherIndex(df, table + 1, index);
#else
  // Entries i and i + 1 side by side are one 64-bit word at entry i, copied lane by lane into a
  // buffer read back as two vectors: where a gather's lanes are loaded one after another (about two
  // cycles a lane on AMD's Zen 5), scalar loads and stores take half the time (25 against 12 cycles
  // for 16 values there).
  constexpr std::size_t max_lanes = soft_hn::MaxLanes(df);
  const std::size_t lanes = soft_hn::Lanes(df);
  alignas(64) std::int32_t at[max_lanes];
  alignas(64) std::uint64_t words[max_lanes];
  soft_hn::Store(index, di, at);
  for (std::size_t k = 0; k < lanes; ++k) std::memcpy(&words[k], table + at[k], sizeof(std::uint64_t));
  const soft_hn::RebindToUnsigned<DF> du;
  const soft_hn::Repartition<std::uint64_t, decltype(du)> du64;
  const auto lower = soft_hn::BitCast(du, soft_hn::Load(du64, words));
  const auto upper = soft_hn::BitCast(du, soft_hn::Load(du64, words + lanes / 2));
  const auto low = soft_hn::BitCast(df, soft_hn::ConcatEven(du, upper, lower));
  const auto high = soft_hn::BitCast(df, soft_hn::ConcatOdd(du, upper, lower));
#endif
  return soft_hn::IfThenElseZero(inside, soft_hn::Add(low, soft_hn::Mul(fraction, soft_hn::Sub(high, low))));
}

// The portable loop's steps on whole vectors; the rest of the values take the portable loop.
inline HWY_NOINLINE void soft_metrics(const soft_metric_batch& batch) {
  const soft_hn::ScalableTag<float> df;
  const soft_hn::RebindToSigned<decltype(df)> di;
  const std::size_t lanes = soft_hn::Lanes(df);
  const auto scale = soft_hn::Set(df, batch.scale);
  const auto top = soft_hn::Set(df, batch.top);
  const auto units = soft_hn::Set(df, batch.units);
  const auto lowest = soft_hn::Set(df, batch.lowest);
  const auto zero = soft_hn::Zero(df);
  const auto half = soft_hn::Set(df, 0.5f);
  const auto minus_half = soft_hn::Set(df, -0.5f);
  const auto to_units = [&](auto m) {
    const auto v = soft_hn::Max(soft_hn::Mul(m, units), lowest);
    return truncate_in_range(di, soft_hn::Add(v, soft_hn::IfThenElse(soft_hn::Ge(v, zero), half, minus_half)));
  };
  std::size_t i = 0;
  for (; i + lanes <= batch.count; i += lanes) {
    const auto y = soft_hn::LoadU(df, batch.received + i);
    const auto a = soft_hn::Mul(scale, soft_hn::Abs(y));
    const auto agree = soft_hn::Sub(top, log_terms(df, a, batch.log_table));
    const auto favoured = to_units(agree);
    const auto other = to_units(soft_hn::Sub(agree, a));
    const auto bit0_favoured = soft_hn::RebindMask(di, soft_hn::Ge(y, zero));
    soft_hn::StoreU(soft_hn::IfThenElse(bit0_favoured, favoured, other), di, batch.bit0 + i);
    soft_hn::StoreU(soft_hn::IfThenElse(bit0_favoured, other, favoured), di, batch.bit1 + i);
  }
  finish_portably(batch, i, soft_metrics_portable);
}

// The float metrics' portable loop on whole vectors.
inline HWY_NOINLINE void soft_float_metrics(const soft_float_metric_batch& batch) {
  const soft_hn::ScalableTag<float> df;
  const std::size_t lanes = soft_hn::Lanes(df);
  const auto scale = soft_hn::Set(df, batch.scale);
  const auto top = soft_hn::Set(df, batch.top);
  const auto lowest = soft_hn::Set(df, batch.lowest);
  const auto zero = soft_hn::Zero(df);
  std::size_t i = 0;
  for (; i + lanes <= batch.count; i += lanes) {
    const auto y = soft_hn::LoadU(df, batch.received + i);
    const auto a = soft_hn::Mul(scale, soft_hn::Abs(y));
    const auto agree = soft_hn::Sub(top, log_terms(df, a, batch.log_table));
    const auto other = soft_hn::Max(soft_hn::Sub(agree, a), lowest);
    const auto bit0_favoured = soft_hn::Ge(y, zero);
    soft_hn::StoreU(soft_hn::IfThenElse(bit0_favoured, agree, other), df, batch.bit0 + i);
    soft_hn::StoreU(soft_hn::IfThenElse(bit0_favoured, other, agree), df, batch.bit1 + i);
  }
  finish_portably(batch, i, soft_float_metrics_portable);
}

// A vector's lanes of steps at a time: the two values' metrics of each bit apart, then the four
// sums back interleaved.
inline HWY_NOINLINE void step_entries(const std::int32_t* HWY_RESTRICT bit0, const std::int32_t* HWY_RESTRICT bit1,
                                      std::size_t steps, std::int32_t* HWY_RESTRICT entries) {
  const soft_hn::ScalableTag<std::int32_t> d;
  const std::size_t lanes = soft_hn::Lanes(d);
  std::size_t t = 0;
  for (; t + lanes <= steps; t += lanes) {
    soft_hn::Vec<decltype(d)> first0, second0, first1, second1;
    soft_hn::LoadInterleaved2(d, bit0 + 2 * t, first0, second0);
    soft_hn::LoadInterleaved2(d, bit1 + 2 * t, first1, second1);
    soft_hn::StoreInterleaved4(soft_hn::Add(first0, second0), soft_hn::Add(first1, second0),
                               soft_hn::Add(first0, second1), soft_hn::Add(first1, second1), d, entries + 4 * t);
  }
  step_entries_portable(bit0 + 2 * t, bit1 + 2 * t, steps - t, entries + 4 * t);
}

// receiver_channel::level on whole vectors, then both metrics of each level looked up in registers
// when a vector holds every level's (gathered from the per-level pairs otherwise); the rest of the
// values take the portable loop.
inline HWY_NOINLINE void level_metrics(const level_metric_batch& batch) {
  const soft_hn::ScalableTag<float> df;
  const soft_hn::RebindToSigned<decltype(df)> di;
  const std::size_t lanes = soft_hn::Lanes(df);
  const receiver_channel& channel = *batch.channel;
  const bool hard = channel.kind() == channel_kind::hard;
  const auto zero = soft_hn::Zero(df);
  const auto inverse = soft_hn::Set(df, channel.inverse_step());
  const auto middle = soft_hn::Set(df, static_cast<float>(channel.levels() / 2));
  const auto levels = soft_hn::Set(df, static_cast<float>(channel.levels()));
  const auto top = soft_hn::Set(di, channel.levels() - 1);
  const auto one = soft_hn::Set(di, 1);
  const bool in_registers = static_cast<std::size_t>(channel.levels()) <= lanes;
  auto metrics0 = soft_hn::Zero(di);
  auto metrics1 = soft_hn::Zero(di);
  if (in_registers) soft_hn::LoadInterleaved2(di, batch.metrics, metrics0, metrics1);
  std::size_t i = 0;
  for (; i + lanes <= batch.count; i += lanes) {
    const auto y = soft_hn::LoadU(df, batch.received + i);
    soft_hn::Vec<decltype(di)> level;
    if (hard) {
      // Level 1 unless y < 0: NaN too.
      level = soft_hn::IfThenElseZero(soft_hn::RebindMask(di, soft_hn::Not(soft_hn::Lt(y, zero))), one);
    } else {
      // Below the levels (NaN too) 0, beyond them the last; zeroed before the conversion.
      const auto position = soft_hn::Add(soft_hn::Mul(y, inverse), middle);
      const auto beyond = soft_hn::Ge(position, levels);
      const auto inside = soft_hn::AndNot(beyond, soft_hn::Ge(position, zero));
      level = soft_hn::IfThenElse(soft_hn::RebindMask(di, beyond), top,
                                  soft_hn::ConvertTo(di, soft_hn::IfThenElseZero(inside, position)));
    }
    if (in_registers) {
      const auto indices = soft_hn::IndicesFromVec(di, level);
      soft_hn::StoreU(soft_hn::TableLookupLanes(metrics0, indices), di, batch.bit0 + i);
      soft_hn::StoreU(soft_hn::TableLookupLanes(metrics1, indices), di, batch.bit1 + i);
    } else {
      const auto pair = soft_hn::ShiftLeft<1>(level);
      soft_hn::StoreU(soft_hn::GatherIndex(di, batch.metrics, pair), di, batch.bit0 + i);
      soft_hn::StoreU(soft_hn::GatherIndex(di, batch.metrics + 1, pair), di, batch.bit1 + i);
    }
  }
  finish_portably(batch, i, level_metrics_portable);
}

inline soft_metric_kernels soft_metric_kernel_table() {
  return {HWY_TARGET, &soft_metrics, &step_entries, &level_metrics, &soft_float_metrics};
}

}  // namespace convsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // CONVSIM_DECODERS_METRICS_SOFT_METRIC_KERNEL_INL_H_
