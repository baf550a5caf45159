#include "sim/theory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace convsim {
namespace {

// The punctured trellis: node = state * period + phase, the weight of a branch counting the code bits
// its phase sends (all of them unpunctured, period 1).
struct punctured_trellis {
  const convolutional_code& code;
  const puncture_pattern& puncture;
  std::size_t period;

  std::size_t nodes() const { return (std::size_t{1} << code.memory()) * period; }
  std::size_t node(std::uint64_t state, std::size_t phase) const { return state * period + phase % period; }
  int weight(std::uint64_t state, std::size_t phase, int input) const {
    return std::popcount(code.linear_output(state, input) & puncture.sent_outputs(phase, code.n()));
  }
};

// The least codeword weight of a path from each node back to the zero state (Dial's shortest
// paths over the reversed trellis: weights are small integers, so a bucket per weight serves).
std::vector<int> weight_to_zero(const punctured_trellis& trellis) {
  const int memory = trellis.code.memory();
  const std::size_t period = trellis.period;
  constexpr int unreached = std::numeric_limits<int>::max();
  std::vector<int> distance(trellis.nodes(), unreached);
  std::vector<std::vector<std::size_t>> buckets(1);
  for (std::size_t p = 0; p < period; ++p) {
    distance[p] = 0;
    buckets[0].push_back(p);
  }
  for (std::size_t d = 0; d < buckets.size(); ++d) {
    for (std::size_t i = 0; i < buckets[d].size(); ++i) {
      const std::size_t at = buckets[d][i];
      if (distance[at] != static_cast<int>(d)) continue;
      const std::uint64_t child = at / period;
      const std::size_t phase = (at % period + period - 1) % period;  // the parent's phase
      const int input = static_cast<int>(child & 1U);
      for (std::uint64_t top = 0; top <= 1; ++top) {
        const std::uint64_t parent = (child >> 1) | (top << (memory - 1));
        if (parent == 0) continue;  // a path from the zero state would be a new event
        const std::size_t from = trellis.node(parent, phase);
        const int through = static_cast<int>(d) + trellis.weight(parent, phase, input);
        if (through >= distance[from]) continue;
        distance[from] = through;
        if (buckets.size() <= static_cast<std::size_t>(through)) buckets.resize(through + 1);
        buckets[through].push_back(from);
      }
    }
  }
  return distance;
}

// A cycle of zero-weight branches among the nonzero states: Kahn's peeling leaves it behind.
bool has_zero_weight_cycle(const punctured_trellis& trellis) {
  const std::size_t period = trellis.period;
  const std::size_t nodes = trellis.nodes();
  std::vector<int> indegree(nodes, 0);
  const auto for_each_free_child = [&](std::size_t at, auto&& f) {
    for (int u = 0; u <= 1; ++u) {
      const std::uint64_t t = trellis.code.next_state(at / period, u);
      if (t != 0 && trellis.weight(at / period, at % period, u) == 0) f(trellis.node(t, at % period + 1));
    }
  };
  for (std::size_t at = period; at < nodes; ++at) for_each_free_child(at, [&](std::size_t t) { ++indegree[t]; });
  std::vector<std::size_t> ready;
  for (std::size_t at = period; at < nodes; ++at)
    if (indegree[at] == 0) ready.push_back(at);
  std::size_t peeled = 0;
  while (!ready.empty()) {
    const std::size_t at = ready.back();
    ready.pop_back();
    ++peeled;
    for_each_free_child(at, [&](std::size_t t) {
      if (--indegree[t] == 0) ready.push_back(t);
    });
  }
  return peeled != nodes - period;
}

// Counts of paths per (state, weight so far): A, and their total information weight B.
struct path_mass {
  std::uint64_t events = 0;
  std::uint64_t info_weight = 0;
};

}  // namespace

