// The three path metrics of the classic decoders (larger is better) and their constants, shared
// by the list-based reference decoders and the fast engines.
#pragma once

#include <algorithm>
#include <array>

namespace convsim {

// The metrics' constants for a frame of `info_bits` information bits sent as `code_bits` code bits
// (the tail counted) at a given Eb/N0.
struct metric_constants {
  double info_bits;
  double code_bits;
  double P;  // Eb/N0 as a ratio
  double A;  // Es/N0 counting the tail: P * info_bits / code_bits
  double q;  // log2 e, from the stored approximation of e
  double R;  // code rate counting the tail: info_bits / code_bits
  double K;  // log2 of the Gaussian density's peak, 1 / sqrt(pi / A)
};
metric_constants make_metric_constants(double ebn0_db, int info_bits, int code_bits);
// 100 information bits in 212 code bits at 5 dB.
const metric_constants& classic_metric_constants();

// The classic Fano metrics (w=0.5 and w=1) take a received value as at most this in magnitude: the
// classic channel's own limit (code/channel.h), and above every value the other channels deliver
// (the campaign's noise reaches 1 + 6.66 sigma, 23,830 at -50 dB and rate 1/256; a quantiser's
// levels 7.5 x 1000). Beyond it a bit's metric saturates, so that one huge value cannot swamp the
// float running metric: at 5 dB the w=0.5 metric then charges it at most 2.5e5 bits, where a float
// still tells 1/64 bit apart, not the 3.9e9 bits of a value of 1e9, where it tells only 256 apart.
// The MLD metric follows a value of any size, as maximum likelihood does.
inline constexpr double fano_value_bound = 65536.0;
inline double fano_value(float y) { return std::clamp(static_cast<double>(y), -fano_value_bound, fano_value_bound); }

// Each metric returns the running metric `s` updated with one code bit `c` received as `y`,
// computed in double and rounded to float. Larger is better.
float mld_metric(const metric_constants& k, float s, float y, int c);
float fano05_metric(const metric_constants& k, float s, float y, int c);
// The Fano metric (w=0.5) as grouped for the two children of the root: the same value up to rounding.
float fano05_root_metric(const metric_constants& k, float s, float y, int c);
float fano1_metric(const metric_constants& k, float s, float y, int c);

// The Fano metric's (w=0.5) log-sum term log2(exp(-2y/A) + exp(2y/A)), as the metric computes it
// wherever that is finite (the classic figures depend on its rounding); where the exponential
// overflows (|2y/A| above about 709), the same quantity as |2y/A| log2(e) + log2(1 + exp(-|4y/A|)).
double fano05_log_sum(const metric_constants& k, double y);

enum class metric_kind { mld, fano05, fano1 };

// The child's metric over both code bits of step d: from `parent` (0.0 for the root's children),
// code bit 0 with y0 first, then code bit 1 with y1.
float step_metric(const metric_constants& k, metric_kind kind, bool root_child, float parent, float y0, float y1,
                  std::array<int, 2> code_bits);

}  // namespace convsim
