#include "decoders/metrics/fano_metric.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace convsim {
namespace {

// No bit metric of a table falls below this, so that no single value, however large, outweighs the
// rest of the frame: a path's sum then keeps the resolution to tell the other values' bits apart.
constexpr double min_bit_metric = -256.0;
// Integer path metrics of a frame stay above -path_floor, so that sums and the Fano threshold never
// leave 32 bits.
constexpr double path_floor = 1073741824.0;

}  // namespace

fano_metric::fano_metric(const receiver_channel& channel, double bias) : channel_(channel), bias_(bias) {
  if (!std::isfinite(bias)) throw std::invalid_argument("the Fano metric's bias must be finite");
  if (channel.kind() == channel_kind::soft) {
    soft_table_.resize(soft_log_entries);
    for (std::size_t i = 0; i < soft_table_.size(); ++i)
      soft_table_[i] = static_cast<float>(std::log2(1.0 + std::exp2(-static_cast<double>(i) / soft_log_resolution)));
  }
  kernels_ = best_soft_metric_kernels();
  for (int j = 0; j < channel.levels(); ++j) {
    const double p0 = channel.transition(j, 0);
    const double p1 = channel.transition(j, 1);
    const double mean = 0.5 * (p0 + p1);
    for (int bit = 0; bit <= 1; ++bit) {
      // A level this bit can never produce (probability 0 in double) gets the floor, not -inf.
      const double m = std::max(std::log2((bit == 0 ? p0 : p1) / mean), min_bit_metric) - bias;
      level_metric_[bit][j] = m;
      integer_metric_[bit][j] = static_cast<std::int32_t>(std::lround(level_integer_scale * m));
    }
  }
}

double fano_metric::bit_metric(float y, int bit) const {
  if (channel_.kind() != channel_kind::soft) return level_metric(channel_.level(y), bit);
  const double a = 4.0 * std::abs(static_cast<double>(y)) * channel_.es_n0();
  const double agree = 1.0 - bias_ - std::log1p(std::exp(-a)) / std::numbers::ln2;
  const bool agrees = (y >= 0.0f) == (bit == 0);
  return agrees ? agree : agree - a / std::numbers::ln2;
}

namespace {

// Entry o of a step sums the metrics of code bits j = 0 .. N-1 of o, added in that order.
// `bit_metrics(i)` gives the metrics of code bit 0 and 1 for received value i.
template <int N, typename Metric, typename BitMetrics>
void build_steps(std::size_t steps, const BitMetrics& bit_metrics, Metric* table) {
  for (std::size_t t = 0; t < steps; ++t) {
    Metric* const entries = table + (t << N);
    const std::array<Metric, 2> first = bit_metrics(t * N);
    entries[0] = first[0];
    entries[1] = first[1];
    for (int j = 1; j < N; ++j) {
      const std::array<Metric, 2> next = bit_metrics(t * N + static_cast<std::size_t>(j));
      const unsigned half = 1U << j;
      for (unsigned o = 0; o < half; ++o) {
        entries[o + half] = entries[o] + next[1];
        entries[o] = entries[o] + next[0];
      }
    }
  }
}

template <typename Metric, typename BitMetrics>
void build_all(int n, std::size_t steps, const BitMetrics& bit_metrics, Metric* table) {
  switch (n) {
    case 2:
      return build_steps<2>(steps, bit_metrics, table);
    case 3:
      return build_steps<3>(steps, bit_metrics, table);
    default:
      break;
  }
  build_steps<4>(steps, bit_metrics, table);
}

// The same with the bit metrics of unsent positions (sent[i] == 0) at 0.
template <typename Metric, typename BitMetrics>
void build(int n, std::size_t steps, std::span<const std::uint8_t> sent, const BitMetrics& bit_metrics,
           Metric* table) {
  if (sent.empty()) return build_all(n, steps, bit_metrics, table);
  build_all(
      n, steps,
      [&](std::size_t i) { return sent[i] ? bit_metrics(i) : std::array<Metric, 2>{}; }, table);
}

}  // namespace

