// The integer Fano metrics of a frame's soft values or quantiser levels and, at rate 1/2, the
// branch metrics of its steps: filling a Fano decoder's branch table. Highway compiles the kernels once per instruction
// set (soft_metric_kernel-inl.h); every target gives the portable loops' integers, as every
// operation is an exact IEEE or integer operation done in the same order (no contraction) and the
// table look-ups read the same entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "code/receiver_channel.h"

namespace convsim {

// log2(1 + 2^-a) is tabulated at a = i / soft_log_resolution for a from 0 to soft_log_range and
// interpolated linearly between entries; beyond the range it is taken as 0.
inline constexpr int soft_log_resolution = 32;
inline constexpr int soft_log_range = 32;
inline constexpr int soft_log_entries = soft_log_range * soft_log_resolution + 1;

// log2(1 + 2^-a) for a >= 0 from `table` (soft_log_entries entries).
inline float soft_log_term(const float* table, float a) {
  const float position = a * soft_log_resolution;
  if (!(position < static_cast<float>(soft_log_range * soft_log_resolution))) return 0.0f;
  // A conversion to int: one instruction, where one to an unsigned 64-bit type needs two and a branch.
  const int i = static_cast<int>(position);
  const float fraction = position - static_cast<float>(i);
  const float* const at = table + i;
  return at[0] + fraction * (at[1] - at[0]);
}

// For each received value y: a = scale |y| (the metric's information term in bits), the metric of
// the code bit y favours, top - soft_log_term(a), and of the other bit, a less; each as the integer
// round-half-away(max(m units, lowest)). bit0[i] and bit1[i] are the metrics of code bit 0 (sent as
// +1) and 1: a value of 0 or -0 favours bit 0. Values must be finite.
struct soft_metric_batch {
  const float* received;
  std::size_t count;
  const float* log_table;  // soft_log_entries entries
  float scale;
  float top;
  float units;
  float lowest;
  std::int32_t* bit0;
  std::int32_t* bit1;
};

// Plain C++, one value at a time: what every kernel must equal.
void soft_metrics_portable(const soft_metric_batch& batch);

// The same metrics in float, unrounded: top - soft_log_term(a) for the bit y favours and
// max(that - a, lowest) for the other (a value of 0 or -0 favours bit 0). Values must be finite.
struct soft_float_metric_batch {
  const float* received;
  std::size_t count;
  const float* log_table;  // soft_log_entries entries
  float scale;
  float top;
  float lowest;
  float* bit0;
  float* bit1;
};

void soft_float_metrics_portable(const soft_float_metric_batch& batch);

// The four branch metrics of each of `steps` rate-1/2 steps from its two values' bit metrics:
// entry o of step t (entries[4 t + o]) is value 2 t's metric of bit o & 1 plus value 2 t + 1's of
// bit o >> 1, added in that order.
void step_entries_portable(const std::int32_t* bit0, const std::int32_t* bit1, std::size_t steps,
                           std::int32_t* entries);

// For each received value of a discrete channel (hard decisions or a quantiser): its level, as
// channel->level finds it, and the integer metrics of code bits 0 and 1 there, metrics[2 level]
// and metrics[2 level + 1].
struct level_metric_batch {
  const float* received;
  std::size_t count;
  const receiver_channel* channel;
  const std::int32_t* metrics;  // 2 per level, 2 * receiver_channel::max_levels entries
  std::int32_t* bit0;
  std::int32_t* bit1;
};

// Plain C++, one value at a time: what every kernel must equal.
void level_metrics_portable(const level_metric_batch& batch);

// The kernels of one instruction set: a plain table that a metric takes as a dependency.
struct soft_metric_kernels {
  std::int64_t target = 0;  // the Highway target it was compiled for
  void (*metrics)(const soft_metric_batch& batch) = nullptr;
  void (*step_entries)(const std::int32_t* bit0, const std::int32_t* bit1, std::size_t steps,
                       std::int32_t* entries) = nullptr;
  void (*level_metrics)(const level_metric_batch& batch) = nullptr;
  void (*float_metrics)(const soft_float_metric_batch& batch) = nullptr;
};

// The kernel of the best instruction set this processor runs (Highway's dynamic dispatch).
soft_metric_kernels best_soft_metric_kernels();

}  // namespace convsim
