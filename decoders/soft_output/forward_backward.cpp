#include "decoders/soft_output/forward_backward.h"

#include <algorithm>
#include <array>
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

// Reductions keep this many partial results, so that consecutive steps do not wait on each other.
constexpr std::size_t partials = 8;

// The combination of `count` values value(j), in `partials` independent chains.
template <max_star Combine, typename Value>
float reduce(std::size_t count, Value value) {
  std::array<float, partials> partial;
  partial.fill(unreached);
  std::size_t j = 0;
  for (; j + partials <= count; j += partials)
    for (std::size_t i = 0; i < partials; ++i) partial[i] = combine<Combine>(partial[i], value(j + i));
  for (std::size_t i = 0; j < count; ++i, ++j) partial[i] = combine<Combine>(partial[i], value(j));
  float total = partial[0];
  for (std::size_t i = 1; i < partials; ++i) total = combine<Combine>(total, partial[i]);
  return total;
}

void shift_by_largest(std::span<float> row) {
  const float largest = reduce<max_star::max_log>(row.size(), [&](std::size_t j) { return row[j]; });
  for (float& x : row) x -= largest;
}

}  // namespace

forward_backward_decoder::forward_backward_decoder(const convolutional_code& code, std::size_t info_bits,
                                                   const metric_constants& constants, double channel_es_n0,
                                                   max_star combine, const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, termination::zero_tail, 0, puncture}),
      code_(code),
      constants_(constants),
      combine_(combine),
      states_(std::size_t{1} << code.memory()),
      half_llr_per_term_(0.5 * channel_es_n0 / constants.A) {
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("the BCJR decoders take K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
  // Branch j of block b: register 2j + (b & 1), plus states for the upper parent (b >= 2).
  const std::size_t half = states_ / 2;
  const std::span<const std::uint8_t> out = code.output_table();
  sign_.resize(static_cast<std::size_t>(code.n()) * 2 * states_);
  for (std::size_t bit = 0; bit < static_cast<std::size_t>(code.n()); ++bit)
    for (std::size_t b = 0; b < 4; ++b)
      for (std::size_t j = 0; j < half; ++j) {
        const std::size_t reg = 2 * j + (b & 1U) + (b >= 2 ? states_ : 0);
        sign_[bit * 2 * states_ + b * half + j] = ((out[reg] >> bit) & 1U) != 0 ? -1.0f : 1.0f;
      }
  gamma_.resize(2 * states_);
  beta_.resize(2 * states_);
  even_.resize(half);
  odd_.resize(half);
}

void forward_backward_decoder::branch_metrics(std::size_t step) {
  const std::size_t n = static_cast<std::size_t>(code_.n());
  const double* term = metrics_.added_terms(0).data() + step * n;
  std::fill(gamma_.begin(), gamma_.end(), 0.0f);
  for (std::size_t bit = 0; bit < n; ++bit) {
    const auto half_llr = static_cast<float>(half_llr_per_term_ * term[bit]);
    const float* __restrict sign = &sign_[bit * 2 * states_];
    float* __restrict gamma = gamma_.data();
    for (std::size_t i = 0; i < 2 * states_; ++i) gamma[i] += half_llr * sign[i];
  }
}

// The trellis in butterflies: the parents j and j + half share the children 2j and 2j + 1, so each
// loop runs over j with every operand contiguous (gamma_ is laid out by block, see the
// constructor), which the compiler vectorises for max-log-MAP.
template <max_star Combine>
void forward_backward_decoder::run(std::span<float> llrs) {
  const std::size_t k = shape().info_bits;
  const std::size_t steps = shape().steps();
  const std::size_t half = states_ / 2;
  const float* __restrict lower0 = gamma_.data();
  const float* __restrict lower1 = gamma_.data() + half;
  const float* __restrict upper0 = gamma_.data() + 2 * half;
  const float* __restrict upper1 = gamma_.data() + 3 * half;

  alpha_.assign((steps + 1) * states_, unreached);
  alpha_[0] = 0.0f;
  for (std::size_t t = 0; t < steps; ++t) {
    branch_metrics(t);
    const float* __restrict a = &alpha_[t * states_];
    float* next = &alpha_[(t + 1) * states_];
    float* __restrict even = even_.data();
    float* __restrict odd = odd_.data();
    for (std::size_t j = 0; j < half; ++j) {
      even[j] = combine<Combine>(a[j] + lower0[j], a[j + half] + upper0[j]);
      odd[j] = combine<Combine>(a[j] + lower1[j], a[j + half] + upper1[j]);
    }
    const bool tail = t >= k;  // in the tail only input 0
    for (std::size_t j = 0; j < half; ++j) {
      next[2 * j] = even_[j];
      next[2 * j + 1] = tail ? unreached : odd_[j];
    }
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
    for (std::size_t j = 0; j < half; ++j) {
      even_[j] = later[2 * j];
      odd_[j] = later[2 * j + 1];
    }
    if (t < k) {
      const float zero = reduce<Combine>(half, [&](std::size_t j) {
        return combine<Combine>(a[j] + lower0[j] + even_[j], a[j + half] + upper0[j] + even_[j]);
      });
      const float one = reduce<Combine>(half, [&](std::size_t j) {
        return combine<Combine>(a[j] + lower1[j] + odd_[j], a[j + half] + upper1[j] + odd_[j]);
      });
      llrs[t] = zero - one;
      for (std::size_t j = 0; j < half; ++j) {
        earlier[j] = combine<Combine>(even_[j] + lower0[j], odd_[j] + lower1[j]);
        earlier[j + half] = combine<Combine>(even_[j] + upper0[j], odd_[j] + upper1[j]);
      }
    } else {
      for (std::size_t j = 0; j < half; ++j) {
        earlier[j] = even_[j] + lower0[j];
        earlier[j + half] = even_[j] + upper0[j];
      }
    }
    shift_by_largest({earlier, states_});
    std::swap(later, earlier);
  }
}

std::optional<decode_outcome> forward_backward_decoder::decode_frame_with_llrs(std::span<const float> received,
                                                                               std::span<std::uint8_t> bits,
                                                                               std::span<float> llrs,
                                                                               const stop_request&) {
  metrics_.prepare(metric_kind::mld, constants_, received, sent());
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