template <typename Metric>
void branch_metric_table<Metric>::fill(const fano_metric& metric, std::span<const float> received, int n,
                                       std::span<const std::uint8_t> sent) {
  const auto width = static_cast<std::size_t>(n);
  if (!sent.empty() && sent.size() != received.size())
    throw std::invalid_argument("the sent positions do not cover the received values");
  if (n < 2 || n > 4 || received.size() % width != 0)
    throw std::invalid_argument(std::to_string(received.size()) + " received values do not make whole branches of " +
                                std::to_string(n) + " code bits (n = 2 .. 4)");
  constexpr bool integer = std::is_integral_v<Metric>;
  shift_ = static_cast<unsigned>(n);
  const std::size_t steps = received.size() / width;
  table_.resize(steps << shift_);
  const float* const y = received.data();

  // Integer tables: both bits' metrics of every value, then the steps' sums from them.
  const auto integer_steps = [&] {
    if constexpr (integer) {
      if (n == 2 && sent.empty())
        return metric.soft_integer_step_entries(bit0_.data(), bit1_.data(), steps, table_.data());
      build(
          n, steps, sent,
          [&](std::size_t i) {
            return std::array<Metric, 2>{bit0_[i], bit1_[i]};
          },
          table_.data());
    }
  };
  if (metric.has_integer_table()) {
    // Both bits' metrics per level, so that a received value costs one level and one look-up.
    // Integer metrics no lower than keeps every path of the frame above -2^30 units.
    const auto lowest = static_cast<std::int32_t>(-path_floor / static_cast<double>(received.size()));
    std::array<std::array<Metric, 2>, receiver_channel::max_levels> per_level{};
    for (int j = 0; j < metric.channel().levels(); ++j)
      for (int bit = 0; bit <= 1; ++bit)
        per_level[j][bit] = integer ? static_cast<Metric>(std::max(metric.integer_level_metric(j, bit), lowest))
                                    : static_cast<Metric>(metric.level_metric(j, bit));
    if constexpr (integer) {
      std::array<std::int32_t, 2 * receiver_channel::max_levels> pairs{};
      for (int j = 0; j < metric.channel().levels(); ++j) {
        pairs[2 * j] = per_level[j][0];
        pairs[2 * j + 1] = per_level[j][1];
      }
      bit0_.resize(received.size());
      bit1_.resize(received.size());
      metric.level_integer_metrics({y, received.size(), &metric.channel(), pairs.data(), bit0_.data(), bit1_.data()});
      integer_steps();
    } else {
      const receiver_channel& channel = metric.channel();
      build(
          n, steps, sent, [&](std::size_t i) { return per_level[channel.level(y[i])]; }, table_.data());
    }
    return;
  }
  // 1 - B - log2(1 + 2^-a) for the bit the value's sign favours, a less for the other.
  const auto scale = static_cast<float>(4.0 * metric.channel().es_n0() / std::numbers::ln2);
  const auto top = static_cast<float>(1.0 - metric.bias());
  if constexpr (integer) {
    // No path of the frame can sum below -2^30 units.
    const auto units = static_cast<float>(fano_metric::soft_integer_scale);
    const float lowest =
        std::max(static_cast<float>(min_bit_metric) * units,
                 static_cast<float>(-path_floor / static_cast<double>(received.size())));
    bit0_.resize(received.size());
    bit1_.resize(received.size());
    metric.soft_integer_metrics({y, received.size(), nullptr, scale, top, units, lowest, bit0_.data(), bit1_.data()});
    integer_steps();
  } else {
    bit0_.resize(received.size());
    bit1_.resize(received.size());
    metric.soft_float_metrics(
        {y, received.size(), nullptr, scale, top, static_cast<float>(min_bit_metric), bit0_.data(), bit1_.data()});
    build(
        n, steps, sent,
        [&](std::size_t i) {
          return std::array<float, 2>{bit0_[i], bit1_[i]};
        },
        table_.data());
  }
}

template class branch_metric_table<float>;
template class branch_metric_table<std::int32_t>;

}  // namespace convsim
