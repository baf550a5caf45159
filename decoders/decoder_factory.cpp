#include "decoders/decoder_factory.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "decoders/classic/open_list.h"
#include "decoders/classic/reference_decoder.h"
#include "decoders/list/list_viterbi.h"
#include "decoders/metrics/fano_metric.h"
#include "decoders/metrics/path_metrics.h"
#include "decoders/sequential/bucket_stack_decoder.h"
#include "decoders/sequential/fano_decoder.h"
#include "decoders/sequential/heap_stack.h"
#include "decoders/sequential/ml_sequential_decoder.h"
#include "decoders/sequential/search_tree.h"
#include "decoders/sequential/stack_decoder.h"
#include "decoders/soft_output/forward_backward.h"
#include "decoders/soft_output/sova.h"
#include "decoders/tail_biting/tail_biting_decoders.h"
#include "decoders/viterbi/array_viterbi.h"
#include "decoders/viterbi/level_likelihoods.h"
#include "decoders/viterbi/simd_viterbi.h"

namespace convsim {
namespace {

metric_constants constants_of(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  return make_metric_constants(setting.ebn0_db, static_cast<int>(shape.data_bits()),
                               static_cast<int>(shape.sent_values()));
}

// Bytes per node of the fast stack decoder: a 32-byte arena entry with its heap key, reserved up
// front for the node limit. The reference decoders allocate an open_node (with the malloc header)
// per node.
constexpr std::uint64_t fast_node_bytes = 32;
constexpr std::uint64_t reference_node_bytes = sizeof(open_node) + 16;
// Bytes per computation of the node limit, each adding at most two children. stack: two 24-byte
// tree nodes and two 8-byte heap keys, reserved up front. The Fano decoder keeps one entry per
// trellis step.
constexpr std::uint64_t sequential_node_bytes = 64;
constexpr std::uint64_t sequential_step_bytes = 32;
// stack-bucket: its tree reserves at most 2^20 nodes and then doubles, so it holds up to twice the
// two 24-byte nodes and, while it moves, the old block too (3 x 48 bytes); its buckets hold 4-byte
// indices, up to twice the search's at their bound kept from frame to frame, plus twice the
// search's own as they double, plus the old block of the one that moves (5 x 8 bytes).
constexpr std::uint64_t bucket_stack_node_bytes = 3 * 2 * sizeof(tree_node) + 5 * 2 * sizeof(std::uint32_t);
// ml-sequential: two 24-byte nodes and two 32-byte open-set entries, each array up to twice its
// size as it doubles (224 bytes); one closed 16-byte slot, in a table at most half full after it
// doubles (64 bytes); and the old block of whichever array moves, at most the open set's (64).
constexpr std::uint64_t ml_sequential_node_bytes = 2 * (2 * 24 + 2 * 32) + 4 * 16 + 2 * 32;
// What a fast sequential decoder holds whatever the frame: the soft metric's log table, the parity
// tables of up to 8 register bytes, ml-sequential's first closed table (1024 16-byte slots) and the
// decoder object itself.
constexpr std::uint64_t sequential_fixed_bytes = soft_log_entries * sizeof(float) + 8 * 256 + 1024 * 16 + 4096;
// frame_metrics keeps at most five doubles per received value (the Fano w=0.5 metric).
constexpr std::uint64_t metric_bytes_per_value = 5 * sizeof(double);
// The widest inter-frame batch of the SIMD Viterbi decoder (AVX-512).
constexpr std::uint64_t max_simd_lanes = 64;

// The add-compare-select kernel's sign table: a word per code bit and branch register.
std::uint64_t acs_sign_bytes(const frame_shape& shape) {
  return static_cast<std::uint64_t>(shape.n) * (std::uint64_t{2} << shape.memory) * sizeof(std::uint64_t);
}

std::uint64_t array_viterbi_bytes(const frame_shape& shape) {
  const std::uint64_t states = std::uint64_t{1} << shape.memory;
  // decisions: one bit per state and step, in 64-bit words; two metric rows and the sign table
  return shape.steps() * simd_kernels::words_per_step(states) * 8 + 2 * states * sizeof(float) + acs_sign_bytes(shape);
}

// The frame's branch metrics and the tables every fast sequential decoder keeps.
std::uint64_t sequential_tables(const frame_shape& shape) {
  return (shape.steps() << shape.n) * sizeof(float) + sequential_fixed_bytes;
}

std::uint64_t limit_of(const decoder_setting& setting) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(setting.node_limit, 0));
}

