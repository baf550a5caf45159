#include "sim/statistics.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace convsim {
namespace {

constexpr std::uint64_t sub_buckets = std::uint64_t{1} << effort_histogram::precision_bits;
constexpr std::uint64_t exact_limit = 2 * sub_buckets;

constexpr int tail_points_per_decade = 10;
constexpr double tail_probability_ceiling = 0.1;
constexpr std::uint64_t tail_min_frames = 10;
constexpr std::size_t tail_min_points = 3;

// The Wilson score interval of a proportion p observed over n trials, n not necessarily whole.
proportion_interval wilson_score(double p, double n, double z) {
  const double z2 = z * z;
  const double denominator = 1.0 + z2 / n;
  const double centre = (p + z2 / (2.0 * n)) / denominator;
  const double half_width = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / denominator;
  // At 0 or all events one end is exactly 0 or 1; rounding would leave it a hair off.
  const double lower = p == 0.0 ? 0.0 : std::max(0.0, centre - half_width);
  const double upper = p == 1.0 ? 1.0 : std::min(1.0, centre + half_width);
  return {lower, upper};
}

}  // namespace

proportion_interval wilson_interval(std::uint64_t events, std::uint64_t trials, double z) {
  if (trials == 0) return {0.0, 1.0};
  return wilson_score(static_cast<double>(events) / static_cast<double>(trials), static_cast<double>(trials), z);
}

double student_quantile(std::uint64_t dof, double z) {
  // The level, two-sided, from z: P(|T| < t) = 2 Phi(z) - 1 = erf(z / sqrt 2).
  const double level = std::erf(z / std::sqrt(2.0));
  if (dof == 1) return std::tan(std::numbers::pi / 2.0 * level);
  if (dof == 2) return level * std::sqrt(2.0 / (1.0 - level * level));
  const double z2 = z * z;
  const double g1 = (z2 + 1.0) * z / 4.0;
  const double g2 = ((5.0 * z2 + 16.0) * z2 + 3.0) * z / 96.0;
  const double g3 = (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) * z / 384.0;
  const double g4 = ((((79.0 * z2 + 776.0) * z2 + 1482.0) * z2 - 1920.0) * z2 - 945.0) * z / 92160.0;
  const auto v = static_cast<double>(dof);
  return z + (g1 + (g2 + (g3 + g4 / v) / v) / v) / v;
}

proportion_interval clustered_interval(std::uint64_t events, std::uint64_t squares, std::uint64_t clusters_with_events,
                                       std::uint64_t clusters, std::uint64_t cluster_size, double z) {
  if (clusters == 0 || cluster_size == 0) return {0.0, 1.0};
  const double m = static_cast<double>(clusters);
  const double size = static_cast<double>(cluster_size);
  const double n = m * size;
  const double p = static_cast<double>(events) / n;
  if (clusters_with_events < 2 || p == 0.0 || p == 1.0) return wilson_score(p, m, z);
  const double total = static_cast<double>(events);
  const double variance = (static_cast<double>(squares) - total * total / m) / (size * size * m * (m - 1.0));
  const double design_effect = std::max(1.0, variance / (p * (1.0 - p) / n));
  return wilson_score(p, n / design_effect, student_quantile(clusters_with_events - 1, z));
}

std::size_t effort_histogram::bucket_index(std::uint64_t nodes) {
  if (nodes < exact_limit) return static_cast<std::size_t>(nodes);
  const int shift = std::bit_width(nodes) - 1 - precision_bits;
  const std::uint64_t mantissa = nodes >> shift;  // in [sub_buckets, 2 sub_buckets)
  return static_cast<std::size_t>(exact_limit + (static_cast<std::uint64_t>(shift) - 1) * sub_buckets +
                                  (mantissa - sub_buckets));
}

std::uint64_t effort_histogram::bucket_lower(std::size_t index) {
  if (index < exact_limit) return index;
  const std::uint64_t above = index - exact_limit;
  const std::uint64_t shift = above / sub_buckets + 1;
  return (sub_buckets + above % sub_buckets) << shift;
}

std::uint64_t effort_histogram::bucket_floor(std::uint64_t nodes) { return bucket_lower(bucket_index(nodes)); }

