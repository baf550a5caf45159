// What theory predicts beside a simulation: the code's distance spectrum and the union bounds it
// gives, and the binary-input AWGN channel's cutoff rate and Pareto exponent, which say whether a
// sequential decoder's effort has a finite mean (R < R0) and how heavy its tail is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code/convolutional_code.h"
#include "code/puncturing/puncture_pattern.h"
#include "code/receiver_channel.h"

namespace convsim {

// Error events of one Hamming weight d: paths that leave the zero state at a given step and first
// return to it with codeword weight d.
struct spectrum_term {
  int distance;
  std::uint64_t events;       // A_d, the number of such paths
  std::uint64_t info_weight;  // B_d, their total number of information bits equal to 1
};

// A punctured code's trellis varies over the P steps of its period: its terms sum the events that
// leave the zero state at each of the P phases (the published tables of punctured codes count them
// so), and the bounds divide by P, the average over a step's phase.
struct distance_spectrum {
  int free_distance = 0;
  std::vector<spectrum_term> terms;  // consecutive distances from the free distance, zero terms kept
  int phases = 1;                    // P, the puncturing period; 1 unpunctured
};

// The largest memory the spectrum search takes on: it walks all 2^(K-1) states, times the
// puncturing period, up to max_spectrum_nodes.
inline constexpr int max_spectrum_memory = 15;
inline constexpr std::size_t max_spectrum_nodes = std::size_t{1} << 16;

// Searches the trellis for the first `term_count` terms of the spectrum (distances d_free to
// d_free + term_count - 1). Throws code_error when the code is catastrophic (a cycle of zero-weight
// branches away from the zero state, so finite-weight error events of unbounded length and
// infinite counts) or its memory exceeds max_spectrum_memory.
// With a puncturing pattern, the spectrum of the punctured trellis (branch weights count the code bits
// sent), over the phases of its period; the code must be catastrophic in no phase.
distance_spectrum compute_distance_spectrum(const convolutional_code& code, int term_count,
                                            const puncture_pattern& puncture = {});

// Q(x), the upper tail of the standard normal distribution.
double gaussian_tail(double x);

// Union bounds for soft-decision maximum-likelihood decoding with antipodal signalling at
// `es_n0` (the ratio, not dB, per code bit sent): on the bit error rate sum_d B_d Q(sqrt(2 d Es/N0)) / P,
// and on the error rate of a frame of `info_bits` information bits, each of which may start an
// error event: info_bits * sum_d A_d Q(sqrt(2 d Es/N0)) / P. Neither is clipped at 1.
double union_bound_ber(const distance_spectrum& spectrum, double es_n0);
double union_bound_fer(const distance_spectrum& spectrum, double es_n0, int info_bits);

// The cutoff rate of the binary-input AWGN channel in bits per channel use at `es_n0` (a ratio):
// R0 = 1 - log2(1 + exp(-Es/N0)).
double cutoff_rate(double es_n0);

// Gallager's E0(rho) for equiprobable antipodal inputs on the AWGN channel at `es_n0` (a ratio),
// in bits, by numerical integration over the received value: E0(1) = R0, and E0(rho)/rho falls
// from the channel's capacity (rho -> 0) towards 0.
double gallager_e0(double rho, double es_n0);

// The Pareto exponent of sequential decoding at `rate` bits per channel use: the rho > 0 with
// rate = E0(rho)/rho, so that P(C >= n) ~ n^-rho; rho = 1 exactly at the cutoff rate, and rho < 1
// means the mean effort grows without bound. 0 when the rate is at or above capacity (no
// solution); values above 64 are returned as 64.
double pareto_exponent(double rate, double es_n0);

// The same quantities for the channel a decoder actually sees, with equiprobable inputs: the
// binary-input AWGN channel for soft values (the functions above), and for hard decisions and
// quantised values the discrete channel of their transition probabilities P(j|x):
//   R0 = 1 - log2(1 + Z), Z = sum_j sqrt(P(j|0) P(j|1));
//   E0(rho) = -log2 sum_j [(P(j|0)^s + P(j|1)^s) / 2]^(1 + rho), s = 1 / (1 + rho);
//   C = sum_x 1/2 sum_j P(j|x) log2(P(j|x) / P(j)), the capacity, as the channels are symmetric;
// the soft channel's capacity by numerical integration (to about 1e-6).
double channel_cutoff_rate(const receiver_channel& channel);
double channel_e0(const receiver_channel& channel, double rho);
double channel_capacity(const receiver_channel& channel);
// The Pareto exponent on `channel` at `rate` bits per channel use, as pareto_exponent.
double channel_pareto_exponent(const receiver_channel& channel, double rate);

// The binary-input AWGN channel's capacity C and dispersion V (bits, bits^2 per channel use) at
// `es_n0`: the mean and variance of the information density i = 1 - log2(1 + e^(-4 y Es/N0)), y the
// received value of a sent +1, by Simpson's rule as channel_capacity.
struct capacity_dispersion {
  double capacity;
  double dispersion;
};
capacity_dispersion biawgn_capacity_dispersion(double es_n0);

// The normal approximation of the lowest frame error rate any code of `data_bits` information bits
// in `code_bits` channel uses can reach on the binary-input AWGN channel at `es_n0` (Y. Polyanskiy,
// H. V. Poor and S. Verdu, "Channel coding rate in the finite blocklength regime", IEEE Trans. Inf.
// Theory 56, 2010, eq. (296) with the (1/2) log2 n term): Q((n C - k + log2(n) / 2) / sqrt(n V)).
double normal_approximation_fer(double es_n0, std::size_t code_bits, std::size_t data_bits);

}  // namespace convsim