// A Viterbi decoder handed hard decisions or levels decodes them by their likelihoods.
std::unique_ptr<frame_decoder> on_levels(std::unique_ptr<frame_decoder> decoder, const decoder_setting& setting) {
  if (setting.channel.kind == channel_kind::soft) return decoder;
  return std::make_unique<level_likelihood_decoder>(std::move(decoder), setting.receiver());
}

fano_metric channel_fano_metric(const decoder_setting& setting) {
  return fano_metric(setting.receiver(), setting.bias.value_or(setting.puncture.rate(setting.code.n())));
}

std::unique_ptr<frame_decoder> build_viterbi(const decoder_setting& setting) {
  if (setting.tier == decoder_tier::reference)
    return std::make_unique<reference_decoder>(search_settings{insertion_policy::merge, metric_kind::mld, 0},
                                               *setting.code.classic_taps());
  return on_levels(std::make_unique<array_viterbi>(setting.code, setting.shape().info_bits, constants_of(setting),
                                                   setting.termination, setting.puncture),
                   setting);
}

decoder_memory viterbi_memory(const decoder_setting& setting) {
  if (setting.tier == decoder_tier::reference) return {2 * state_count * reference_node_bytes, 0};
  return {0, array_viterbi_bytes(setting.shape())};
}

std::unique_ptr<frame_decoder> build_simd_viterbi(const decoder_setting& setting) {
  return on_levels(std::make_unique<simd_viterbi>(setting.code, setting.shape().info_bits, setting.ebn0_db,
                                                  simd_layout::inter_frame, setting.termination, setting.puncture),
                   setting);
}

decoder_memory simd_viterbi_memory(const decoder_setting& setting) {
  if (!simd_viterbi::has_kernel(setting.code) || setting.termination == termination::tail_biting)
    return {0, array_viterbi_bytes(setting.shape())};
  // A truncated frame is decoded as a zero-tailed one, copied beside its erased tail.
  frame_shape shape = setting.shape();
  shape.termination = termination::zero_tail;
  const std::uint64_t staged =
      setting.termination == termination::truncated ? max_simd_lanes * shape.values() * sizeof(float) : 0;
  const std::uint64_t states = std::uint64_t{1} << shape.memory;
  const std::uint64_t rows = simd_kernels::round_up_16(shape.values());
  const std::uint64_t work =
      std::max(2 * states * max_simd_lanes, 2 * simd_kernels::round_up_16(shape.info_bits) * max_simd_lanes);
  const std::uint64_t decisions = shape.steps() * std::max<std::uint64_t>(1, states / 8) * max_simd_lanes;
  return {0, 2 * rows * max_simd_lanes + work + decisions + shape.steps() * simd_kernels::words_per_step(states) * 8 +
                 staged};
}

template <metric_kind metric>
std::unique_ptr<frame_decoder> build_classic_stack(const decoder_setting& setting) {
  if (setting.tier == decoder_tier::reference)
    return std::make_unique<reference_decoder>(
        search_settings{insertion_policy::sorted, metric, static_cast<int>(setting.node_limit)},
        *setting.code.classic_taps());
  return std::make_unique<heap_stack_decoder>(setting.code, setting.shape().info_bits, metric, constants_of(setting),
                                              setting.node_limit, setting.termination, setting.puncture);
}

decoder_memory classic_stack_memory(const decoder_setting& setting) {
  const std::uint64_t limit = limit_of(setting);
  if (setting.tier == decoder_tier::reference) return {(limit + 3) * reference_node_bytes, 0};
  return {(limit + 3) * fast_node_bytes, setting.shape().values() * metric_bytes_per_value};
}

