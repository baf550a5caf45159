#include "decoders/frame_metrics.h"

#include <cmath>

namespace convsim {

// Each term is written as the reference metric writes it, with x = +1 for code bit 0 and -1 for
// code bit 1, so that the same operations round at the same points.
void frame_metrics::prepare(metric_kind kind, const metric_constants& k, std::span<const float> received) {
  rate_ = k.R;
  terms_.resize(received.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    const float y = received[i];
    position_terms& p = terms_[i];
    p.log_cosh = 0.0;
    p.root_add = {0.0, 0.0};
    switch (kind) {
      case metric_kind::mld: {
        const double t = k.P * y * k.info_bits / k.code_bits * 4;
        p.add = {t, -t};
        break;
      }
      case metric_kind::fano05: {
        p.log_cosh = std::log2(std::exp(-2.0 * y / k.A) + std::exp(2.0 * y / k.A));
        for (unsigned c = 0; c <= 1; ++c) {
          const double x = c == 1 ? -1.0 : 1.0;
          p.add[c] = x * (k.q * (2.0 * y)) / k.A;
          p.root_add[c] = x * k.q * (2.0 * y) / k.A - p.log_cosh + 1 - k.R;
        }
        break;
      }
      case metric_kind::fano1: {
        for (unsigned c = 0; c <= 1; ++c) {
          const double x = c == 1 ? -1.0 : 1.0;
          const double Q = 2.0 * x * y - static_cast<double>(y) * y - 1;
          p.add[c] = k.q * Q / k.A + k.K - k.R;
        }
        break;
      }
    }
  }
}

}  // namespace convsim
