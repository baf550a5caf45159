// Puncturing of a rate-1/n mother code: over a period of P trellis steps, row j of the pattern says
// which code bits of output j (generator j) are sent; a 0 is a code bit not sent. The period restarts
// at every frame's first step and runs on through the tail. A punctured frame still reaches the
// decoders as the mother code's n values per step: an unsent position carries no information, whatever
// value sits there (the channel puts 0 there, and every decoder's metric gives it nothing).
// The standards' patterns, and their sources, are in code/named_codes.h (standard_puncturing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convsim {

class convolutional_code;

class puncture_pattern {
 public:
  static constexpr int max_rows = 4;
  static constexpr int max_period = 32;
  // Puncturing checks the punctured trellis state by state (puncture_problem), up to this K.
  static constexpr int max_constraint_length = 16;

  // Sends every code bit.
  constexpr puncture_pattern() = default;

  // "10,11": one row of 0 and 1 per generator, all of the period's length (1 .. 32); blanks around a
  // row are allowed. Throws code_error naming the problem. The rows' count against the code and the
  // pattern's usability are puncture_problem's.
  static puncture_pattern parse(std::string_view text);

  constexpr bool punctures() const { return rows_ != 0; }
  constexpr int rows() const { return rows_; }
  constexpr int period() const { return period_; }
  constexpr bool sends(int row, int column) const { return rows_ == 0 || ((bits_[row] >> column) & 1U) != 0; }
  // The sent code bits of step t (bit j = output j) for a code of n outputs.
  constexpr unsigned sent_outputs(std::size_t step, int n) const {
    if (rows_ == 0) return (1U << n) - 1;
    unsigned mask = 0;
    const int column = static_cast<int>(step % static_cast<std::size_t>(period_));
    for (int j = 0; j < n; ++j) mask |= static_cast<unsigned>(sends(j, column)) << j;
    return mask;
  }
  // Code bits sent over the first `steps` steps of a code of n outputs.
  constexpr std::size_t sent_bits(std::size_t steps, int n) const {
    if (rows_ == 0) return steps * static_cast<std::size_t>(n);
    std::size_t per_period = 0;
    std::size_t partial = 0;
    const std::size_t rest = steps % static_cast<std::size_t>(period_);
    for (int c = 0; c < period_; ++c)
      for (int j = 0; j < n; ++j)
        if (sends(j, c)) {
          ++per_period;
          if (static_cast<std::size_t>(c) < rest) ++partial;
        }
    return steps / static_cast<std::size_t>(period_) * per_period + partial;
  }
  // Information bits per code bit sent, without the tail: P / (code bits sent per period); 1/n
  // unpunctured. A sequential decoder's tree rate, and the Fano metric's default bias.
  constexpr double rate(int n) const {
    return static_cast<double>(period_) / static_cast<double>(sent_bits(static_cast<std::size_t>(period_), n));
  }
  // "10,11"; empty when nothing is punctured.
  std::string text() const;

  constexpr bool operator==(const puncture_pattern&) const = default;

 private:
  std::array<std::uint32_t, max_rows> bits_{};  // bit c of row j: column c of output j is sent
  int rows_ = 0;                                // 0: nothing punctured
  int period_ = 1;
};

// Why `pattern` cannot puncture `code`; empty when it can. A usable pattern has one row per output,
// sends more code bits per period than information bits (a rate below 1), and leaves a code that tells every two messages apart and is not catastrophic: in the punctured
// trellis (state, phase of the period) no error event has weight 0, and no loop of weight 0 avoids the
// zero state (a finite number of channel errors could then cause infinitely many bit errors).
std::optional<std::string> puncture_problem(const convolutional_code& code, const puncture_pattern& pattern);

// For each of the `steps` trellis steps of a code of n outputs, one byte per position n t + j: 1 when
// that code bit is sent. Empty when nothing is punctured, so an unpunctured frame costs nothing.
std::vector<std::uint8_t> sent_mask(const puncture_pattern& pattern, int n, std::size_t steps);

}  // namespace convsim