std::unique_ptr<frame_decoder> build_stack(const decoder_setting& setting) {
  return std::make_unique<stack_decoder>(setting.code, setting.shape(), channel_fano_metric(setting),
                                         setting.node_limit);
}

decoder_memory stack_memory(const decoder_setting& setting) {
  return {(limit_of(setting) + 3) * sequential_node_bytes, sequential_tables(setting.shape())};
}

std::unique_ptr<frame_decoder> build_bucket_stack(const decoder_setting& setting) {
  return std::make_unique<bucket_stack_decoder>(setting.code, setting.shape(), channel_fano_metric(setting),
                                                bucket_stack_decoder::default_bucket_width, setting.node_limit);
}

// At most two buckets per received value at the default width, and the edges' (bucket_stack_decoder.h).
decoder_memory bucket_stack_memory(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  return {(limit_of(setting) + 3) * bucket_stack_node_bytes,
          sequential_tables(shape) + (2 * shape.values() + 5) * sizeof(std::vector<std::uint32_t>)};
}

std::unique_ptr<frame_decoder> build_fano(const decoder_setting& setting) {
  return std::make_unique<fano_decoder>(setting.code, setting.shape(), channel_fano_metric(setting),
                                        setting.fano_delta.value_or(fano_decoder::default_delta), setting.node_limit);
}

decoder_memory fano_memory(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  return {0, shape.steps() * sequential_step_bytes + sequential_tables(shape)};
}

std::unique_ptr<frame_decoder> build_ml_sequential(const decoder_setting& setting) {
  return std::make_unique<ml_sequential_decoder>(setting.code, setting.shape(), setting.receiver(), setting.node_limit);
}

// Its branch costs are doubles or 64-bit integers.
decoder_memory ml_sequential_memory(const decoder_setting& setting) {
  return {(limit_of(setting) + 3) * ml_sequential_node_bytes, 2 * sequential_tables(setting.shape())};
}

std::unique_ptr<frame_decoder> build_wava(const decoder_setting& setting) {
  return on_levels(std::make_unique<wava_decoder>(setting.code, setting.shape().info_bits,
                                                  setting.wava_iterations.value_or(wava_decoder::default_iterations)),
                   setting);
}

std::unique_ptr<frame_decoder> build_tail_biting_ml(const decoder_setting& setting) {
  return on_levels(std::make_unique<tail_biting_ml_decoder>(setting.code, setting.shape().info_bits), setting);
}

// The trellis's decisions (a bit per state and step), branch gains (2^n doubles a step) and four
// metric and origin rows.
decoder_memory tail_biting_memory(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  const std::uint64_t states = std::uint64_t{1} << shape.memory;
  return {0,
          shape.steps() * (simd_kernels::words_per_step(states) * 8 + (std::uint64_t{8} << shape.n)) + 6 * states * 8};
}

// The soft-output decoders see the channel's LLRs: for discrete levels those of the levels.
std::unique_ptr<frame_decoder> build_forward_backward(const decoder_setting& setting, max_star combine) {
  return on_levels(std::make_unique<forward_backward_decoder>(setting.code, setting.shape().info_bits,
                                                              setting.receiver().es_n0(), combine, setting.termination,
                                                              setting.puncture),
                   setting);
}

std::unique_ptr<frame_decoder> build_bcjr(const decoder_setting& setting) {
  return build_forward_backward(setting, max_star::exact);
}

std::unique_ptr<frame_decoder> build_max_log_map(const decoder_setting& setting) {
  return build_forward_backward(setting, max_star::max_log);
}

std::unique_ptr<frame_decoder> build_sova(const decoder_setting& setting) {
  return on_levels(std::make_unique<sova_decoder>(setting.code, setting.shape().info_bits, constants_of(setting),
                                                  setting.receiver().es_n0(), setting.termination, setting.puncture),
                   setting);
}

