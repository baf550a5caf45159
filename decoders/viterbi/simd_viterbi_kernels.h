// The per-instruction-set kernels of the quantised Viterbi decoder (decoders/viterbi/simd_viterbi.h):
// quantisation of the received values and the add-compare-select recursion over a whole frame
// (or a batch of frames), which writes one decision bit per state and step, and the inter-frame
// traceback. Highway compiles them once per target (simd_viterbi_kernels-inl.h and the parts it
// includes); a decoder takes the table of one target as a plain dependency, by default the best
// one this processor runs, and owns the buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Forces a lambda into its caller, where its constant arguments fix the code (g++ leaves a generic
// lambda called from several places out of line).
#define CONVSIM_INLINE_LAMBDA __attribute__((always_inline))

namespace convsim::simd_kernels {

// Renormalisation of saturating metrics (see simd_viterbi.h): every `period` steps the metrics lose
// the smallest metric of `lag` steps before.
inline constexpr std::size_t renormalisation_period = 8;
inline constexpr std::size_t renormalisation_lag = 4;
inline constexpr std::size_t max_patterns = 8;  // 2^n code-bit patterns for n <= 3

// The trellis as the kernels see it, built by the decoder object from the code object.
// Butterfly j joins the parents j and j + half to the children 2 j and 2 j + 1. pattern[w][j] is
// the code bits (bit i = code bit i) of its branch w: 0 from parent j with input 0, 1 from parent
// j + half with input 0, 2 from parent j with input 1, 3 from parent j + half with input 1.
struct trellis_plan {
  int n = 0;
  std::size_t states = 0;
  std::size_t half = 0;
  std::size_t steps = 0;
  // Every generator taps both the current and the oldest input: then pattern[1] and pattern[2]
  // are the complement of pattern[0], and pattern[3] equals it.
  bool symmetric = false;
  float scale = 0.0f;  // quantiser: q = clamp(floor(y scale + 1/2), -limit, limit)
  int limit = 0;
  // Modular metrics (wrapping, compared by their 8-bit difference) or saturating ones with
  // renormalisation; see simd_viterbi.h for when each is used.
  bool modular = false;
  std::array<std::vector<std::uint8_t>, 4> pattern;
  // Inter-frame, symmetric codes whose butterflies of each pattern[0] (their class: the same two
  // branch costs) come in whole groups of four: the recursion takes them class by class, the two
  // costs held in registers. by_class lists the butterflies so (classes in pattern order, index
  // order within), class_groups[p] counts the groups of class p, and decision_position[c] is the
  // bit (position % 8) of the group (position / 8) that holds child c's decision. Empty for the
  // other codes, whose decisions are in child order.
  std::vector<std::uint8_t> by_class;
  std::array<std::uint8_t, max_patterns> class_groups{};
  std::vector<std::uint8_t> decision_position;
  // A punctured frame: per position, all ones when its code bit is sent and 0 when not, zeros up to
  // round_up_16 of the frame's values; null when every code bit is sent.
  const std::uint32_t* sent = nullptr;
  // For the single-frame layout in place (16 to 64 states, m = log2 states): at step t, phase
  // t mod m, lane p holds the state rotl(p, phase) of m bits, and its child sits in the same lane;
  // in_place_words[(2 phase + 0) states + p] is the code bits of the branch into that child from
  // lane p's state, [(2 phase + 1) states + p] from the state in lane p ^ 2^(m - 1 - phase).
  std::vector<std::uint8_t> in_place_words;
};

// Inter-frame layout: `lanes` frames side by side, one per 8-bit vector lane. The received
// frames are quantised and transposed to symbols[symbol][lane] (symbol_rows rows: the frame's
// values rounded up to a multiple of 16); the recursion stores for each step and each group of
// eight children one byte per lane (bit i: child 8 g + i kept its lower parent, or, taken by
// class, the child at decision_position 8 g + i); the traceback runs in every lane at once.
// Single-frame layout: the states of one frame across the lanes of vectors of vector_lanes(half)
// lanes; decisions are one bit per child in child order, words_per_step(states) 64-bit words per
// step, and the decoder object traces back. In place (in_place(plan)): every state in one vector,
// each child in the lane of one of its parents, so that no step restores the state order; decisions
// are one bit per lane, set where the lane's child came from the other parent, in the lane across
// bit m - 1 - t mod m, one word per step.
// The traceback of a frame decoded in place (kernel_set::in_place), from state 0 at its end, in
// lane 0: the child of step t in lane p came with input bit b of p, b = m - 1 - t mod m, from lane
// p, or from lane p ^ 2^b where its decision bit is set. One step() a step, from the last.
struct in_place_trace {
  const std::uint64_t* decisions;  // one word per step
  std::uint8_t* decoded;           // the information bits, steps below info_bits
  std::size_t info_bits;
  std::size_t m;      // log2 of the states
  std::size_t steps;  // steps not yet traced back
  std::size_t phase = (steps - 1) % m;
  std::uint64_t lane = 0;

