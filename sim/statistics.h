// Statistics of a campaign: confidence intervals for error rates, and the per-decoder tallies of
// errors and decoding effort that workers fill and merge. Every tally holds integers only, so a
// merge is exact and the merged result does not depend on how frames were split among workers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace convsim {

// The two-sided 95% quantile of the standard normal distribution.
inline constexpr double normal_quantile_95 = 1.959963984540054;

struct value_interval {
  double lower;
  double upper;
};
using proportion_interval = value_interval;

// The Wilson score interval (E. B. Wilson, 1927) for `events` out of `trials`: unlike the normal
// approximation it stays inside [0, 1] and is informative at 0 events. [0, 1] when trials is 0.
proportion_interval wilson_interval(std::uint64_t events, std::uint64_t trials, double z = normal_quantile_95);

// The quantile of Student's t distribution with `dof` degrees of freedom (at least 1) at the level
// whose normal quantile is z: exact for 1 and 2 degrees of freedom, and above them the
// Cornish-Fisher expansion in 1/dof to its fourth term (Abramowitz and Stegun 26.7.5), within
// 0.12% of the table at 3 and 0.03% from 4 on.
double student_quantile(std::uint64_t dof, double z = normal_quantile_95);

// The names the views give wilson_interval and clustered_interval.
inline constexpr const char* wilson_interval_name = "Wilson";
inline constexpr const char* clustered_interval_name = "frame-clustered Wilson";

// An interval for the rate of events when the trials come in clusters whose events are not
// independent (bits in frames: a decoder's bit errors come in bursts) while the clusters are:
// `events` over `clusters` clusters of `cluster_size` trials each, `squares` the sum over the
// clusters of their event counts squared, and `clusters_with_events` the clusters holding any.
//
// The Wilson score interval at the effective sample size, with Student's t in place of z, after
// E. L. Korn and B. I. Graubard, "Confidence intervals for proportions with small expected number
// of positive counts estimated from survey data", Survey Methodology 24 (1998) 193-201:
//   p = events / n, n = clusters * cluster_size,
//   v = (squares - events^2 / clusters) / (cluster_size^2 clusters (clusters - 1)), the variance of
//       p as the mean of the clusters' rates (the ratio estimator over independent clusters),
//   design effect d = max(1, v / (p (1 - p) / n)), effective sample size n / d,
//   t on (clusters_with_events - 1) degrees of freedom: only the clusters with events carry the
//       variance estimate, so with few of them it is itself uncertain.
// With equal bursts of b events it is the Wilson interval of the bursts counted as events among
// n / b trials. With fewer than two clusters holding events (no burst size to learn from), or p 0
// or 1, the clusters are the trials: the interval is Wilson's on p and `clusters` trials, whose
// upper end at 0 events, z^2 / (clusters + z^2), bounds the frame error rate and so the bit error
// rate. Over bursty frame errors it covers the rate at about its nominal level from some ten
// frame errors on, and above it below them; the Wilson interval of the events as independent
// trials is too narrow by the square root of the design effect.
proportion_interval clustered_interval(std::uint64_t events, std::uint64_t squares, std::uint64_t clusters_with_events,
                                       std::uint64_t clusters, std::uint64_t cluster_size,
                                       double z = normal_quantile_95);

// A histogram of node counts per frame in log-linear buckets: exact below 2^(precision_bits + 1),
// and above it each octave is cut into 2^precision_bits buckets, so a value read back (a quantile,
// a point of the tail) is the lower end of its bucket, within a factor 2^-precision_bits below
// the true value. The mean and the maximum are kept exactly.
class effort_histogram {
 public:
  static constexpr int precision_bits = 13;

  void add(std::uint64_t nodes);
  void merge(const effort_histogram& other);