// The work space of a batch at the widest vectors (or of one frame for the scalar reference) and
// a batch's LLRs, the mapped levels (a float per received value) and the decoder object; for
// log-MAP with kernels also the reference's alpha, for the frames the kernel leaves to it.
decoder_memory forward_backward_memory(const decoder_setting& setting, max_star combine) {
  const frame_shape shape = setting.shape();
  const bool kernel = forward_backward_decoder::has_kernel(setting.code);
  const std::size_t lanes = kernel ? fb_kernels::max_lanes : 1;
  const std::size_t states = std::size_t{1} << shape.memory;
  const std::uint64_t floats = fb_kernels::work_floats(static_cast<std::size_t>(shape.n), states, shape.steps(),
                                                       shape.info_bits, lanes, kernel ? combine : max_star::max_log) +
                               lanes * shape.info_bits + shape.values() +
                               (kernel && combine == max_star::exact ? (shape.steps() + 1) * states : 0);
  return {0, floats * sizeof(float) + 4096};
}
decoder_memory bcjr_memory(const decoder_setting& setting) { return forward_backward_memory(setting, max_star::exact); }
decoder_memory max_log_map_memory(const decoder_setting& setting) {
  return forward_backward_memory(setting, max_star::max_log);
}

// Per frame: the received values' MLD terms (two doubles each), the mapped levels (a float each),
// one float per state and depth and a few work rows of states, a decision bit per state and step
// and the best path; the add-compare-select kernel's sign table.
decoder_memory sova_memory(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  const std::uint64_t states = std::uint64_t{1} << shape.memory;
  const std::uint64_t words = std::max<std::uint64_t>(1, states / 64);
  const auto rows = static_cast<std::uint64_t>(shape.steps() + 1 + 2 * static_cast<std::uint64_t>(shape.n) + 5);
  return {0, shape.values() * (2 * sizeof(double) + sizeof(float)) + rows * states * sizeof(float) +
                 shape.steps() * (words * 8 + sizeof(std::size_t) + sizeof(float)) + acs_sign_bytes(shape) + 4096};
}

std::unique_ptr<frame_decoder> build_list_viterbi(const decoder_setting& setting) {
  return on_levels(
      std::make_unique<list_viterbi>(setting.code, setting.shape().info_bits, constants_of(setting), setting.list_size,
                                     setting.crc, setting.termination, setting.puncture),
      setting);
}

// The survivor trellis and its sign table, the MLD terms and mapped levels, and the search's partial
// paths: one root per end state, and at most two per step of each path it completes, the first
// one's included.
decoder_memory list_viterbi_memory(const decoder_setting& setting) {
  const frame_shape shape = setting.shape();
  const std::uint64_t states = std::uint64_t{1} << shape.memory;
  const std::uint64_t words = std::max<std::uint64_t>(1, states / 64);
  const std::uint64_t partial_paths = states + 2 * (shape.steps() + 1) * (setting.list_size + 1);
  return {partial_paths * (24 + 16), shape.values() * (2 * sizeof(double) + sizeof(float)) +
                                         (shape.steps() + 1) * (states * sizeof(float) + words * 8) +
                                         shape.steps() * sizeof(std::size_t) + acs_sign_bytes(shape) + 4096};
}

constexpr int viterbi_k = convolutional_code::max_tabulated_constraint_length;
constexpr int search_k = convolutional_code::max_constraint_length;
using family = decoder_family;

