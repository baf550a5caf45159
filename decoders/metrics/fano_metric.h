// The Fano metric of sequential decoding, per code bit: log2 P(r|x) - log2 P(r) - B, with P(r) the
// probability of the received r under equiprobable code bits and B the bias, by default the tree's
// rate R = 1/n (so that the correct path's metric rises on average and a wrong path's falls).
//
// Per channel (code bit 0 sent as x = +1, code bit 1 as x = -1; see code/receiver_channel.h):
//   soft AWGN:  1 - log2(1 + exp(-4 x y Es/N0)) - B, evaluated as 1 - B - L - [x y < 0] a / ln 2
//               with a = 4 |y| Es/N0 and L = log1p(exp(-a)) / ln 2, so exp only ever sees a
//               non-positive argument and no finite y overflows;
//   hard (BSC): log2(2 (1 - p)) - B when the decision agrees with the bit, log2(2 p) - B otherwise;
//   Q levels:   log2(P(j|x) / P(j)) - B with P(j) = (P(j|0) + P(j|1)) / 2, from the quantiser's
//               transition probabilities (log2 P(j|x) / P(j) no lower than -256 when P(j|x)
//               is 0 in double).
// The discrete channels also carry an integer table, round(16 m) for each metric m: sixteenths of
// a bit, so a rounding error of at most 1/32 bit per code bit, and integer path metrics as practical
// sequential decoders keep them. Integer branch tables of soft values use round(1024 m)
// (integer_scale()). In every branch table, float or integer, a soft bit metric is no lower than
// -256 bits: one huge received value then costs a path at most 256 bits, not a sum whose float
// rounding swallows every later branch (a value of 1e9 at 5 dB would cost 8.6e9 bits, where a
// float's step is 1024 bits). In integer branch tables every bit metric is also no lower
// than -2^30 units divided by the frame's code bits, so no path sum leaves 32 bits, nor does the Fano
// decoder's threshold (which never falls more than one step below the lowest path metric). The Fano
// decoder's threshold step is scaled alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "code/receiver_channel.h"
#include "decoders/metrics/soft_metric_kernel.h"

namespace convsim {

class fano_metric {
 public:
  // Integer metrics are round(integer_scale() * metric in bits): 16 for the discrete channels'
  // tables, 1024 for soft values.
  static constexpr int level_integer_scale = 16;
  static constexpr int soft_integer_scale = 1024;
  int integer_scale() const { return has_integer_table() ? level_integer_scale : soft_integer_scale; }

  // `bias` is B in bits per code bit; a rate-1/n tree takes 1/n (default_bias), a punctured one its
  // rate per code bit sent (puncture_pattern::rate), charged per code bit sent.
  fano_metric(const receiver_channel& channel, double bias);
  static double default_bias(int n) { return 1.0 / n; }

  const receiver_channel& channel() const { return channel_; }
  double bias() const { return bias_; }
  // True for the hard and quantised channels, which have an integer table.
  bool has_integer_table() const { return channel_.kind() != channel_kind::soft; }

  // The metric in bits of code bit `bit` given the received value y (raw or as delivered).
  double bit_metric(float y, int bit) const;
  // Discrete channels: the metric of level `level` given code bit `bit`, and its integer form.
  double level_metric(int level, int bit) const { return level_metric_[bit][level]; }
  std::int32_t integer_level_metric(int level, int bit) const { return integer_metric_[bit][level]; }

 private:
  receiver_channel channel_;
  double bias_;
  std::array<std::array<double, receiver_channel::max_levels>, 2> level_metric_{};
  std::array<std::array<std::int32_t, receiver_channel::max_levels>, 2> integer_metric_{};
  // log2(1 + 2^-a) at a = i / soft_log_resolution for a from 0 to soft_log_range (soft channel).
  std::vector<float> soft_table_;
  soft_metric_kernels kernels_;  // every channel's

 public:
  // log2(1 + 2^-a) for a >= 0 by linear interpolation in the table: within 2.2e-5 (the second
  // derivative is at most ln 2 / 4, the spacing 1/32), and 0 beyond a = 32, where it is below 2e-10.
  float soft_log_term(float a) const { return convsim::soft_log_term(soft_table_.data(), a); }
  // The integer metrics of soft values (soft channel only), by the best kernel of this processor.
  void soft_integer_metrics(soft_metric_batch batch) const {
    batch.log_table = soft_table_.data();
    kernels_.metrics(batch);
  }
  // The float metrics of soft values (soft channel only), by the best kernel of this processor.
  void soft_float_metrics(soft_float_metric_batch batch) const {
    batch.log_table = soft_table_.data();
    kernels_.float_metrics(batch);
  }
  // The integer metrics of a discrete channel's values (level_metric_batch says which), by the
  // best kernel of this processor.
  void level_integer_metrics(const level_metric_batch& batch) const { kernels_.level_metrics(batch); }
  // The branch metrics of rate-1/2 steps from their values' integer bit metrics
  // (step_entries_portable says which).
  void soft_integer_step_entries(const std::int32_t* bit0, const std::int32_t* bit1, std::size_t steps,
                                 std::int32_t* entries) const {
    kernels_.step_entries(bit0, bit1, steps, entries);
  }
};

// One frame's branch metrics: entry (t << n) | o is the metric of the branch at trellis step t whose
// code bits are o (code bit j = bit j of o), the sum of its n bit metrics. Built once per frame, so
// a search pays one table look-up per branch however often it revisits a step. Metric is float
// (the bit metrics in float, the soft one as 1 - B - soft_log_term(a log2 e) for the favoured bit,
// within 2.2e-5 bit of bit_metric, and no lower than -256 bits, summed in the order of the code
// bits) or std::int32_t (the
// discrete channels' integer table, or the soft metric in 1/1024 bit). Keeps its capacity between
// frames.
template <typename Metric>
class branch_metric_table {
 public:
  // Throws std::invalid_argument for an integer table on the soft channel or when received.size()
  // is not a multiple of n.
  // Where `sent` (per received value, or empty for all sent) is 0, both bit metrics are 0: an unsent
  // code bit carries nothing and is charged no bias.
  void fill(const fano_metric& metric, std::span<const float> received, int n, std::span<const std::uint8_t> sent = {});
  Metric at(std::size_t step, unsigned output) const { return table_[(step << shift_) | output]; }
  // The 2^n entries of one step.
  const Metric* step(std::size_t t) const { return table_.data() + (t << shift_); }

 private:
  unsigned shift_ = 0;
  std::vector<Metric> table_;
  std::vector<Metric> bit0_;  // per received value: its two bit metrics
  std::vector<Metric> bit1_;
};

}  // namespace convsim