void effort_histogram::cover(std::size_t first, std::size_t last) {
  if (buckets_.empty()) {
    first_ = first;
    buckets_.assign(last - first + 1, 0);
    return;
  }
  if (first < first_) {
    // Grow the front geometrically, so that counts arriving in falling order stay cheap.
    const std::size_t lower = first_ - std::min(first_, std::max(first_ - first, buckets_.size()));
    buckets_.insert(buckets_.begin(), first_ - lower, 0);
    first_ = lower;
  }
  if (last >= first_ + buckets_.size()) buckets_.resize(last - first_ + 1, 0);
}

void effort_histogram::add(std::uint64_t nodes) {
  const std::size_t index = bucket_index(nodes);
  cover(index, index);
  ++buckets_[index - first_];
  ++frames_;
  total_ += nodes;
  max_ = std::max(max_, nodes);
}

void effort_histogram::merge(const effort_histogram& other) {
  if (!other.buckets_.empty()) {
    cover(other.first_, other.first_ + other.buckets_.size() - 1);
    const std::size_t shift = other.first_ - first_;
    for (std::size_t i = 0; i < other.buckets_.size(); ++i) buckets_[shift + i] += other.buckets_[i];
  }
  frames_ += other.frames_;
  total_ += other.total_;
  max_ = std::max(max_, other.max_);
}

std::vector<effort_histogram::bucket_count> effort_histogram::occupied() const {
  std::vector<bucket_count> kept;
  for (std::size_t i = 0; i < buckets_.size(); ++i)
    if (buckets_[i] != 0) kept.push_back({bucket_lower(first_ + i), buckets_[i]});
  return kept;
}

effort_histogram effort_histogram::restore(std::span<const bucket_count> buckets, std::uint64_t total,
                                           std::uint64_t max) {
  effort_histogram h;
  // Each bucket's frames lie in [floor, next floor - 1]: the total is bounded from both sides (the
  // upper bound saturates; a lower bound beyond 64 bits fits no total).
  std::uint64_t least = 0;
  std::uint64_t most = 0;
  bool least_overflows = false;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const bucket_count& b = buckets[i];
    const std::size_t index = bucket_index(b.floor);
    if (bucket_lower(index) != b.floor) throw std::invalid_argument("a bucket floor is not a bucket's lower end");
    if (b.frames == 0) throw std::invalid_argument("an empty bucket");
    if (i > 0 && b.floor <= buckets[i - 1].floor) throw std::invalid_argument("bucket floors do not rise");
    h.cover(index, index);
    h.buckets_[index - h.first_] = b.frames;
    if (h.frames_ + b.frames < h.frames_) throw std::invalid_argument("frame count overflows");
    h.frames_ += b.frames;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    least_overflows = least_overflows || __builtin_mul_overflow(b.floor, b.frames, &low) ||
                      __builtin_add_overflow(least, low, &least);
    if (__builtin_mul_overflow(bucket_lower(index + 1) - 1, b.frames, &high) ||
        __builtin_add_overflow(most, high, &most))
      most = UINT64_MAX;
  }
  if (buckets.empty() ? max != 0 : bucket_index(max) != bucket_index(buckets.back().floor))
    throw std::invalid_argument("the maximum is not in the last bucket");
  if (least_overflows || total < least || total > most)
    throw std::invalid_argument("the total does not fit the buckets");
  h.total_ = total;
  h.max_ = max;
  return h;
}

double effort_histogram::mean() const {
  return frames_ == 0 ? 0.0 : static_cast<double>(total_) / static_cast<double>(frames_);
}

std::uint64_t effort_histogram::quantile(double q) const {
  if (frames_ == 0) return 0;
  const auto wanted =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(frames_))));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen >= wanted) return bucket_lower(first_ + i);
  }
  return bucket_floor(max_);
}

std::uint64_t effort_histogram::at_least(std::uint64_t nodes) const {
  std::uint64_t count = 0;
  for (std::size_t i = std::max(bucket_index(nodes), first_) - first_; i < buckets_.size(); ++i) count += buckets_[i];
  return count;
}

