#include "decoders/viterbi/simd_viterbi.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "code/gauss_channel.h"
#include "simd/simd_target.h"

namespace convsim {
namespace {

constexpr int max_level = 15;
// Modular metrics: limit times the code bits one input flips within the largest 8-bit difference,
// and at least this many levels a side, below which the quantisation itself costs more than
// saturating metrics do.
constexpr int modular_spread = 127;
constexpr int min_modular_level = 7;
// Saturating metrics: n (K + 1) limit within this budget.
constexpr int level_budget = 240;

// The most code bits that flipping one input changes over the K steps it stays in the register,
// whatever the other inputs (for generators, their number of taps).
int flipped_code_bits(const convolutional_code& code) {
  const int k = code.constraint_length();
  const auto output = [&](std::uint64_t reg) { return code.branch_output(reg >> 1, static_cast<int>(reg & 1U)); };
  int total = 0;
  for (int delay = 0; delay < k; ++delay) {
    int most = 0;
    for (std::uint64_t reg = 0; reg < (std::uint64_t{1} << k); ++reg)
      most = std::max(most, std::popcount(output(reg) ^ output(reg ^ (std::uint64_t{1} << delay))));
    total += most;
  }
  return total;
}

}  // namespace

viterbi_quantiser viterbi_quantiser::for_channel(const convolutional_code& code, double sigma) {
  const int n = code.n();
  const int k = code.constraint_length();
  const auto scaled = [sigma](int limit) { return static_cast<float>(limit / (1.0 + 2.0 * sigma)); };
  const int modular_limit = std::min(max_level, modular_spread / flipped_code_bits(code));
  if (modular_limit >= min_modular_level) return {modular_limit, scaled(modular_limit), true};
  const int limit = std::min(max_level, level_budget / (n * (k + 1)));
  return {limit, scaled(limit), false};
}

bool simd_viterbi::has_kernel(const convolutional_code& code) {
  return (code.n() == 2 || code.n() == 3) && code.constraint_length() >= 3 && code.constraint_length() <= 9;
}

simd_viterbi::simd_viterbi(const convolutional_code& code, std::size_t info_bits, double ebn0_db, simd_layout layout,
                           termination term, const puncture_pattern& puncture)
    : simd_viterbi(code, info_bits, ebn0_db, layout, simd_kernels::best_kernels(), term, puncture) {}

simd_viterbi::simd_viterbi(const convolutional_code& code, std::size_t info_bits, double ebn0_db, simd_layout layout,
                           const simd_kernels::kernel_set& kernels, termination term, const puncture_pattern& puncture)
    : frame_decoder({code.n(), code.memory(), info_bits, term, 0, puncture}),
      info_bits_(info_bits),
      frame_values_(shape().values()),
      effort_(viterbi_effort(code, info_bits, term)),
      layout_(layout),
      memory_(code.memory()) {
  if (info_bits == 0) throw std::invalid_argument("a frame needs at least one information bit");
  // The kernels' trellis is a zero-tailed frame's; a truncated frame fills its tail with erasures.
  const frame_shape kernel_shape{code.n(), code.memory(), info_bits, termination::zero_tail};
  const std::size_t steps = kernel_shape.steps();
  kernel_values_ = kernel_shape.values();
  if (!has_kernel(code) || term == termination::tail_biting) {
    exact_.emplace(code, info_bits,
                   make_metric_constants(ebn0_db, static_cast<int>(info_bits), static_cast<int>(shape().sent_values())),
                   term, puncture);
    return;
  }
  quantiser_ = viterbi_quantiser::for_channel(code, noise_sigma(ebn0_db, shape().rate()));

  plan_.n = code.n();
  plan_.states = std::size_t{1} << code.memory();
  plan_.half = plan_.states / 2;
  plan_.steps = steps;
  plan_.scale = quantiser_.scale;
  plan_.limit = quantiser_.limit;
  plan_.modular = quantiser_.modular;
  for (auto& pattern : plan_.pattern) pattern.resize(plan_.half);
  for (std::size_t j = 0; j < plan_.half; ++j) {
    plan_.pattern[0][j] = static_cast<std::uint8_t>(code.branch_output(j, 0));
    plan_.pattern[1][j] = static_cast<std::uint8_t>(code.branch_output(j + plan_.half, 0));
    plan_.pattern[2][j] = static_cast<std::uint8_t>(code.branch_output(j, 1));
    plan_.pattern[3][j] = static_cast<std::uint8_t>(code.branch_output(j + plan_.half, 1));
  }
  const unsigned complement = (1U << code.n()) - 1;
  // The single-frame layout in place (simd_viterbi_kernels.h): per phase and lane, the branch words
  // into the lane's child from its own state and from the state across bit m - 1 - phase.
  if (plan_.states >= 16 && plan_.states <= 64) {
    const std::size_t states = plan_.states;
    const auto m = static_cast<std::size_t>(code.memory());
    plan_.in_place_words.resize(2 * m * states);
    for (std::size_t phase = 0; phase < m; ++phase)
      for (std::size_t p = 0; p < states; ++p) {
        const std::size_t own = ((p << phase) | (p >> (m - phase))) & (states - 1);
        const std::size_t input = (p >> (m - 1 - phase)) & 1U;
        const auto word = [&](std::size_t state) {
          return plan_.pattern[(state >= plan_.half ? 1 : 0) + 2 * input][state & (plan_.half - 1)];
        };
        plan_.in_place_words[2 * phase * states + p] = word(own);
        plan_.in_place_words[(2 * phase + 1) * states + p] = word(own ^ plan_.half);
      }
  }
  plan_.symmetric = true;
  for (std::size_t j = 0; j < plan_.half; ++j)
    plan_.symmetric = plan_.symmetric && plan_.pattern[1][j] == (plan_.pattern[0][j] ^ complement) &&
                      plan_.pattern[2][j] == (plan_.pattern[0][j] ^ complement) &&
                      plan_.pattern[3][j] == plan_.pattern[0][j];

  // Classes of butterflies by their branch pattern, for the inter-frame recursion (trellis_plan):
  // for generators the pattern is linear in the butterfly's index, so the classes are cosets of
  // one size (8 of the 32 butterflies of 171, 133), whole groups from K = 6 at rate 1/2.
  if (plan_.symmetric && plan_.half >= 4) {
    std::array<std::size_t, simd_kernels::max_patterns> members{};
    for (std::size_t j = 0; j < plan_.half; ++j) ++members[plan_.pattern[0][j]];
    if (std::all_of(members.begin(), members.end(), [](std::size_t m) { return m % 4 == 0; })) {
      for (unsigned p = 0; p <= complement; ++p) {
        plan_.class_groups[p] = static_cast<std::uint8_t>(members[p] / 4);
        for (std::size_t j = 0; j < plan_.half; ++j)
          if (plan_.pattern[0][j] == p) plan_.by_class.push_back(static_cast<std::uint8_t>(j));
      }
      plan_.decision_position.resize(plan_.states);
      for (std::size_t at = 0; at < plan_.half; ++at)
        for (std::size_t i = 0; i < 2; ++i)
          plan_.decision_position[2 * plan_.by_class[at] + i] = static_cast<std::uint8_t>(2 * at + i);
    }
  }

  kernels_ = kernels;
  const std::size_t symbol_rows = simd_kernels::round_up_16(kernel_values_);
  if (term == termination::truncated)
    erased_tail_.assign((layout == simd_layout::inter_frame ? kernels_.lanes : 1) * kernel_values_, 0.0f);
  if (!sent().empty()) {
    // Positions past a truncated frame's end (its erased tail) are not sent either.
    sent_ = hwy::AllocateAligned<std::uint32_t>(symbol_rows);
    std::fill_n(sent_.get(), symbol_rows, 0U);
    for (std::size_t i = 0; i < frame_values_; ++i) sent_[i] = sent()[i] ? ~0U : 0U;
    plan_.sent = sent_.get();
  }
  if (layout == simd_layout::inter_frame) {
    const std::size_t lanes = kernels_.lanes;
    rows_ = hwy::AllocateAligned<std::int8_t>(lanes * symbol_rows);
    symbols_ = hwy::AllocateAligned<std::int8_t>(lanes * symbol_rows);
    work_ = hwy::AllocateAligned<std::uint8_t>(2 * plan_.states * lanes);
    // the bits of a batch and the scratch that turns them into frames
    batch_bits_ = hwy::AllocateAligned<std::uint8_t>(2 * simd_kernels::round_up_16(info_bits) * lanes);
    // two batches' decisions: one traced back while the next is decoded
    batch_decisions_ = hwy::AllocateAligned<std::uint8_t>(2 * simd_kernels::batch_decision_bytes(plan_, lanes));
  } else {
    in_place_ = kernels_.in_place(plan_);
    frame_lanes_ = in_place_ ? plan_.states : kernels_.vector_lanes(plan_.half);
    work_ = hwy::AllocateAligned<std::uint8_t>(2 * simd_kernels::padded_count(kernel_values_) + 8);
    // in place, two frames' decisions: one traced back while the next is decoded
    frame_decisions_.resize((in_place_ ? 2 : 1) * steps * simd_kernels::words_per_step(plan_.states));
  }
}

std::size_t simd_viterbi::batch_frames() const {
  return exact_ || layout_ == simd_layout::single_frame ? 1 : kernels_.lanes;
}

std::string simd_viterbi::kernel() const {
  if (exact_)
    return std::string("array Viterbi (exact, float metrics): no SIMD kernel for ") +
           (shape().termination == termination::tail_biting ? "tail-biting frames" : "this code");
  const std::string common = std::string(quantiser_.modular ? ", 8-bit modular metrics" : ", 8-bit saturating metrics") +
                             ", levels +-" + std::to_string(quantiser_.limit);
  if (layout_ == simd_layout::inter_frame)
    return "SIMD Viterbi, inter-frame, " + simd_target_name(kernels_.target) + ", " + std::to_string(kernels_.lanes) +
           " frames per vector" + common;
  return "SIMD Viterbi, single-frame, " + simd_target_name(kernels_.target) + ", " + std::to_string(frame_lanes_) +
         (in_place_ ? " states per vector in place" : " states per vector") + common;
}

std::optional<decode_outcome> simd_viterbi::decode_frame(std::span<const float> received, std::span<std::uint8_t> bits,
                                                         const stop_request& stop) {
  if (exact_) {
    decode_outcome outcome{};
    exact_->decode(received, bits, {&outcome, 1}, stop);
  } else if (layout_ == simd_layout::inter_frame) {
    decode_outcome outcome{};
    if (decode_frames(received, bits, {&outcome, 1}, stop) == 0) return std::nullopt;
  } else {
    decode_single(bits.data(), received.data());
  }
  return effort_;
}

std::size_t simd_viterbi::decode_frames(std::span<const float> received, std::span<std::uint8_t> bits,
                                        std::span<decode_outcome> outcomes, const stop_request& stop) {
  if (exact_ || (layout_ == simd_layout::single_frame && !in_place_))
    return frame_decoder::decode_frames(received, bits, outcomes, stop);
  const std::size_t frames = outcomes.size();
  if (layout_ == simd_layout::single_frame) {
    // In place, each frame's traceback runs beside the next frame's recursion (kernel_set::acs_frame):
    // the decisions of two frames, in turn.
    const std::size_t words = plan_.steps * simd_kernels::words_per_step(plan_.states);
    std::size_t f = 0;
    for (; f < frames && !stop.load(std::memory_order_relaxed); ++f) {
      const float* const values = with_erased_tail(received.data() + f * frame_values_, 1);
      std::uint64_t* const decisions = frame_decisions_.data() + f % 2 * words;
      if (f == 0) {
        kernels_.acs_frame(plan_, values, work_.get(), decisions, nullptr);
      } else {
        const simd_kernels::in_place_trace previous = trace_of(f - 1, bits, words);
        kernels_.acs_frame(plan_, values, work_.get(), decisions, &previous);
      }
    }
    if (f > 0) {
      simd_kernels::in_place_trace last = trace_of(f - 1, bits, words);
      while (last.steps > 0) last.step();
    }
    std::fill_n(outcomes.begin(), f, effort_);
    return f;
  }
  // Each batch's traceback runs beside the next batch's recursion (kernel_set::acs_batch); the
  // decisions of two batches, in turn.
  const std::size_t batch = batch_frames();
  const std::size_t decision_bytes = simd_kernels::batch_decision_bytes(plan_, batch);
  std::uint8_t* const batch_bits = batch_bits_.get();
  std::uint8_t* const scratch = batch_bits + simd_kernels::round_up_16(info_bits_) * batch;
  const auto decisions_of = [&](std::size_t at) { return batch_decisions_.get() + at / batch % 2 * decision_bytes; };
  std::size_t first = 0;
  std::size_t count = 0;  // frames of the batch at `first`, decoded but not yet traced back
  for (std::size_t next = 0; next < frames && !stop.load(std::memory_order_relaxed); next += batch) {
    const std::size_t size = std::min(batch, frames - next);
    kernels_.quantise_batch(plan_, with_erased_tail(received.data() + next * frame_values_, size), size, kernel_values_,
                            rows_.get(), symbols_.get());
    const simd_kernels::batch_trace previous{decisions_of(first), info_bits_, batch_bits};
    kernels_.acs_batch(plan_, symbols_.get(), work_.get(), decisions_of(next), count > 0 ? &previous : nullptr);
    if (count > 0) kernels_.frames_of(batch_bits, count, info_bits_, scratch, bits.data() + first * info_bits_);
    first = next;
    count = size;
  }
  if (count > 0) {
    kernels_.traceback_batch(plan_, decisions_of(first), info_bits_, batch_bits);
    kernels_.frames_of(batch_bits, count, info_bits_, scratch, bits.data() + first * info_bits_);
  }
  const std::size_t decoded = first + count;
  std::fill_n(outcomes.begin(), decoded, effort_);
  return decoded;
}

// A truncated frame's values go before K - 1 steps of erased values (0: no information, every
// branch costs nothing), so that every state at the end of the frame reaches state 0 at no cost
// and the traceback from state 0 starts, in effect, from the frame's best end state.
const float* simd_viterbi::with_erased_tail(const float* received, std::size_t frames) {
  if (erased_tail_.empty()) return received;
  for (std::size_t f = 0; f < frames; ++f)
    std::copy_n(received + f * frame_values_, frame_values_, erased_tail_.data() + f * kernel_values_);
  return erased_tail_.data();
}

// The traceback of frame f of a run decoded in place, whose decisions are in turn in the two halves
// of frame_decisions_ (`words` words each).
simd_kernels::in_place_trace simd_viterbi::trace_of(std::size_t f, std::span<std::uint8_t> bits, std::size_t words) {
  return {frame_decisions_.data() + f % 2 * words, bits.data() + f * info_bits_, info_bits_,
          static_cast<std::size_t>(memory_), plan_.steps};
}

// Traceback from state 0, where the tail (or the erased one) leaves every path.
void simd_viterbi::decode_single(std::uint8_t* decoded, const float* received) {
  kernels_.acs_frame(plan_, with_erased_tail(received, 1), work_.get(), frame_decisions_.data(), nullptr);

  const std::size_t words = simd_kernels::words_per_step(plan_.states);
  const std::size_t steps = plan_.steps;
  const std::size_t k = info_bits_;
  const std::uint64_t* decisions = frame_decisions_.data();
  const std::uint64_t top = std::uint64_t{1} << (memory_ - 1);
  // Up to K = 7 a step's decisions are one word, which the traceback reads ahead of the state.
  const auto step_word = [&](std::size_t t, std::uint64_t state) {
    return words == 1 ? decisions[t] : decisions[t * words + state / 64];
  };
  if (in_place_) {
    simd_kernels::in_place_trace trace{decisions, decoded, k, static_cast<std::size_t>(memory_), steps};
    while (trace.steps > 0) trace.step();
    return;
  }
  std::uint64_t state = 0;
  for (std::size_t t = steps; t-- > k;) state = (state >> 1) | (((step_word(t, state) >> (state % 64)) & 1U) ? 0 : top);
  for (std::size_t t = k; t-- > 0;) {
    decoded[t] = static_cast<std::uint8_t>(state & 1U);
    state = (state >> 1) | (((step_word(t, state) >> (state % 64)) & 1U) ? 0 : top);
  }
}

}  // namespace convsim