constexpr std::array<decoder_entry, 15> catalogue{{
    {"viterbi", "Viterbi decoder, exact float metrics (the classic MLD metric)", family::viterbi, true, false,
     viterbi_k, build_viterbi, viterbi_memory},
    {"stack1", "stack decoder, the classic Fano metric (w=0.5)", family::classic_stack, true, true, search_k,
     build_classic_stack<metric_kind::fano05>, classic_stack_memory},
    {"stack2", "stack decoder, the classic Fano metric (w=1)", family::classic_stack, true, true, search_k,
     build_classic_stack<metric_kind::fano1>, classic_stack_memory},
    {"stack3", "stack decoder, the classic MLD metric", family::classic_stack, true, true, search_k,
     build_classic_stack<metric_kind::mld>, classic_stack_memory},
    {"viterbi-simd", "Viterbi decoder, quantised 8-bit metrics in SIMD lanes", family::viterbi, false, false, viterbi_k,
     build_simd_viterbi, simd_viterbi_memory},
    {"stack", "stack (Zigangirov-Jelinek) decoder, the Fano metric of the channel", family::sequential, false, true,
     search_k, build_stack, stack_memory},
    {"stack-bucket", "Jelinek's bucket stack decoder, the Fano metric of the channel", family::sequential, false, true,
     search_k, build_bucket_stack, bucket_stack_memory},
    {"fano", "Fano's threshold decoder, the Fano metric of the channel", family::sequential, false, true, search_k,
     build_fano, fano_memory},
    {"ml-sequential", "maximum-likelihood sequential decoder (best first, closed set per trellis node)",
     family::sequential, false, true, search_k, build_ml_sequential, ml_sequential_memory},
    {"wava", "wrap-around Viterbi decoder of tail-biting frames (Shao, Lin and Fossorier)", family::tail_biting, false,
     false, viterbi_k, build_wava, tail_biting_memory},
    {"tb-ml", "exact ML decoder of tail-biting frames (a Viterbi pass per start state)", family::tail_biting, false,
     false, tail_biting_ml_decoder::max_constraint_length, build_tail_biting_ml, tail_biting_memory},
    {"bcjr", "BCJR log-MAP decoder, exact Jacobian logarithm; gives LLRs", family::soft_output, false, false, viterbi_k,
     build_bcjr, bcjr_memory},
    {"max-log-map", "BCJR with max in place of the Jacobian logarithm; gives LLRs", family::soft_output, false, false,
     viterbi_k, build_max_log_map, max_log_map_memory},
    {"sova", "soft-output Viterbi (Hagenauer-Hoeher rule); gives LLRs", family::soft_output, false, false, viterbi_k,
     build_sova, sova_memory},
    {"list-viterbi", "serial list Viterbi: the best of --list-size paths that passes --crc", family::list, false, false,
     viterbi_k, build_list_viterbi, list_viterbi_memory},
}};

// Why `entry` cannot decode frames of the setting's termination; empty when it can.
std::optional<std::string> unsupported_termination(const decoder_entry& entry, const decoder_setting& setting) {
  const bool tail_biting = setting.termination == termination::tail_biting;
  if (tail_biting && setting.shape().info_bits < static_cast<std::size_t>(setting.code.memory()))
    return fmt::format("a tail-biting frame needs at least K - 1 = {} information bits", setting.code.memory());
  if (tail_biting && entry.family != family::tail_biting)
    return fmt::format("{} does not decode tail-biting frames; the decoders that do: wava, tb-ml", entry.name);
  if (!tail_biting && entry.family == family::tail_biting)
    return fmt::format("{} decodes tail-biting frames only (--termination tail-biting)", entry.name);
  if (setting.tier == decoder_tier::reference && setting.termination != termination::zero_tail)
    return std::string("the reference tier decodes only zero-tailed frames");
  return std::nullopt;
}

}  // namespace

decoder_memory decoder_memory_bound(const decoder_entry& entry, const decoder_setting& setting) {
  return entry.memory(setting);
}

double decoder_setting::es_n0() const { return std::pow(10.0, ebn0_db / 10.0) * shape().rate(); }

receiver_channel decoder_setting::receiver() const { return receiver_for(channel, es_n0()); }

std::span<const decoder_entry> decoder_catalogue() { return catalogue; }

const decoder_entry* find_decoder(std::string_view name) {
  for (const decoder_entry& entry : catalogue)
    if (entry.name == name) return &entry;
  return nullptr;
}

const decoder_entry& decoder_named(std::string_view name) {
  if (const decoder_entry* entry = find_decoder(name)) return *entry;
  throw std::invalid_argument("unknown decoder \"" + std::string(name) + "\"; choose from " + decoder_name_list());
}

std::string decoder_name_list() {
  std::string list;
  for (const decoder_entry& entry : catalogue) list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list;
}

std::string setting_range::text(std::string_view symbol) const {
  return fmt::format("{:g} {} {} {} {:g}", lowest, lowest_excluded ? "<" : "<=", symbol,
                     highest_excluded ? "<" : "<=", highest);
}

std::string ebn0_range_text() {
  return std::to_string(static_cast<int>(lowest_ebn0_db)) + " to " + std::to_string(static_cast<int>(highest_ebn0_db)) +
         " dB";
}