value_interval effort_histogram::mean_interval(double z) const {
  if (frames_ == 0) return {0.0, 0.0};
  const double mean = this->mean();
  double squares = 0.0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    if (buckets_[i] == 0) continue;
    const double low = static_cast<double>(bucket_lower(first_ + i));
    const double middle = (low + static_cast<double>(bucket_lower(first_ + i + 1) - 1)) / 2.0;
    squares += static_cast<double>(buckets_[i]) * (middle - mean) * (middle - mean);
  }
  const double frames = static_cast<double>(frames_);
  const double half = frames_ < 2 ? 0.0 : z * std::sqrt(squares / (frames - 1.0) / frames);
  return {std::max(0.0, mean - half), mean + half};
}

std::vector<tail_point> effort_tail(const effort_histogram& histogram) {
  std::vector<tail_point> tail;
  const std::uint64_t frames = histogram.frames();
  if (frames == 0) return tail;
  const double total = static_cast<double>(frames);
  for (int j = 0;; ++j) {
    const double grid = std::pow(10.0, static_cast<double>(j) / tail_points_per_decade);
    const std::uint64_t nodes = effort_histogram::bucket_floor(static_cast<std::uint64_t>(std::llround(grid)));
    if (nodes > histogram.max()) break;
    if (!tail.empty() && tail.back().nodes == nodes) continue;
    const std::uint64_t reached = histogram.at_least(nodes);
    // Points every frame reaches say nothing about the tail; keep only the last of them.
    if (reached == frames) tail.clear();
    tail.push_back({nodes, reached, static_cast<double>(reached) / total});
  }
  return tail;
}

std::optional<double> tail_slope(const std::vector<tail_point>& tail) {
  double sx = 0.0;
  double sy = 0.0;
  double sxx = 0.0;
  double sxy = 0.0;
  std::size_t count = 0;
  for (const tail_point& point : tail) {
    if (point.probability > tail_probability_ceiling || point.frames < tail_min_frames) continue;
    const double x = std::log10(static_cast<double>(point.nodes));
    const double y = std::log10(point.probability);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    ++count;
  }
  if (count < tail_min_points) return std::nullopt;
  const double n = static_cast<double>(count);
  const double spread = n * sxx - sx * sx;
  if (spread <= 0.0) return std::nullopt;
  return (n * sxy - sx * sy) / spread;
}

void decoder_tally::record(std::uint64_t frame_bit_errors, std::uint64_t node_count, std::uint64_t computation_count,
                           bool reached_limit) {
  ++frames;
  bit_errors += frame_bit_errors;
  bit_error_squares += frame_bit_errors * frame_bit_errors;
  if (frame_bit_errors > 0) ++frame_errors;
  if (reached_limit)
    ++erasures;
  else if (frame_bit_errors > 0)
    ++undetected_errors;
  nodes.add(node_count);
  computations.add(computation_count);
}

void decoder_tally::record_llrs(std::span<const float> llrs, std::span<const std::uint8_t> sent) {
  double predicted = 0.0;
  double uncertainty = 0.0;
  for (std::size_t i = 0; i < llrs.size(); ++i) {
    const double l = llrs[i];
    // One exponential serves both: e = e^-|L|, 1 / (1 + e^|L|) = e / (1 + e), and log2(1 + e^z)
    // without overflow, z + log2(1 + e^-z) for z > 0, with |z| = |L|.
    const double e = std::exp(-std::abs(l));
    predicted += e / (1.0 + e);
    const double z = sent[i] != 0 ? l : -l;
    uncertainty += (std::max(z, 0.0) + std::log1p(e)) * std::numbers::log2e;
  }
  llr_bits += llrs.size();
  predicted_errors += predicted;
  llr_uncertainty += uncertainty;
}

void decoder_tally::merge(const decoder_tally& other) {
  frames += other.frames;
  bit_errors += other.bit_errors;
  bit_error_squares += other.bit_error_squares;
  frame_errors += other.frame_errors;
  erasures += other.erasures;
  undetected_errors += other.undetected_errors;
  llr_bits += other.llr_bits;
  predicted_errors += other.predicted_errors;
  llr_uncertainty += other.llr_uncertainty;
  nodes.merge(other.nodes);
  computations.merge(other.computations);
}

void point_tally::merge(const point_tally& other) {
  assert(other.decoders.size() == decoders.size());
  for (std::size_t i = 0; i < decoders.size(); ++i) decoders[i].merge(other.decoders[i]);
}

}  // namespace convsim
