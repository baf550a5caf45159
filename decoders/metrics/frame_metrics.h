// The three path metrics with every term that does not depend on the running metric computed once
// per received frame. A code bit then costs one to four double additions, and the running metric is
// rounded to float after every code bit, so the results are bit-identical to mld_metric,
// fano05_metric, fano05_root_metric and fano1_metric (same operands, same order, same rounding).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "decoders/metrics/path_metrics.h"

namespace convsim {

class frame_metrics {
 public:
  // Received values must be finite (see the engines that use this). Where `sent` (per position, or
  // empty for all sent) is 0 the code bit was not sent: both of its terms are 0, the bias too.
  void prepare(metric_kind kind, const metric_constants& constants, std::span<const float> received,
               std::span<const std::uint8_t> sent = {});

  // The running metric `s` updated with code bit `c` at frame position `position`.
  template <metric_kind Kind>
  float update(float s, std::size_t position, unsigned c) const {
    if constexpr (Kind == metric_kind::fano05)
      return static_cast<float>(static_cast<double>(s) + add_[c][position] - log_cosh_[position] + 1 - rate_);
    else
      return static_cast<float>(static_cast<double>(s) + add_[c][position]);
  }

  // The term update<Kind> adds first for code bit c, per position; for the MLD metric and the Fano
  // metric (w=1) the whole increment.
  std::span<const double> added_terms(unsigned c) const { return add_[c]; }

  // A child's metric after the n code bits of trellis step `step` (code bit j of the step is bit j
  // of `output`, at position n * step + j), from its parent's metric.
  template <metric_kind Kind>
  float step(float parent, std::size_t step, unsigned output, int n) const {
    const std::size_t first = step * static_cast<std::size_t>(n);
    float s = parent;
    for (int j = 0; j < n; ++j) s = update<Kind>(s, first + j, (output >> j) & 1U);
    return s;
  }

  // A child of the root: the running metric starts at 0, and the Fano metric (w=0.5) takes its
  // root grouping, which rounds differently.
  template <metric_kind Kind>
  float root_step(unsigned output, int n) const {
    if constexpr (Kind == metric_kind::fano05) {
      float s = 0.0f;
      for (int j = 0; j < n; ++j) s = static_cast<float>(root_add_[(output >> j) & 1U][j] + s);
      return s;
    } else {
      return step<Kind>(0.0f, 0, output, n);
    }
  }

 private:
  // Per position, for code bit c: add_[c], the term added to the running metric (for the Fano
  // metric (w=0.5) the first of its three terms); for that metric also log_cosh_, and root_add_[c],
  // the whole root-grouped increment.
  double rate_ = 0.0;
  std::array<std::vector<double>, 2> add_;
  std::vector<double> log_cosh_;
  std::array<std::vector<double>, 2> root_add_;
};

// Calls f(std::integral_constant<metric_kind, kind>{}): one run-time choice of metric, then code
// compiled for that metric.
template <typename F>
decltype(auto) visit_metric(metric_kind kind, F&& f) {
  switch (kind) {
    case metric_kind::fano05:
      return f(std::integral_constant<metric_kind, metric_kind::fano05>{});
    case metric_kind::fano1:
      return f(std::integral_constant<metric_kind, metric_kind::fano1>{});
    case metric_kind::mld:
      break;
  }
  return f(std::integral_constant<metric_kind, metric_kind::mld>{});
}

}  // namespace convsim
