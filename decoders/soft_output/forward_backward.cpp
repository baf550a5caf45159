#include "decoders/soft_output/forward_backward.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace convsim {
namespace {

constexpr float unreached = -1e30f;

// Beyond this distance ln(1 + e^-d) < 6e-8, under float's rounding of a metric of magnitude 1 or
// more, and the logarithm and exponential are skipped.
constexpr float negligible_distance = 16.6f;

template <max_star Combine>
float combine(float a, float b) {
  const float larger = std::max(a, b);
  if constexpr (Combine == max_star::exact) {
    const float distance = std::abs(a - b);
    return distance < negligible_distance ? larger + std::log1p(std::exp(-distance)) : larger;
  } else {
    return larger;
  }
}

void shift_by_largest(std::span<float> row) {
  const float largest = *std::max_element(row.begin(), row.end());
  for (float& x : row) x -= largest;
}

}  // namespace

forward_backward_decoder::forward_backward_decoder(const convolutional_code& code, std::size_t info_bits,
                                                   const metric_constants& constants, double channel_es_n0,
                                                   max_star combine)
    : frame_decoder({code.n(), code.memory(), info_bits}),
      code_(code),
      constants_(constants),
      combine_(combine),
      states_(std::size_t{1} << code.memory()),
      half_llr_per_term_(0.5 * channel_es_n0 / constants.A) {
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("the BCJR decoders take K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
  gamma_.resize(std::size_t{1} << code.n());
  beta_.resize(2 * states_);
}

void forward_backward_decoder::branch_metrics(std::size_t step) {
  const int n = code_.n();
  const double* term = metrics_.added_terms(0).data() + step * static_cast<std::size_t>(n);
  for (std::size_t word = 0; word < gamma_.size(); ++word) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += ((word >> j) & 1U) != 0 ? -term[j] : term[j];
    gamma_[word] = static_cast<float>(half_llr_per_term_ * sum);
  }
}

template <max_star Combine>
void forward_backward_decoder::run(std::span<float> llrs) {
  const std::size_t k = shape().info_bits;
  const std::size_t steps = shape().steps();
  const std::size_t half = states_ / 2;
  const std::size_t mask = states_ - 1;
  const std::uint8_t* out = code_.output_table().data();

  // alpha: child c has the parents c >> 1 and (c >> 1) + half, both by input c & 1.
  alpha_.assign((steps + 1) * states_, unreached);
  alpha_[0] = 0.0f;
  for (std::size_t t = 0; t < steps; ++t) {
    branch_metrics(t);
    const float* a = &alpha_[t * states_];
    float* next = &alpha_[(t + 1) * states_];
    const std::size_t stride = t < k ? 1 : 2;  // in the tail only input 0
    for (std::size_t c = 0; c < states_; c += stride)
      next[c] = combine<Combine>(a[c >> 1] + gamma_[out[c]], a[(c >> 1) + half] + gamma_[out[c + states_]]);
    shift_by_largest({next, states_});
  }

  // beta, and each bit's LLR from alpha at its depth and beta one deeper.
  float* later = beta_.data();
  float* earlier = beta_.data() + states_;
  std::fill_n(later, states_, unreached);
  later[0] = 0.0f;
  for (std::size_t t = steps; t-- > 0;) {
    branch_metrics(t);
    const float* a = &alpha_[t * states_];
    if (t < k) {
      float zero = unreached;
      float one = unreached;
      for (std::size_t s = 0; s < states_; ++s) {
        const std::size_t reg = s << 1;
        zero = combine<Combine>(zero, a[s] + gamma_[out[reg]] + later[reg & mask]);
        one = combine<Combine>(one, a[s] + gamma_[out[reg | 1]] + later[(reg | 1) & mask]);
      }
      llrs[t] = zero - one;
      for (std::size_t s = 0; s < states_; ++s) {
        const std::size_t reg = s << 1;
        earlier[s] = combine<Combine>(gamma_[out[reg]] + later[reg & mask], gamma_[out[reg | 1]] + later[(reg | 1) & mask]);
      }
    } else {
      for (std::size_t s = 0; s < states_; ++s) earlier[s] = gamma_[out[s << 1]] + later[(s << 1) & mask];
    }
    shift_by_largest({earlier, states_});
    std::swap(later, earlier);
  }
}

std::optional<decode_outcome> forward_backward_decoder::decode_frame_with_llrs(std::span<const float> received,
                                                                               std::span<std::uint8_t> bits,
                                                                               std::span<float> llrs,
                                                                               const stop_request&) {
  metrics_.prepare(metric_kind::mld, constants_, received);
  if (combine_ == max_star::exact)
    run<max_star::exact>(llrs);
  else
    run<max_star::max_log>(llrs);
  for (std::size_t t = 0; t < bits.size(); ++t) bits[t] = llrs[t] < 0.0f ? 1 : 0;
  // Every state of every depth is extended once forward and once backward.
  const auto per_pass = static_cast<std::int64_t>(shape().steps() * states_);
  return decode_outcome{4 * per_pass, 2 * per_pass, false};
}

std::optional<decode_outcome> forward_backward_decoder::decode_frame(std::span<const float> received,
                                                                     std::span<std::uint8_t> bits,
                                                                     const stop_request& stop) {
  llrs_.resize(bits.size());
  return decode_frame_with_llrs(received, bits, llrs_, stop);
}

}  // namespace convsim