std::optional<std::string> unsupported_decoder(const decoder_entry& entry, const decoder_setting& setting) {
  if (setting.info_bits < 1) return std::string("the frame needs at least one information bit");
  if (!(setting.ebn0_db >= lowest_ebn0_db && setting.ebn0_db <= highest_ebn0_db)) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), setting.ebn0_db).ptr;
    return "Eb/N0 " + std::string(text.data(), end) + " dB is outside " + ebn0_range_text() +
           ", where every decoder's metrics stay finite and tell paths apart";
  }
  if (entry.searches && setting.node_limit < 1) return std::string("the node limit must be at least 1");
  if (const channel_setting& c = setting.channel; c.kind == channel_kind::quantized) {
    if (c.levels != 2 && c.levels != 4 && c.levels != 8 && c.levels != 16)
      return "a quantiser takes 2, 4, 8 or 16 levels, not " + std::to_string(c.levels);
    if (c.step && !quant_step_range.contains(*c.step))
      return fmt::format("the quantiser step {} is outside {}", *c.step, quant_step_range.text("D"));
  } else if (c.kind == channel_kind::hard && c.crossover && !crossover_range.contains(*c.crossover)) {
    return fmt::format("the crossover probability {} is outside {}", *c.crossover, crossover_range.text("P"));
  }
  if (setting.bias && !bias_range.contains(*setting.bias))
    return fmt::format("the Fano metric's bias {} is outside {} bits", *setting.bias, bias_range.text("B"));
  if (setting.fano_delta && !fano_delta_range.contains(*setting.fano_delta))
    return fmt::format("the Fano threshold step {} is outside {} bits", *setting.fano_delta,
                       fano_delta_range.text("D"));
  if (setting.list_size < 1 || setting.list_size > max_list_size)
    return fmt::format("the list size {} is outside 1 to {}", setting.list_size, max_list_size);
  if (setting.crc && setting.tier == decoder_tier::reference)
    return std::string("the reference tier's frames carry no CRC");
  if (setting.wava_iterations && !wava_iterations_range.contains(*setting.wava_iterations))
    return fmt::format("WAVA's iteration count {} is outside {}", *setting.wava_iterations,
                       wava_iterations_range.text("I"));
  if (auto problem = unsupported_termination(entry, setting)) return problem;
  if (std::optional<std::string> problem = puncture_problem(setting.code, setting.puncture)) return problem;
  if (setting.tier == decoder_tier::fast) {
    if (entry.family == family::tail_biting && setting.code.constraint_length() > entry.max_constraint_length)
      return fmt::format("{} takes K up to {}, not {}", entry.name, entry.max_constraint_length,
                         setting.code.constraint_length());
    if (setting.code.constraint_length() > entry.max_constraint_length)
      return fmt::format("{} takes K up to {}, not {}; the stack decoders take K up to {}", entry.name,
                         entry.max_constraint_length, setting.code.constraint_length(),
                         convolutional_code::max_constraint_length);
    return std::nullopt;
  }
  if (!entry.has_reference_tier) return std::string(entry.name) + " has no reference tier";
  if (setting.puncture.punctures())
    return std::string("the reference tier decodes only the classic frame, which is not punctured");
  if (!setting.code.classic_taps() || setting.info_bits != static_cast<std::size_t>(info_bits_per_frame))
    return std::string(
        "the reference tier decodes only the classic frame: a rate-1/2 code with K = 7 and 100 information bits");
  if (setting.ebn0_db != 5.0) return std::string("the reference tier's metrics are those of 5 dB; use --ebn0 5");
  if (entry.searches && setting.node_limit > std::numeric_limits<int>::max())
    return "the reference tier's node limit is at most " + std::to_string(std::numeric_limits<int>::max());
  return std::nullopt;
}

std::unique_ptr<frame_decoder> make_decoder(const decoder_entry& entry, const decoder_setting& setting) {
  if (const std::optional<std::string> problem = unsupported_decoder(entry, setting))
    throw std::invalid_argument(*problem);
  return entry.build(setting);
}

}  // namespace convsim
