// The catalogue of decoders: each entry knows its decoder by name, builds it for a setting (in the
// setting's tier) and bounds its memory. The campaign and the commands know decoders only through
// the entries and the frame_decoder interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "code/convolutional_code.h"
#include "code/crc/crc.h"
#include "code/receiver_channel.h"
#include "decoders/frame_decoder.h"

namespace convsim {

// fast: flat arrays, arenas, heaps and SIMD kernels, for any code the decoder takes.
// reference: the list-based classic decoders, for checking: only the classic frame (rate 1/2,
// K = 7, 100 information bits) and their metrics' constants of 5 dB.
enum class decoder_tier { fast, reference };

// The Eb/N0 range, in dB, over which every decoder's metrics stay finite and still tell paths
// apart in frames of up to a million information bits. The running metrics are floats: above it
// the Fano metrics' information terms (which fall as 1/A) drown in the rounding of their constant
// terms, and the MLD metric's Eb/N0 factor grows towards the float's range; below it the Fano
// metrics' 1/A terms do. The Fano metric (w=1) stops telling paths apart from about 55 dB in frames
// of 100 bits and 40 dB in frames of 20000, the Fano metric (w=0.5) from about 70 dB and 40 dB.
inline constexpr double lowest_ebn0_db = -50.0;
inline constexpr double highest_ebn0_db = 20.0;

// The values a setting takes, stated once for the command line's checks and help and the checks
// here: from `lowest` to `highest`, an end left out when it is `excluded`.
struct setting_range {
  double lowest;
  double highest;
  bool lowest_excluded = false;
  bool highest_excluded = false;

  bool contains(double value) const {
    return (lowest_excluded ? value > lowest : value >= lowest) &&
           (highest_excluded ? value < highest : value <= highest);
  }
  // "0 <= B < 1" for the symbol "B".
  std::string text(std::string_view symbol) const;
};

// The Fano metric's bias B in bits per code bit. The correct path's metric can rise only while B is
// below the channel's capacity, which never reaches 1 bit per code bit; from 1 on every branch
// loses and the metric no longer favours a deeper path. A bias below 0 rewards every branch, wrong
// ones too. Within the range every bit metric lies between -257 and 1 bit.
inline constexpr setting_range bias_range{0.0, 1.0, false, true};
// The quantiser's step D. The level of y is computed in float as y / D + Q/2: its rounding (at most
// 2^-20 of a step for Q <= 16) moves a threshold by up to 2^-20 D, no more than 1/1000 of the
// amplitude for D <= 1000; beyond about 2^22 even the noiseless values +1 and -1 share a level.
// Below, the delivered reconstruction values (the smallest is D/2) must stay normal floats
// (D/2 >= 2^-126), so that a delivered value falls back into its own cell. The default steps (at
// most 8/Q) lie inside at every Eb/N0.
inline constexpr setting_range quant_step_range{1e-37, 1000.0};
// A BSC's crossover p. The Fano decoder's integer table (1/16 bit) tells agreement from
// disagreement only while log2((1 - p) / p) >= 1/16 bit, that is p <= 1 / (1 + 2^(1/16)) = 0.48916;
// any p above 0 keeps every metric finite (the tables cap a metric at 256 bits).
inline constexpr setting_range crossover_range{0.0, 0.489, true, false};
// WAVA's iteration cap: a pass at least; beyond a hundred passes the survivors have long settled.
inline constexpr setting_range wava_iterations_range{1.0, 100.0};
// list-viterbi's list size: at most 2^16 paths per frame, whose search keeps 2 (k + K - 1) partial
// paths of 24 bytes each.
inline constexpr std::size_t max_list_size = 65536;
// The Fano algorithm's threshold step in bits: at least one unit of the integer metric of the
// discrete channels (1/16 bit) and at most 1e5 bits, 2^27 units of the soft integer metric, so that
// the threshold stays within 32 bits (fano_metric.h).
inline constexpr setting_range fano_delta_range{0.0625, 1e5};
// Received soft values the decoders take: every metric's path sums stay finite floats. The largest
// per-value term is the classic Fano metric's (w=1) log2(e) y^2 / A, with A = Es/N0 as low as
// 1e-5 / 256 (-50 dB, rate 1/256); over the longest frame (4,000,252 values) a path then sums to at
// most 1.5e34 at |y| = 1e10, below the float's 3.4e38 with room for the other terms.
inline constexpr setting_range received_range{-1e10, 1e10};

// Everything the decoders of a campaign are built for but a point's Eb/N0: one value that travels
// whole through campaigns, checkpoints, frame logs, MPI ranks and replays.
struct decoder_settings {
  convolutional_code code;
  std::size_t info_bits = info_bits_per_frame;
  std::int64_t node_limit = 1'000'000;  // per frame: children generated (classic), computations (sequential)
  channel_setting channel{};
  std::optional<double> bias{};        // the Fano metric's bias in bits per code bit; 1/n by default
  std::optional<double> fano_delta{};  // the Fano algorithm's threshold step in bits; its default otherwise
  decoder_tier tier = decoder_tier::fast;
  convsim::termination termination = termination::zero_tail;
  std::optional<int> wava_iterations{};  // WAVA's most passes a frame; its default otherwise
  std::size_t list_size = 1;             // list-viterbi: the paths it may try per frame
  std::optional<crc_code> crc{};         // appended to the information bits before encoding
  puncture_pattern puncture{};           // the code bits not sent; none by default