distance_spectrum compute_distance_spectrum(const convolutional_code& code, int term_count,
                                            const puncture_pattern& puncture) {
  const int memory = code.memory();
  if (memory > max_spectrum_memory)
    throw code_error("the distance spectrum is searched for K up to " + std::to_string(max_spectrum_memory + 1) +
                     ", not " + std::to_string(code.constraint_length()));
  const punctured_trellis trellis{code, puncture, static_cast<std::size_t>(puncture.period())};
  if (trellis.nodes() > max_spectrum_nodes)
    throw code_error("the punctured trellis has " + std::to_string(trellis.nodes()) +
                     " nodes (states times the period), more than the spectrum search takes");
  if (has_zero_weight_cycle(trellis))
    throw code_error(
        "the code is catastrophic: a nonzero input sequence of unbounded length has a finite-weight codeword");
  const std::vector<int> to_zero = weight_to_zero(trellis);
  const std::size_t period = trellis.period;
  const std::uint64_t first_state = code.next_state(0, 1);
  distance_spectrum spectrum;
  spectrum.phases = static_cast<int>(period);
  spectrum.free_distance = std::numeric_limits<int>::max();
  for (std::size_t p = 0; p < period; ++p)
    spectrum.free_distance =
        std::min(spectrum.free_distance, trellis.weight(0, p, 1) + to_zero[trellis.node(first_state, p + 1)]);
  if (spectrum.free_distance == 0)
    throw code_error("the code is catastrophic: a nonzero input sequence gives the all-zero codeword");

  const int largest = spectrum.free_distance + term_count - 1;
  const std::size_t weights = static_cast<std::size_t>(largest) + 1;
  const std::size_t nodes = trellis.nodes();
  for (int d = spectrum.free_distance; d <= largest; ++d) spectrum.terms.push_back({d, 0, 0});

  // Walk every error event step by step, from each phase of the period in turn, keeping only the
  // paths that can still return to the zero state within the largest weight wanted; an event ends
  // on its first return.
  std::vector<path_mass> current(nodes * weights);
  std::vector<path_mass> next(nodes * weights);
  for (std::size_t p = 0; p < period; ++p) {
    const auto first_weight = static_cast<std::size_t>(trellis.weight(0, p, 1));
    const std::size_t first = trellis.node(first_state, p + 1);
    if (first_weight + static_cast<std::size_t>(to_zero[first]) > static_cast<std::size_t>(largest)) continue;
    current[first * weights + first_weight] = {1, 1};
  }
  for (bool alive = true; alive;) {
    alive = false;
    std::fill(next.begin(), next.end(), path_mass{});
    for (std::size_t at = period; at < nodes; ++at)
      for (std::size_t w = 0; w < weights; ++w) {
        const path_mass& mass = current[at * weights + w];
        if (mass.events == 0) continue;
        const std::uint64_t s = at / period;
        const std::size_t phase = at % period;
        for (int u = 0; u <= 1; ++u) {
          const std::uint64_t t = code.next_state(s, u);
          const std::size_t to = trellis.node(t, phase + 1);
          const std::size_t reached = w + static_cast<std::size_t>(trellis.weight(s, phase, u));
          if (reached + static_cast<std::size_t>(to_zero[to]) > static_cast<std::size_t>(largest)) continue;
          const std::uint64_t info_weight = mass.info_weight + static_cast<std::uint64_t>(u) * mass.events;
          if (t == 0) {
            spectrum_term& term = spectrum.terms[reached - static_cast<std::size_t>(spectrum.free_distance)];
            term.events += mass.events;
            term.info_weight += info_weight;
          } else {
            path_mass& target = next[to * weights + reached];
            target.events += mass.events;
            target.info_weight += info_weight;
            alive = true;
          }
        }
      }
    current.swap(next);
  }
  return spectrum;
}

double gaussian_tail(double x) { return 0.5 * std::erfc(x / std::numbers::sqrt2); }

double union_bound_ber(const distance_spectrum& spectrum, double es_n0) {
  double sum = 0.0;
  for (const spectrum_term& term : spectrum.terms)
    sum += static_cast<double>(term.info_weight) * gaussian_tail(std::sqrt(2.0 * term.distance * es_n0));
  return sum / spectrum.phases;
}

double union_bound_fer(const distance_spectrum& spectrum, double es_n0, int info_bits) {
  double sum = 0.0;
  for (const spectrum_term& term : spectrum.terms)
    sum += static_cast<double>(term.events) * gaussian_tail(std::sqrt(2.0 * term.distance * es_n0));
  return info_bits * sum / spectrum.phases;
}

double cutoff_rate(double es_n0) { return 1.0 - std::log2(1.0 + std::exp(-es_n0)); }

namespace {

// The integral over the received value y of [(p(y|+1)^s + p(y|-1)^s) / 2]^(1 + rho), s = 1/(1 + rho),
// for unit-energy antipodal inputs with noise variance 1 / (2 Es/N0); by composite Simpson's rule
// over [0, 1 + 10 sigma] (the integrand is even, and beyond that it is below 1e-22).
double gallager_integral(double rho, double es_n0) {
  constexpr int intervals = 4096;
  const double variance = 1.0 / (2.0 * es_n0);
  const double sigma = std::sqrt(variance);
  const double s = 1.0 / (1.0 + rho);
  const double log_scale = -0.5 * std::log(2.0 * std::numbers::pi * variance);
  const auto integrand = [&](double y) {
    // ln of the bracket: the larger exponent plus the log of the mean of 1 and the smaller ratio.
    const double nearer = -(std::abs(y) - 1.0) * (std::abs(y) - 1.0) / (2.0 * variance);
    const double gap = s * 2.0 * std::abs(y) / variance;
    const double log_bracket = s * nearer + std::log1p(std::exp(-gap)) - std::numbers::ln2;
    return std::exp((1.0 + rho) * log_bracket + log_scale);
  };
  const double upper = 1.0 + 10.0 * sigma;
  const double h = upper / intervals;
  double sum = integrand(0.0) + integrand(upper);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * integrand(i * h);
  return 2.0 * sum * h / 3.0;
}

// Dividing by the rho = 0 integral, exactly 1 in theory, cancels most of the quadrature error.
double normalised_e0(double rho, double es_n0, double rho_zero_integral) {
  return -std::log2(gallager_integral(rho, es_n0) / rho_zero_integral);
}

}  // namespace

