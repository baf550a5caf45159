// A campaign's results summarised once per point and decoder: rates and their intervals, effort
// statistics, erasures, and the theory beside them. The live table, the JSON document, the CSV
// table and the plots are views of this summary and compute nothing of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/campaign.h"
#include "sim/statistics.h"
#include "sim/theory.h"

namespace convsim {

// The figures of one effort count (nodes generated or computations) of one decoder at one point.
struct effort_figures {
  double mean = 0.0;
  std::uint64_t median = 0;
  std::uint64_t p90 = 0;
  std::uint64_t p99 = 0;
  std::uint64_t max = 0;
  double per_info_bit = 0.0;
  value_interval per_info_bit_interval{};  // 95%, normal approximation (effort_histogram::mean_interval)
  std::vector<tail_point> tail;
  std::optional<double> tail_slope;
};

effort_figures summarise_effort(const effort_histogram& histogram, std::size_t info_bits);

// The figures of one decoder at one point, derived from its tally.
struct decoder_summary {
  std::string name;
  bool searches = false;  // effort varies from frame to frame (a search), so its tail means something
  decoder_tally tally;
  double ber = 0.0;
  double fer = 0.0;
  proportion_interval ber_interval{};  // 95%, clustered_interval over frames
  proportion_interval fer_interval{};  // 95%, Wilson
  effort_figures nodes;
  effort_figures computations;
  double seconds = 0.0;
  double throughput_mbps = 0.0;  // information bits decoded per second of this decoder, per core
  // Decoders that give LLRs: the mean of 1 / (1 + e^|L|), the BER the LLRs predict (equal to the
  // measured one when they are calibrated), and 1 - mean log2(1 + e^(-x L)), the mutual information
  // between a bit and its LLR in bits (for LLRs that are not calibrated, a lower bound on it: what a
  // receiver that takes them at their word can get).
  std::optional<double> predicted_ber;
  std::optional<double> llr_information;
};

decoder_summary summarise(const decoder_entry& entry, const decoder_tally& tally, std::size_t info_bits,
                          double seconds);

// The theory at one Eb/N0. Es/N0 counts the tail as the channel does; the rate set against R0 and
// E0 is the tree's branching rate 1/n, the rate at which a sequential decoder explores.
struct point_theory {
  double es_n0_db = 0.0;
  double tree_rate = 0.0;
  double cutoff_rate = 0.0;  // of the channel the decoders see: soft values, hard decisions or Q levels
  double pareto_exponent = 0.0;
  double capacity = 0.0;
  std::optional<double> union_bound_ber;  // absent when the spectrum is not known
  std::optional<double> union_bound_fer;
};

// Everything said about a campaign besides its results.
struct campaign_description {
  std::string version;
  std::vector<std::string> command_line;
  std::optional<distance_spectrum> spectrum;
  std::string spectrum_note;  // why the spectrum is absent, when it is
  // The computational cutoff: the Eb/N0 at which R0 of the channel the decoders see equals the
  // tree's rate, the tail counted as in the theory line. Absent with a given crossover (the channel
  // does not change with Eb/N0) or when the cutoff lies outside the accepted Eb/N0 range.
  std::optional<double> cutoff_ebn0_db;
};

// The computational cutoff of the settings' code, frame and receiver, as in campaign_description.
std::optional<double> cutoff_ebn0(const campaign_settings& settings);

// What the decoders see of the channel, for labels: "soft", "8-level", "hard", "BSC p = 0.05".
std::string receiver_label(const channel_setting& receiver);

// Why the union bounds of the code's spectrum do not hold for the settings' frames; empty when they
// do (zero-tailed frames). The spectrum counts error events that leave and rejoin the zero state of
// a terminated trellis. A truncated frame's errors may end unmerged in its last K - 1 steps, with
// less weight than any event, and a tail-biting frame's codewords are those of a circular trellis,
// whose error paths start and end in any state: neither is bounded by the terminated code's spectrum
// and neither bound is computed, so none is printed. The cutoff rate, rho and capacity are the
// channel's at the frame's rate and hold for every termination.
std::optional<std::string> no_union_bound(const campaign_settings& settings);

// Terms of the spectrum computed for the union bound.
inline constexpr int spectrum_terms = 12;

// The spectrum for the union bounds, or the reason there is none.
campaign_description describe_campaign(const campaign_settings& settings, std::string version,
                                       std::vector<std::string> command_line);

point_theory theory_at(const campaign_settings& settings, const campaign_description& description, double ebn0_db);

// Union bounds on BER and FER of maximum-likelihood decoding at one Eb/N0, for the channel the
// decoders see (soft values: Q(sqrt(2 d Es/N0)) per pairwise error; hard decisions and Q levels:
// the Bhattacharyya bound Z^d); empty when the spectrum is not known.
struct union_bounds {
  double ber;
  double fer;
};
std::optional<union_bounds> union_bounds_at(const campaign_settings& settings, const campaign_description& description,
                                            double ebn0_db);

struct point_summary {
  double ebn0_db = 0.0;
  bool complete = true;
  bool timed_out = false;  // --max-time ended the point; with no frames, before any batch finished
  double elapsed_seconds = 0.0;
  std::uint64_t frames = 0;
  point_theory theory;
  std::vector<decoder_summary> decoders;  // in the campaign's decoder order
};

point_summary summarise_point(const campaign_settings& settings, const campaign_description& description,
                              const point_result& point);

struct campaign_summary {
  std::vector<point_summary> points;
  bool interrupted = false;
};

// The error rates of one decoder of another campaign, drawn beside this one's (a long code's
// sequential decoder beside a short code's Viterbi decoder, say).
struct compared_curve {
  std::string label;
  struct point {
    double ebn0_db;
    double ber;
    proportion_interval ber_interval;
    double fer;
    proportion_interval fer_interval;
  };
  std::vector<point> points;
};

campaign_summary summarise_campaign(const campaign_settings& settings, const campaign_description& description,
                                    const campaign_result& result);

}  // namespace convsim