  // info_bits is the user's data; a CRC's bits follow them through the encoder.
  frame_shape shape() const {
    const std::size_t check = crc ? static_cast<std::size_t>(crc->degree()) : 0;
    return {code.n(), code.memory(), info_bits + check, termination, check, puncture};
  }
};

// What every decoder of a campaign point is built for: the settings at the point's Eb/N0.
struct decoder_setting : decoder_settings {
  double ebn0_db = 5.0;

  // Es/N0 of a code bit, the tail counted, as a ratio.
  double es_n0() const;
  // The channel the decoders see at this Eb/N0 (or at the given crossover).
  receiver_channel receiver() const;
};
inline decoder_setting at_ebn0(const decoder_settings& settings, double ebn0_db) { return {settings, ebn0_db}; }

// The memory a decoder built for a setting may hold at worst: the search decoders' node storage
// at their node limit, and the buffers that grow with the frame.
struct decoder_memory {
  std::uint64_t node_bytes = 0;
  std::uint64_t frame_bytes = 0;
};

enum class decoder_family { viterbi, classic_stack, sequential, tail_biting, soft_output, list };

// A decoder of the catalogue: the only place that knows it by name. Once a name is found, the entry
// travels in its place.
struct decoder_entry {
  std::string_view name;
  std::string_view summary;
  decoder_family family;
  bool has_reference_tier;
  bool searches;  // a search with a node limit, whose effort varies from frame to frame
  int max_constraint_length;
  // Builds the decoder for a setting that unsupported_decoder accepts.
  std::unique_ptr<frame_decoder> (*build)(const decoder_setting&);
  decoder_memory (*memory)(const decoder_setting&);
};

// Every decoder, in the order the help lists them.
std::span<const decoder_entry> decoder_catalogue();
const decoder_entry* find_decoder(std::string_view name);
// The entry called `name`; throws std::invalid_argument naming the decoders when there is none.
const decoder_entry& decoder_named(std::string_view name);
// The catalogue's names in its order, "viterbi, stack1, ...", for the help and errors.
std::string decoder_name_list();

// "-50 to 20 dB", for the help and the errors.
std::string ebn0_range_text();

// Why `entry` cannot be built for `setting` (in its tier); empty when it can.
std::optional<std::string> unsupported_decoder(const decoder_entry& entry, const decoder_setting& setting);

decoder_memory decoder_memory_bound(const decoder_entry& entry, const decoder_setting& setting);

// Throws std::invalid_argument with the reason unsupported_decoder gives.
std::unique_ptr<frame_decoder> make_decoder(const decoder_entry& entry, const decoder_setting& setting);

}  // namespace convsim