  void step() {
    --steps;
    const std::size_t b = m - 1 - phase;
    if (steps < info_bits) decoded[steps] = static_cast<std::uint8_t>((lane >> b) & 1U);
    lane ^= ((decisions[steps] >> lane) & 1U) << b;
    phase = phase == 0 ? m - 1 : phase - 1;
  }
};

// A batch decoded across frames whose traceback runs beside the next batch's recursion
// (kernel_set::acs_batch): its decisions, and where its bits go (as kernel_set::traceback_batch).
struct batch_trace {
  const std::uint8_t* decisions;
  std::size_t info_bits;
  std::uint8_t* bits;
};

struct kernel_set {
  std::int64_t target = 0;  // the Highway target (simd/simd_target.h names it)
  std::size_t lanes = 0;    // frames per inter-frame batch

  // `frames` (<= lanes) frames of symbols_per_frame values each; rows is work space of
  // lanes * symbol_rows bytes.
  void (*quantise_batch)(const trellis_plan& plan, const float* received, std::size_t frames,
                         std::size_t symbols_per_frame, std::int8_t* rows, std::int8_t* symbols) = nullptr;
  // The recursion of a batch: metrics holds 2 states * lanes bytes, decisions
  // batch_decision_bytes(...). With `previous`, it also runs that batch's whole traceback.
  void (*acs_batch)(const trellis_plan& plan, const std::int8_t* symbols, std::uint8_t* metrics,
                    std::uint8_t* decisions, const batch_trace* previous) = nullptr;
  // The traceback of a batch alone: bits[t][lane] for its information steps t, round_up_16(info_bits)
  // rows of `lanes` bytes.
  void (*traceback_batch)(const trellis_plan& plan, const std::uint8_t* decisions, std::size_t info_bits,
                          std::uint8_t* bits) = nullptr;
  // A traced-back batch's bits to decoded[frame][info_bits] for its first `frames` lanes, through
  // scratch of as many bytes as the bits.
  void (*frames_of)(const std::uint8_t* bits, std::size_t frames, std::size_t info_bits, std::uint8_t* scratch,
                    std::uint8_t* decoded) = nullptr;

  // The cost pairs (cost of a 0, cost of a 1) of each of `count` values, quantised, to pair_costs,
  // which holds 2 padded_count(count) + 8 bytes.
  void (*quantise_frame)(const trellis_plan& plan, const float* received, std::size_t count,
                         std::uint8_t* pair_costs) = nullptr;
  // States per vector in the single-frame layout for a trellis with `half` butterflies.
  std::size_t (*vector_lanes)(std::size_t half) = nullptr;
  // Whether acs_frame keeps this plan's states in place.
  bool (*in_place)(const trellis_plan& plan) = nullptr;
  // The recursion of a frame of plan.steps n received values, which it first quantises into
  // pair_costs (quantise_frame). In place, with `previous` (a frame of the same plan, not yet traced
  // back), the recursion also takes one step of that frame's traceback a step, whose chain of
  // dependent steps then runs in its own chain's waits; null otherwise.
  void (*acs_frame)(const trellis_plan& plan, const float* received, std::uint8_t* pair_costs, std::uint64_t* decisions,
                    const in_place_trace* previous) = nullptr;
};

inline constexpr std::size_t round_up_16(std::size_t count) { return (count + 15) / 16 * 16; }
// A count rounded up to the widest vector of bytes.
inline constexpr std::size_t padded_count(std::size_t count) { return (count + 63) / 64 * 64; }
inline constexpr std::size_t batch_decision_bytes(const trellis_plan& plan, std::size_t lanes) {
  return plan.steps * (plan.states < 8 ? 1 : plan.states / 8) * lanes;
}
inline constexpr std::size_t words_per_step(std::size_t states) { return (states + 63) / 64; }

// The kernels of the best instruction set this processor runs (Highway's dynamic dispatch).
kernel_set best_kernels();

}  // namespace convsim::simd_kernels
