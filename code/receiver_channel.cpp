#include "code/receiver_channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace convsim {
namespace {

// P(X > x) for a standard normal X.
double upper_tail(double x) { return 0.5 * std::erfc(x / std::numbers::sqrt2); }

// P(lo <= Y < hi) for Y normal with mean `mean` and deviation `sigma`; infinite bounds allowed.
// Differences of upper tails on the right of the mean and of lower tails on its left keep the
// small probabilities of far cells accurate.
double cell_probability(double lo, double hi, double mean, double sigma) {
  const double a = (lo - mean) / sigma;
  const double b = (hi - mean) / sigma;
  if (a >= 0.0) return upper_tail(a) - upper_tail(b);
  if (b <= 0.0) return upper_tail(-b) - upper_tail(-a);
  return 1.0 - upper_tail(b) - upper_tail(-a);
}

void check_es_n0(double es_n0) {
  if (!(es_n0 > 0.0) || !std::isfinite(es_n0))
    throw std::invalid_argument("Es/N0 must be a positive finite ratio, not " + std::to_string(es_n0));
}

// Z of the uniform quantiser: its transition probabilities are symmetric, P(j|1) = P(Q-1-j|0).
double quantizer_bhattacharyya(int levels, double step, double sigma) {
  double z = 0.0;
  for (int i = 0; i < levels; ++i) {
    const double lo = i == 0 ? -INFINITY : (i - levels / 2) * step;
    const double hi = i == levels - 1 ? INFINITY : (i - levels / 2 + 1) * step;
    z += std::sqrt(cell_probability(lo, hi, 1.0, sigma) * cell_probability(lo, hi, -1.0, sigma));
  }
  return z;
}

}  // namespace

receiver_channel::receiver_channel(channel_kind kind, double es_n0, int levels, double step)
    : kind_(kind),
      es_n0_(es_n0),
      levels_(levels),
      step_(step),
      inverse_step_(step > 0.0 ? static_cast<float>(1.0 / step) : 0.0f) {
  check_es_n0(es_n0);
  if (kind == channel_kind::soft) return;
  const double s = sigma();
  for (int i = 0; i < levels; ++i) {
    reconstruction_[i] =
        kind == channel_kind::hard ? (i == 0 ? -1.0f : 1.0f) : static_cast<float>((i - levels / 2 + 0.5) * step);
    // Hard decisions are the quantiser with one threshold at 0 and any step.
    const double spacing = kind == channel_kind::hard ? 1.0 : step;
    const double lo = i == 0 ? -INFINITY : (i - levels / 2) * spacing;
    const double hi = i == levels - 1 ? INFINITY : (i - levels / 2 + 1) * spacing;
    transition_[0][i] = cell_probability(lo, hi, 1.0, s);
    transition_[1][i] = cell_probability(lo, hi, -1.0, s);
  }
}

receiver_channel receiver_channel::soft(double es_n0) { return {channel_kind::soft, es_n0, 0, 0.0}; }

receiver_channel receiver_channel::hard(double es_n0) { return {channel_kind::hard, es_n0, 2, 0.0}; }

receiver_channel receiver_channel::bsc(double crossover) { return hard(es_n0_for_crossover(crossover)); }

receiver_channel receiver_channel::quantized(int levels, double es_n0, std::optional<double> step) {
  if (levels != 2 && levels != 4 && levels != 8 && levels != 16)
    throw std::invalid_argument("a quantiser has 2, 4, 8 or 16 levels, not " + std::to_string(levels));
  check_es_n0(es_n0);
  const double chosen = step ? *step : optimum_quantizer_step(levels, es_n0);
  if (!(chosen > 0.0) || !std::isfinite(chosen))
    throw std::invalid_argument("a quantiser step must be positive and finite, not " + std::to_string(chosen));
  return {channel_kind::quantized, es_n0, levels, chosen};
}

double receiver_channel::sigma() const { return std::sqrt(1.0 / (2.0 * es_n0_)); }

float receiver_channel::deliver(float y) const { return kind_ == channel_kind::soft ? y : reconstruction_[level(y)]; }

void receiver_channel::deliver(std::span<const float> in, std::span<float> out) const {
  if (in.size() != out.size()) throw std::invalid_argument("deliver: input and output sizes differ");
  if (kind_ == channel_kind::soft) {
    if (in.data() != out.data()) std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  // The level and its table entry in line, from local copies: a call per value took as long as
  // the Fano search.
  const bool hard = kind_ == channel_kind::hard;
  const float inverse_step = inverse_step_;
  const int levels = levels_;
  const std::array<float, max_levels> reconstruction = reconstruction_;
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = reconstruction[level_of(in[i], hard, inverse_step, levels)];
}

double receiver_channel::bhattacharyya() const {
  if (kind_ == channel_kind::soft) return std::exp(-es_n0_);
  double z = 0.0;
  for (int i = 0; i < levels_; ++i) z += std::sqrt(transition_[0][i] * transition_[1][i]);
  return z;
}

double optimum_quantizer_step(int levels, double es_n0) {
  check_es_n0(es_n0);
  const double sigma = std::sqrt(1.0 / (2.0 * es_n0));
  const auto z = [&](double step) { return quantizer_bhattacharyya(levels, step, sigma); };
  // A coarse grid over steps up to 4 / (Q/2) amplitudes (the outermost threshold at 4), then a
  // golden-section search around the best grid point: Z(step) is smooth and single-dipped there.
  const double widest = 8.0 / levels;
  constexpr int grid = 64;
  int best = 1;
  for (int i = 2; i <= grid; ++i)
    if (z(widest * i / grid) < z(widest * best / grid)) best = i;
  double lo = widest * (best - 1) / grid;
  double hi = widest * std::min(best + 1, grid) / grid;
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  while (hi - lo > 1e-5 * hi) {
    const double a = hi - ratio * (hi - lo);
    const double b = lo + ratio * (hi - lo);
    if (z(a) < z(b))
      hi = b;
    else
      lo = a;
  }
  return 0.5 * (lo + hi);
}

double es_n0_for_crossover(double crossover) {
  if (!(crossover > 0.0 && crossover < 0.5))
    throw std::invalid_argument("a crossover probability lies strictly between 0 and 1/2, not " +
                                std::to_string(crossover));
  // p = Q(x) with x = sqrt(2 Es/N0): bisection on x, Q falling.
  double lo = 0.0;
  double hi = 40.0;
  for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (upper_tail(mid) > crossover ? lo : hi) = mid;
  }
  const double x = 0.5 * (lo + hi);
  return x * x / 2.0;
}

receiver_channel receiver_for(const channel_setting& setting, double es_n0) {
  switch (setting.kind) {
    case channel_kind::hard:
      return setting.crossover ? receiver_channel::bsc(*setting.crossover) : receiver_channel::hard(es_n0);
    case channel_kind::quantized:
      return receiver_channel::quantized(setting.levels, es_n0, setting.step);
    case channel_kind::soft:
      break;
  }
  return receiver_channel::soft(es_n0);
}

}  // namespace convsim
