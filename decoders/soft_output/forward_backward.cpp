#include "decoders/soft_output/forward_backward.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace convsim {
namespace {

using fb_kernels::negligible_distance;
using fb_kernels::unreached;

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

}  // namespace

bool forward_backward_decoder::has_kernel(const convolutional_code& code) {
  return code.memory() <= fb_kernels::max_memory && code.n() <= fb_kernels::max_outputs;
}

forward_backward_decoder::forward_backward_decoder(const convolutional_code& code, std::size_t info_bits,
                                                   double channel_es_n0, max_star combine, termination term,
                                                   const puncture_pattern& puncture)
    : forward_backward_decoder(code, info_bits, channel_es_n0, combine, fb_kernels::best_kernels(), term, puncture) {}

forward_backward_decoder::forward_backward_decoder(const convolutional_code& code, std::size_t info_bits,
                                                   double channel_es_n0, max_star combine,
                                                   const std::optional<fb_kernels::kernel_set>& kernels,
                                                   termination term, const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}), combine_(combine) {
  if (term == termination::tail_biting)
    throw std::invalid_argument("the BCJR decoders start from state 0: they take no tail-biting frames");
  if (code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
    throw code_error("the BCJR decoders take K up to " +
                     std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
                     std::to_string(code.constraint_length()));
  const std::size_t states = std::size_t{1} << code.memory();
  const std::size_t half = states / 2;
  plan_.n = static_cast<std::size_t>(code.n());
  plan_.states = states;
  plan_.steps = shape().steps();
  plan_.info_bits = info_bits;
  plan_.open_end = term == termination::truncated;
  // gamma is half of 4 Es/N0 y per code bit
  plan_.half_llr_scale = static_cast<float>(2.0 * channel_es_n0);
  // Branch b of butterfly j: register 2 j + (b & 1), plus states for the upper parent (b >= 2).
  const std::span<const std::uint8_t> out = code.output_table();
  for (std::size_t b = 0; b < 4; ++b) {
    plan_.pattern[b].resize(half);
    for (std::size_t j = 0; j < half; ++j) plan_.pattern[b][j] = out[2 * j + (b & 1U) + (b >= 2 ? states : 0)];
  }
  const unsigned complement = (1U << code.n()) - 1;
  plan_.symmetric = true;
  for (std::size_t j = 0; j < half; ++j)
    plan_.symmetric = plan_.symmetric && plan_.pattern[1][j] == (plan_.pattern[0][j] ^ complement) &&
                      plan_.pattern[2][j] == (plan_.pattern[0][j] ^ complement) &&
                      plan_.pattern[3][j] == plan_.pattern[0][j];
  if (!sent().empty()) plan_.sent = sent().data();
  // Every state of every depth is extended once forward and once backward.
  const auto per_pass = static_cast<std::int64_t>(plan_.steps * states);
  effort_ = {4 * per_pass, 2 * per_pass, false};

  if (kernels && has_kernel(code)) {
    kernels_ = kernels;
    work_ = hwy::AllocateAligned<float>(
        fb_kernels::work_floats(plan_.n, states, plan_.steps, info_bits, kernels_->lanes, combine_));
    llrs_.resize(kernels_->lanes * info_bits);
  }
  gamma_.resize(std::size_t{1} << plan_.n);
  beta_.resize(2 * states);
}

void forward_backward_decoder::branch_values(std::size_t step, float shift) {
  const float* h = &halves_[step * plan_.n];
  for (std::size_t w = 0; w < gamma_.size(); ++w) {
    const auto term = [&](std::size_t bit) { return ((w >> bit) & 1U) != 0 ? -h[bit] : h[bit]; };
    float g = term(0);
    for (std::size_t bit = 1; bit < plan_.n; ++bit) g += term(bit);
    gamma_[w] = g - shift;
  }
}

// The trellis in butterflies: the parents j and j + half share the children 2j and 2j + 1.
template <max_star Combine>
void forward_backward_decoder::run(std::span<float> llrs) {
  const std::size_t k = plan_.info_bits;
  const std::size_t steps = plan_.steps;
  const std::size_t states = plan_.states;
  const std::size_t half = states / 2;
  const std::uint8_t* lower0 = plan_.pattern[0].data();
  const std::uint8_t* lower1 = plan_.pattern[1].data();
  const std::uint8_t* upper0 = plan_.pattern[2].data();
  const std::uint8_t* upper1 = plan_.pattern[3].data();
  const float* g = gamma_.data();

  alpha_.assign((steps + 1) * states, unreached);
  alpha_[0] = 0.0f;
  float shift = 0.0f;
  for (std::size_t t = 0; t < steps; ++t) {
    branch_values(t, shift);
    const float* a = &alpha_[t * states];
    float* next = &alpha_[(t + 1) * states];
    const bool tail = t >= k;  // in the tail only input 0
    for (std::size_t j = 0; j < half; ++j) {
      next[2 * j] = combine<Combine>(a[j] + g[lower0[j]], a[j + half] + g[upper0[j]]);
      next[2 * j + 1] = tail ? unreached : combine<Combine>(a[j] + g[lower1[j]], a[j + half] + g[upper1[j]]);
    }
    shift = next[0];
  }

  // beta, and each bit's LLR from alpha and beta one depth deeper.
  float* later = beta_.data();
  float* earlier = beta_.data() + states;
  std::fill_n(later, states, plan_.open_end ? 0.0f : unreached);
  later[0] = 0.0f;
  shift = 0.0f;
  for (std::size_t t = steps; t-- > 0;) {
    branch_values(t, shift);
    if (t < k) {
      const float* a = &alpha_[(t + 1) * states];
      const auto side = [&](std::size_t input) {
        return reduce<Combine>(half, [&](std::size_t j) { return a[2 * j + input] + later[2 * j + input]; });
      };
      llrs[t] = side(0) - side(1);
      for (std::size_t j = 0; j < half; ++j) {
        earlier[j] = combine<Combine>(later[2 * j] + g[lower0[j]], later[2 * j + 1] + g[lower1[j]]);
        earlier[j + half] = combine<Combine>(later[2 * j] + g[upper0[j]], later[2 * j + 1] + g[upper1[j]]);
      }
    } else {
      for (std::size_t j = 0; j < half; ++j) {
        earlier[j] = later[2 * j] + g[lower0[j]];
        earlier[j + half] = later[2 * j] + g[upper0[j]];
      }
    }
    shift = earlier[0];
    std::swap(later, earlier);
  }
}

std::optional<decode_outcome> forward_backward_decoder::decode_frame_with_llrs(std::span<const float> received,
                                                                               std::span<std::uint8_t> bits,
                                                                               std::span<float> llrs,
                                                                               const stop_request&) {
  reference_llrs(received, llrs);
  for (std::size_t t = 0; t < bits.size(); ++t) bits[t] = llrs[t] < 0.0f ? 1 : 0;
  return effort_;
}

void forward_backward_decoder::reference_llrs(std::span<const float> received, std::span<float> llrs) {
  halves_.resize(received.size());
  for (std::size_t i = 0; i < received.size(); ++i)
    halves_[i] = plan_.sent == nullptr || plan_.sent[i] != 0 ? plan_.half_llr_scale * received[i] : 0.0f;
  if (combine_ == max_star::exact)
    run<max_star::exact>(llrs);
  else
    run<max_star::max_log>(llrs);
}

std::optional<decode_outcome> forward_backward_decoder::decode_frame(std::span<const float> received,
                                                                     std::span<std::uint8_t> bits,
                                                                     const stop_request& stop) {
  llrs_.resize(bits.size());
  return decode_frame_with_llrs(received, bits, llrs_, stop);
}

std::size_t forward_backward_decoder::decode_batches(std::span<const float> received, std::span<std::uint8_t> bits,
                                                     std::span<float> llrs, std::span<decode_outcome> outcomes,
                                                     const stop_request& stop) {
  const auto decode_batch = combine_ == max_star::exact ? kernels_->exact : kernels_->max_log;
  const std::size_t values = plan_.values();
  const std::size_t k = plan_.info_bits;
  const std::size_t frames = outcomes.size();
  for (std::size_t first = 0; first < frames; first += kernels_->lanes) {
    if (stop.load(std::memory_order_relaxed)) return first;
    const std::size_t count = std::min(kernels_->lanes, frames - first);
    float* batch_llrs = llrs.empty() ? llrs_.data() : llrs.data() + first * k;
    const std::uint32_t unfaithful =
        decode_batch(plan_, received.data() + first * values, count, work_.get(), batch_llrs);
    for (std::size_t f = 0; f < count; ++f)
      if (((unfaithful >> f) & 1U) != 0)
        reference_llrs(received.subspan((first + f) * values, values), {batch_llrs + f * k, k});
    for (std::size_t i = 0; i < count * k; ++i) bits[first * k + i] = batch_llrs[i] < 0.0f ? 1 : 0;
    std::fill_n(outcomes.begin() + static_cast<std::ptrdiff_t>(first), count, effort_);
  }
  return frames;
}

std::size_t forward_backward_decoder::decode_frames_with_llrs(std::span<const float> received,
                                                              std::span<std::uint8_t> bits, std::span<float> llrs,
                                                              std::span<decode_outcome> outcomes,
                                                              const stop_request& stop) {
  if (!kernels_) return frame_decoder::decode_frames_with_llrs(received, bits, llrs, outcomes, stop);
  return decode_batches(received, bits, llrs, outcomes, stop);
}

std::size_t forward_backward_decoder::decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                                                    std::span<decode_outcome> outcomes, const stop_request& stop) {
  if (!kernels_) return frame_decoder::decode_frames(received, bits, outcomes, stop);
  return decode_batches(received, bits, {}, outcomes, stop);
}

}  // namespace convsim