double gallager_e0(double rho, double es_n0) { return normalised_e0(rho, es_n0, gallager_integral(0.0, es_n0)); }

namespace {

// The rho > 0 with rate = E0(rho) / rho by bisection (see pareto_exponent).
template <typename E0>
double solve_pareto(double rate, const E0& e0) {
  constexpr double smallest = 1e-3;
  constexpr double largest = 64.0;
  const auto excess = [&](double rho) { return e0(rho) / rho - rate; };
  if (excess(smallest) <= 0.0) return 0.0;
  double low = smallest;
  double high = 1.0;
  while (excess(high) > 0.0) {
    low = high;
    high *= 2.0;
    if (high > largest) return largest;
  }
  for (int i = 0; i < 60; ++i) {
    const double middle = 0.5 * (low + high);
    (excess(middle) > 0.0 ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

// log2(1 + exp(-a)) for any finite a, exp never overflowing.
double log2_one_plus_exp_minus(double a) {
  return (a >= 0.0 ? std::log1p(std::exp(-a)) : -a + std::log1p(std::exp(a))) / std::numbers::ln2;
}

}  // namespace

double pareto_exponent(double rate, double es_n0) {
  // The rho = 0 integral once, not at every step of the search.
  const double rho_zero_integral = gallager_integral(0.0, es_n0);
  return solve_pareto(rate, [&](double rho) { return normalised_e0(rho, es_n0, rho_zero_integral); });
}

double channel_cutoff_rate(const receiver_channel& channel) { return 1.0 - std::log2(1.0 + channel.bhattacharyya()); }

double channel_e0(const receiver_channel& channel, double rho) {
  if (channel.kind() == channel_kind::soft) return gallager_e0(rho, channel.es_n0());
  const double s = 1.0 / (1.0 + rho);
  double sum = 0.0;
  for (int j = 0; j < channel.levels(); ++j)
    sum += std::pow(0.5 * (std::pow(channel.transition(j, 0), s) + std::pow(channel.transition(j, 1), s)), 1.0 + rho);
  return -std::log2(sum);
}

double channel_capacity(const receiver_channel& channel) {
  if (channel.kind() != channel_kind::soft) {
    double c = 0.0;
    for (int j = 0; j < channel.levels(); ++j) {
      const double p0 = channel.transition(j, 0);
      const double p1 = channel.transition(j, 1);
      const double mean = 0.5 * (p0 + p1);
      if (p0 > 0.0) c += 0.5 * p0 * std::log2(p0 / mean);
      if (p1 > 0.0) c += 0.5 * p1 * std::log2(p1 / mean);
    }
    return c;
  }
  // C = 1 - E[log2(1 + exp(-4 y Es/N0))] for y ~ N(1, sigma^2), by composite Simpson's rule over
  // 1 +- 12 sigma (the density beyond is below 1e-31).
  constexpr int intervals = 4096;
  const double sigma = channel.sigma();
  const double lo = 1.0 - 12.0 * sigma;
  const double h = 24.0 * sigma / intervals;
  const auto integrand = [&](double y) {
    const double z = (y - 1.0) / sigma;
    return std::exp(-0.5 * z * z) * log2_one_plus_exp_minus(4.0 * y * channel.es_n0());
  };
  double sum = integrand(lo) + integrand(lo + intervals * h);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * integrand(lo + i * h);
  return 1.0 - sum * h / 3.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
}

capacity_dispersion biawgn_capacity_dispersion(double es_n0) {
  constexpr int intervals = 4096;
  const double sigma = 1.0 / std::sqrt(2.0 * es_n0);
  const double lo = 1.0 - 12.0 * sigma;
  const double h = 24.0 * sigma / intervals;
  double first = 0.0;
  double second = 0.0;
  for (int i = 0; i <= intervals; ++i) {
    const double y = lo + i * h;
    const double z = (y - 1.0) / sigma;
    const double weight = (i == 0 || i == intervals ? 1.0 : i % 2 == 1 ? 4.0 : 2.0) * std::exp(-0.5 * z * z);
    const double density = 1.0 - log2_one_plus_exp_minus(4.0 * y * es_n0);
    first += weight * density;
    second += weight * density * density;
  }
  const double scale = h / 3.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
  const double capacity = first * scale;
  return {capacity, std::max(0.0, second * scale - capacity * capacity)};
}

double normal_approximation_fer(double es_n0, std::size_t code_bits, std::size_t data_bits) {
  const auto n = static_cast<double>(code_bits);
  const capacity_dispersion cv = biawgn_capacity_dispersion(es_n0);
  return gaussian_tail((n * cv.capacity - static_cast<double>(data_bits) + 0.5 * std::log2(n)) /
                       std::sqrt(n * cv.dispersion));
}

double channel_pareto_exponent(const receiver_channel& channel, double rate) {
  return solve_pareto(rate, [&](double rho) { return channel_e0(channel, rho); });
}

}  // namespace convsim
