// Compiled once per SIMD target by Highway's foreach_target (without floating-point contraction),
// exporting the table of soft_metric_kernel-inl.h.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decoders/metrics/soft_metric_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "decoders/metrics/soft_metric_kernel-inl.h"

#if HWY_ONCE
#include <algorithm>
#include <cmath>

namespace convsim {

void soft_metrics_portable(const soft_metric_batch& batch) {
  const auto to_units = [&](float m) {
    const float v = std::max(m * batch.units, batch.lowest);
    return static_cast<std::int32_t>(v + (v >= 0.0f ? 0.5f : -0.5f));
  };
  for (std::size_t i = 0; i < batch.count; ++i) {
    const float y = batch.received[i];
    const float a = batch.scale * std::abs(y);
    const float agree = batch.top - soft_log_term(batch.log_table, a);
    const std::int32_t favoured = to_units(agree);
    const std::int32_t other = to_units(agree - a);
    batch.bit0[i] = y >= 0.0f ? favoured : other;
    batch.bit1[i] = y >= 0.0f ? other : favoured;
  }
}

void soft_float_metrics_portable(const soft_float_metric_batch& batch) {
  for (std::size_t i = 0; i < batch.count; ++i) {
    const float y = batch.received[i];
    const float a = batch.scale * std::abs(y);
    const float agree = batch.top - soft_log_term(batch.log_table, a);
    const float other = std::max(agree - a, batch.lowest);
    batch.bit0[i] = y >= 0.0f ? agree : other;
    batch.bit1[i] = y >= 0.0f ? other : agree;
  }
}

void step_entries_portable(const std::int32_t* bit0, const std::int32_t* bit1, std::size_t steps,
                           std::int32_t* entries) {
  for (std::size_t t = 0; t < steps; ++t) {
    entries[4 * t] = bit0[2 * t] + bit0[2 * t + 1];
    entries[4 * t + 1] = bit1[2 * t] + bit0[2 * t + 1];
    entries[4 * t + 2] = bit0[2 * t] + bit1[2 * t + 1];
    entries[4 * t + 3] = bit1[2 * t] + bit1[2 * t + 1];
  }
}

void level_metrics_portable(const level_metric_batch& batch) {
  for (std::size_t i = 0; i < batch.count; ++i) {
    const int level = batch.channel->level(batch.received[i]);
    batch.bit0[i] = batch.metrics[2 * level];
    batch.bit1[i] = batch.metrics[2 * level + 1];
  }
}

HWY_EXPORT(soft_metric_kernel_table);

soft_metric_kernels best_soft_metric_kernels() { return HWY_DYNAMIC_DISPATCH(soft_metric_kernel_table)(); }

}  // namespace convsim
#endif  // HWY_ONCE