  std::uint64_t frames() const { return frames_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t max() const { return max_; }
  double mean() const;
  // The smallest bucket value v such that at least a fraction q of the frames have counts below
  // the next bucket (q in (0, 1]); 0 when there are no frames.
  std::uint64_t quantile(double q) const;
  // Frames whose count is at least `nodes`; exact when `nodes` is a bucket's lower end.
  std::uint64_t at_least(std::uint64_t nodes) const;
  // The normal-approximation interval of the mean, mean +- z s / sqrt(frames), with the sample
  // standard deviation s taken from the buckets (each at its middle); the mean itself is exact.
  // Where the counts follow a Pareto law with exponent rho <= 2 their variance is infinite and the
  // interval is too narrow. [0, 0] without frames.
  value_interval mean_interval(double z = normal_quantile_95) const;

  // The lower end of the bucket holding `nodes`.
  static std::uint64_t bucket_floor(std::uint64_t nodes);

  // The occupied buckets, by rising lower end, for saving a histogram outside the program.
  struct bucket_count {
    std::uint64_t floor;  // the bucket's lower end
    std::uint64_t frames;
  };
  std::vector<bucket_count> occupied() const;
  // The histogram saved by occupied(), total() and max(). Throws std::invalid_argument when the
  // parts cannot come from one histogram: a floor that is not a bucket's lower end, floors not
  // rising, an empty bucket, or a total or maximum that the buckets rule out.
  static effort_histogram restore(std::span<const bucket_count> buckets, std::uint64_t total, std::uint64_t max);

 private:
  static std::size_t bucket_index(std::uint64_t nodes);
  static std::uint64_t bucket_lower(std::size_t index);
  // Makes the stored range of buckets cover [first, last].
  void cover(std::size_t first, std::size_t last);

  // Buckets first_ to first_ + buckets_.size() - 1: only the range in use is stored, so that a
  // batch whose counts are all alike (every Viterbi frame) costs one bucket to keep and to merge.
  std::size_t first_ = 0;
  std::vector<std::uint64_t> buckets_;
  std::uint64_t frames_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t max_ = 0;
};

// One point of the empirical tail: the fraction of frames whose node count is at least `nodes`.
struct tail_point {
  std::uint64_t nodes;
  std::uint64_t frames;  // frames with count >= nodes
  double probability;
};

// P(C >= n) on ten log-spaced n per decade (snapped to bucket ends, so every value is exact), from
// the last n every frame reaches up to the largest count seen.
std::vector<tail_point> effort_tail(const effort_histogram& histogram);

// The slope of log10 P(C >= n) against log10 n, fitted by least squares to the tail: the points
// with P <= 0.1 that still rest on at least 10 frames. For a Pareto tail P(C >= n) ~ n^-rho it
// estimates -rho. Empty with fewer than three such points.
std::optional<double> tail_slope(const std::vector<tail_point>& tail);

// Errors and effort of one decoder over a set of frames.
struct decoder_tally {
  std::uint64_t frames = 0;
  std::uint64_t bit_errors = 0;
  std::uint64_t bit_error_squares = 0;  // the sum over frames of their bit errors squared
  std::uint64_t frame_errors = 0;       // frames with at least one wrong bit, whatever the cause
  std::uint64_t erasures = 0;           // frames whose search reached the node limit
  std::uint64_t undetected_errors = 0;  // frames decoded wrongly without reaching the limit
  effort_histogram nodes;               // nodes generated per frame
  effort_histogram computations;        // node expansions per frame
  // Decoders that give LLRs, over the data bits of their frames: the bits, the sum of
  // 1 / (1 + e^|L|) (the errors the LLRs predict) and of log2(1 + e^(-x L)) with x = +1 for a sent 0
  // and -1 for a sent 1 (what the LLRs leave unknown of the bits).
  std::uint64_t llr_bits = 0;
  double predicted_errors = 0.0;
  double llr_uncertainty = 0.0;

  void record(std::uint64_t frame_bit_errors, std::uint64_t node_count, std::uint64_t computation_count,
              bool reached_limit);
  // One frame's LLRs of the bits `sent`.
  void record_llrs(std::span<const float> llrs, std::span<const std::uint8_t> sent);
  void merge(const decoder_tally& other);
};

// The tallies of every decoder of a campaign over the same frames, in the campaign's decoder order.
struct point_tally {
  std::vector<decoder_tally> decoders;

  explicit point_tally(std::size_t decoder_count = 0) : decoders(decoder_count) {}
  std::uint64_t frames() const { return decoders.empty() ? 0 : decoders.front().frames; }
  // Adds `other` decoder by decoder; both must cover the same decoders.
  void merge(const point_tally& other);
};

}  // namespace convsim
