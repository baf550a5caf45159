// A rate-1/n feed-forward convolutional code built once from octal generators or from the classic
// tap file; it owns its tables, so any number of codes can live side by side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "code/frame_shape.h"

namespace convsim {

class code_error : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// Rate 1/n, n = 2..4, constraint length K = 2..64. State convention (the classic one): bit 0 of the
// state is the most recent input bit; the state holds the last K-1 inputs. Generator convention:
// octal, the most significant bit of each generator (bit K-1 of a K-bit number) is the tap on the
// current input, so "171,133" gives the tap rows 1111001 / 1011011, and K is the bit length of the
// longest generator.
//
// An output may be inverted (its code bit complemented on every branch, as the CCSDS encoder does to
// its second output to guarantee transitions): "171,~133". The inversion is part of the encoder, so
// branch_output and the tables include it; distances between code sequences do not change, so the
// distance searches count linear_output, the code bits without it.
class convolutional_code {
 public:
  static constexpr int min_outputs = 2;
  static constexpr int max_outputs = 4;
  static constexpr int min_constraint_length = 2;
  static constexpr int max_constraint_length = 64;
  // Codes up to this constraint length carry a full branch-output table.
  static constexpr int max_tabulated_constraint_length = 16;

  // "171,133": n comma-separated octal generators, each with a leading ~ when its output is inverted;
  // throws code_error naming the problem.
  static convolutional_code from_octal(std::string_view generators);
  // The classic two rows of seven taps (K = 7, n = 2). Taps other than 0 and 1 follow the encoder's
  // literal rule (code_bit), so the code always matches the classic encoder.
  static convolutional_code from_taps(const tap_matrix& gen);

  int n() const { return n_; }
  int constraint_length() const { return constraint_length_; }
  int memory() const { return constraint_length_ - 1; }
  std::uint64_t state_mask() const { return state_mask_; }
  std::uint64_t next_state(std::uint64_t state, int input) const {
    return ((state << 1) | static_cast<std::uint64_t>(input)) & state_mask_;
  }
  // Code bits of the branch leaving `state` with `input`: bit j of the result is code bit j.
  unsigned branch_output(std::uint64_t state, int input) const {
    const std::uint64_t reg = (state << 1) | static_cast<std::uint64_t>(input);
    if (!output_table_.empty()) return output_table_[reg & register_mask_];
    return parity_output(reg) ^ inverted_;
  }
  // Bit j set: output j is inverted.
  unsigned inverted_outputs() const { return inverted_; }
  // The branch's code bits without the inversion: where it differs from the all-zero path's.
  unsigned linear_output(std::uint64_t state, int input) const { return branch_output(state, input) ^ inverted_; }

  // The state a frame of these information bits starts in: 0, or for a tail-biting frame the
  // state its last K - 1 bits leave the encoder in (bit i the input i steps before the end), which
  // is also where it ends. Throws code_error for a tail-biting frame of fewer than K - 1 bits.
  std::uint64_t start_state(std::span<const std::uint8_t> info_bits, termination term) const;
  // The frame of `info` (0/1 bits) with the given termination: code bit j of step t at
  // code_bits[n t + j]; a zero-tailed frame's K - 1 tail steps take input 0. Throws
  // std::invalid_argument unless code_bits holds n * steps bits, code_error as start_state does.
  void encode(std::span<const std::uint8_t> info, std::span<std::uint8_t> code_bits,
              termination term = termination::zero_tail) const;

  // The code bits of 64 steps at once: bit t of `inputs` is the input of step t, bit 63 - i of
  // `earlier` the input i + 1 steps before step 0 (so the previous block's inputs, or the start
  // state bit-reversed); word j of the result holds code bit j of step t at bit t. For octal
  // generators a shift and XOR per tap, whatever K.
  std::array<std::uint64_t, max_outputs> block_outputs(std::uint64_t earlier, std::uint64_t inputs) const;

  // The branch outputs indexed by (state << 1) | input, 2^K entries; empty when K exceeds
  // max_tabulated_constraint_length.
  std::span<const std::uint8_t> output_table() const { return output_table_; }

  // The classic tap rows of a rate-1/2, K = 7 code (those it was read from, literal taps included);
  // empty for any other shape and for a code with an inverted output.
  std::optional<tap_matrix> classic_taps() const;

  // False for a code read from taps other than 0 and 1, which no set of generators describes.
  bool has_octal_form() const { return !literal_taps_; }
  // "171,133"; throws code_error when !has_octal_form().
  std::string octal() const;
  // The octal form, or the tap rows ("taps 1 2 0 ...; 1 0 ...") when there is none.
  std::string description() const;

 private:
  convolutional_code(int n, int constraint_length, const std::array<std::uint64_t, max_outputs>& generators,
                     unsigned inverted = 0);
  unsigned parity_output(std::uint64_t reg) const;

  int n_;
  int constraint_length_;
  std::uint64_t state_mask_;
  std::uint64_t register_mask_;
  // Generators in field order: bit K-1 taps the current input.
  std::array<std::uint64_t, max_outputs> generators_{};
  // The same generators reversed to register order: bit 0 taps the current input, bit j the input
  // j steps earlier, so that a branch's register is simply (state << 1) | input.
  std::array<std::uint64_t, max_outputs> register_taps_{};
  std::vector<std::uint8_t> output_table_;
  bool literal_taps_ = false;
  unsigned inverted_ = 0;
  tap_matrix taps_{};
};

}  // namespace convsim
