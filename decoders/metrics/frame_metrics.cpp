#include "decoders/metrics/frame_metrics.h"

#include <cmath>

namespace convsim {

// Each term is written as the reference metric writes it, with x = +1 for code bit 0 and -1 for
// code bit 1, so that the same operations round at the same points.
void frame_metrics::prepare(metric_kind kind, const metric_constants& k, std::span<const float> received,
                            std::span<const std::uint8_t> sent) {
  const std::size_t size = received.size();
  rate_ = k.R;
  for (auto& add : add_) add.resize(size);
  switch (kind) {
    case metric_kind::mld:
      for (std::size_t i = 0; i < size; ++i) {
        const double t = k.P * received[i] * k.info_bits / k.code_bits * 4;
        add_[0][i] = t;
        add_[1][i] = -t;
      }
      break;
    case metric_kind::fano05:
      log_cosh_.resize(size);
      for (auto& root_add : root_add_) root_add.resize(size);
      for (std::size_t i = 0; i < size; ++i) {
        const double y = fano_value(received[i]);
        log_cosh_[i] = fano05_log_sum(k, y);
        for (unsigned c = 0; c <= 1; ++c) {
          const double x = c == 1 ? -1.0 : 1.0;
          add_[c][i] = x * (k.q * (2.0 * y)) / k.A;
          root_add_[c][i] = x * k.q * (2.0 * y) / k.A - log_cosh_[i] + 1 - k.R;
        }
      }
      break;
    case metric_kind::fano1:
      for (std::size_t i = 0; i < size; ++i) {
        const double y = fano_value(received[i]);
        for (unsigned c = 0; c <= 1; ++c) {
          const double x = c == 1 ? -1.0 : 1.0;
          const double Q = 2.0 * x * y - y * y - 1;
          add_[c][i] = k.q * Q / k.A + k.K - k.R;
        }
      }
      break;
  }
  if (sent.empty()) return;
  // The w=0.5 metric adds add - log_cosh + 1 - R: with add 0 and log_cosh 1 - R an unsent bit adds 0.
  for (std::size_t i = 0; i < size; ++i)
    if (!sent[i]) {
      add_[0][i] = add_[1][i] = 0.0;
      if (kind == metric_kind::fano05) {
        log_cosh_[i] = 1 - rate_;
        root_add_[0][i] = root_add_[1][i] = 0.0;
      }
    }
}

}  // namespace convsim
