// What the receiver hands a decoder: the unquantised values of the AWGN channel, their hard
// decisions (a binary symmetric channel), or a uniform Q-level quantisation of them, with the
// transition probabilities P(level | sent code bit) each discrete channel needs for its metric.
//
// Signalling is the campaign's: code bit 0 is sent as +1, code bit 1 as -1, the noise has variance
// sigma^2 = 1 / (2 Es/N0) per code bit.
//
// Levels are indexed 0 .. Q-1 in increasing order of the received value. Hard decisions are the
// levels 0 (y < 0, decided bit 1) and 1 (y >= 0, decided bit 0): a value of exactly 0 counts as +1.
// A Q-level quantiser with step D has the cells [(i - Q/2) D, (i - Q/2 + 1) D) for i = 1 .. Q-2 and
// the two outer cells open to -inf and +inf; level i is delivered as its reconstruction value
// (i - Q/2 + 1/2) D, the middle of its cell (the outer cells use the same spacing). Delivering is
// idempotent: a delivered value lies inside its own cell, so the decoders' metrics may be applied to
// raw or to delivered values alike.
//
// Quantiser step rule: unless a step is given, the step is the one that maximises the cutoff rate
// R0 of the resulting discrete channel at the channel's Es/N0: R0 is the rate below which
// sequential decoding's mean effort per bit stays bounded, and choosing the receiver's quantisation
// to maximise it is Massey's criterion (J. L. Massey, "Coding and modulation in digital
// communications", Proc. 1974 Int. Zurich Seminar on Digital Communications); Wozencraft and
// Jacobs ("Principles of Communication Engineering", Wiley 1965, ch. 6) evaluate R0 of quantised
// Gaussian channels the same way. For 8 levels at Es/N0 from -1 to 4 dB the rule gives a step of
// 0.58 to 0.60 sigma, close to the half-sigma spacing that Heller and Jacobs ("Viterbi decoding for
// satellite and space communication", IEEE Trans. Commun. Technol., COM-19, 1971) recommend; for
// 4 levels about 1.0 to 1.1 sigma, for 16 levels about 0.33 sigma.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace convsim {

enum class channel_kind { soft, hard, quantized };

class receiver_channel {
 public:
  static constexpr int max_levels = 16;

  // Unquantised values of the AWGN channel at `es_n0` (a ratio per code bit, > 0).
  static receiver_channel soft(double es_n0);
  // Hard decisions of the AWGN channel at `es_n0`: a BSC with crossover Q(sqrt(2 Es/N0)).
  static receiver_channel hard(double es_n0);
  // A BSC with the given crossover, 0 < p < 1/2: the hard decisions of the AWGN channel at the
  // Es/N0 whose crossover is p (es_n0_for_crossover), so the campaign's noise gives exactly it.
  static receiver_channel bsc(double crossover);
  // A uniform quantiser of `levels` = 2, 4, 8 or 16 levels at `es_n0`, with the given step (in
  // units of the noiseless amplitude 1) or, by default, the R0-maximising step.
  static receiver_channel quantized(int levels, double es_n0, std::optional<double> step = std::nullopt);

  channel_kind kind() const { return kind_; }
  double es_n0() const { return es_n0_; }
  double sigma() const;
  // 0 for the soft channel, 2 for hard decisions, Q for the quantiser.
  int levels() const { return levels_; }
  // The quantiser's step; 0 for the other channels.
  double step() const { return step_; }
  // 1 / step() in float, by which level() scales a value.
  float inverse_step() const { return inverse_step_; }
  // The probability that a hard decision is wrong; 0 for the other channels.
  double crossover() const { return kind_ == channel_kind::hard ? transition_[0][0] : 0.0; }

  // The level a received value falls in (discrete channels only). Computed in float as
  // y / step + Q/2, so a value within rounding of a threshold may fall on either side of it.
  int level(float y) const { return level_of(y, kind_ == channel_kind::hard, inverse_step_, levels_); }
  // P(level | code bit `bit` sent) (discrete channels only).
  double transition(int level, int bit) const { return transition_[bit][level]; }
  // What the channel delivers for a received value: y itself, +1 / -1, or the level's
  // reconstruction value.
  float deliver(float y) const;
  // The same over a frame; `out` may be `in`.
  void deliver(std::span<const float> in, std::span<float> out) const;

  // The Bhattacharyya parameter Z = sum over levels of sqrt(P(j|0) P(j|1)), for the soft channel
  // the integral exp(-Es/N0); R0 = 1 - log2(1 + Z).
  double bhattacharyya() const;

 private:
  receiver_channel(channel_kind kind, double es_n0, int levels, double step);

  // level() from the channel's fields as values, for loops that store floats (which could alias
  // the fields and make them be read again every value).
  static int level_of(float y, bool hard, float inverse_step, int levels) {
    if (hard) return y < 0.0f ? 0 : 1;
    // Any value maps to a level: below the lowest level (NaN too) to 0, beyond the highest to the
    // last. Without branches, as whether noise lands beyond the outer levels is no branch to
    // predict: a position outside is zeroed before it becomes an integer, then replaced.
    const float position = y * inverse_step + static_cast<float>(levels / 2);
    const bool beyond = position >= static_cast<float>(levels);
    const bool inside = (position >= 0.0f) & !beyond;
    const int level = static_cast<int>(std::bit_cast<float>(std::bit_cast<std::uint32_t>(position) & (0U - inside)));
    return level + ((levels - 1 - level) & -static_cast<int>(beyond));
  }

  channel_kind kind_;
  double es_n0_;
  int levels_;
  double step_;
  float inverse_step_;
  std::array<std::array<double, max_levels>, 2> transition_{};  // [bit][level]
  // What a level delivers: +1 or -1 (hard decisions), (level - Q/2 + 1/2) step (the quantiser).
  std::array<float, max_levels> reconstruction_{};
};

// The R0-maximising step of a `levels`-level uniform quantiser at `es_n0`, to 1e-4 relative.
double optimum_quantizer_step(int levels, double es_n0);

// The Es/N0 (a ratio) whose hard decisions have crossover p = Q(sqrt(2 Es/N0)), 0 < p < 1/2.
double es_n0_for_crossover(double crossover);

// What the receiver hands the decoders : the soft values of the AWGN
// channel, their hard decisions (a binary symmetric channel), or a uniform Q-level quantisation.
struct channel_setting {
  channel_kind kind = channel_kind::soft;
  int levels = 0;                   // quantised: 2, 4, 8 or 16
  std::optional<double> step;       // quantised: the step; by default the one that maximises R0
  std::optional<double> crossover;  // hard: a BSC of this crossover, in place of the one Eb/N0 gives

  bool operator==(const channel_setting&) const = default;
};

// The channel `setting` describes at `es_n0` (or at its crossover).
receiver_channel receiver_for(const channel_setting& setting, double es_n0);

}  // namespace convsim
