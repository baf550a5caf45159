#include "decoders/metrics/path_metrics.h"

#include <cmath>
#include <numbers>

#include "code/frame_shape.h"

namespace convsim {

metric_constants make_metric_constants(double ebn0_db, int info_bits, int code_bits) {
  metric_constants k{};
  k.info_bits = info_bits;
  k.code_bits = code_bits;
  k.P = std::pow(10.0, ebn0_db / 10.0);
  k.A = k.P * k.info_bits / k.code_bits;
  k.q = std::log2(2.71828183);
  k.R = k.info_bits / k.code_bits;
  k.K = std::log2(1 / std::sqrt(3.141592654 / k.A));
  return k;
}

const metric_constants& classic_metric_constants() {
  static const metric_constants constants = make_metric_constants(5.0, info_bits_per_frame, code_bits_per_frame);
  return constants;
}

namespace {

double sent_value(int c) { return c == 1 ? -1.0 : 1.0; }

}  // namespace

double fano05_log_sum(const metric_constants& k, double y) {
  const double minus = std::exp(-2.0 * y / k.A);
  const double plus = std::exp(2.0 * y / k.A);
  const double direct = std::log2(minus + plus);
  if (std::isfinite(direct)) return direct;
  const double a = std::abs(2.0 * y / k.A);
  return a * std::numbers::log2e + std::log2(1.0 + std::exp(-2.0 * a));
}

float mld_metric(const metric_constants& k, float s, float y, int c) {
  const double t = k.P * y * k.info_bits / k.code_bits * 4;
  return static_cast<float>(c == 0 ? s + t : s - t);
}

float fano05_metric(const metric_constants& k, float s, float received, int c) {
  const double x = sent_value(c);
  const double y = fano_value(received);
  const double L = fano05_log_sum(k, y);
  return static_cast<float>((static_cast<double>(s) + x * (k.q * (2.0 * y)) / k.A) - L + 1 - k.R);
}

float fano05_root_metric(const metric_constants& k, float s, float received, int c) {
  const double x = sent_value(c);
  const double y = fano_value(received);
  const double L = fano05_log_sum(k, y);
  return static_cast<float>((x * k.q * (2.0 * y) / k.A - L + 1 - k.R) + s);
}

float fano1_metric(const metric_constants& k, float s, float received, int c) {
  const double x = sent_value(c);
  const double y = fano_value(received);
  const double Q = 2.0 * x * y - y * y - 1;
  return static_cast<float>((k.q * Q / k.A + k.K - k.R) + s);
}

float step_metric(const metric_constants& k, metric_kind kind, bool root_child, float parent, float y0, float y1,
                  std::array<int, 2> code_bits) {
  auto update = [&](float s, float y, int c) {
    switch (kind) {
      case metric_kind::mld:
        return mld_metric(k, s, y, c);
      case metric_kind::fano05:
        return root_child ? fano05_root_metric(k, s, y, c) : fano05_metric(k, s, y, c);
      case metric_kind::fano1:
        return fano1_metric(k, s, y, c);
    }
    return s;
  };
  const float after_first = update(root_child ? 0.0f : parent, y0, code_bits[0]);
  return update(after_first, y1, code_bits[1]);
}

}  // namespace convsim
