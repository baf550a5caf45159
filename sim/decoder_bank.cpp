#include "sim/decoder_bank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace convsim {
namespace {

constexpr std::array<std::string_view, 5> names{"viterbi", "stack1", "stack2", "stack3", "viterbi-simd"};

metric_kind stack_metric(decoder_kind kind) {
  switch (kind) {
    case decoder_kind::stack1:
      return metric_kind::fano05;
    case decoder_kind::stack2:
      return metric_kind::fano1;
    default:
      return metric_kind::mld;
  }
}

}  // namespace

std::string_view decoder_name(decoder_kind kind) { return names[static_cast<std::size_t>(kind)]; }

std::optional<decoder_kind> decoder_from_name(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<decoder_kind>(i);
  return std::nullopt;
}

std::string_view decoder_name_list() { return "viterbi, stack1, stack2, stack3, viterbi-simd"; }

std::optional<std::string> unsupported_setting(const convolutional_code& code, std::size_t info_bits,
                                               std::span<const decoder_kind> decoders, engine_tier engine,
                                               std::span<const double> ebn0_db, std::int64_t node_limit) {
  if (info_bits < 1) return std::string("the frame needs at least one information bit");
  if (node_limit < 1) return std::string("the node limit must be at least 1");
  const bool viterbi = std::find(decoders.begin(), decoders.end(), decoder_kind::viterbi) != decoders.end();
  const bool simd = std::find(decoders.begin(), decoders.end(), decoder_kind::viterbi_simd) != decoders.end();
  if (engine == engine_tier::fast) {
    if ((viterbi || simd) && code.constraint_length() > convolutional_code::max_tabulated_constraint_length)
      return "the Viterbi decoders take K up to " +
             std::to_string(convolutional_code::max_tabulated_constraint_length) + ", not " +
             std::to_string(code.constraint_length()) + "; the stack decoders take K up to 64";
    return std::nullopt;
  }
  if (simd) return std::string("viterbi-simd has no reference tier");
  if (code.n() != tap_rows || code.constraint_length() != tap_columns ||
      info_bits != static_cast<std::size_t>(info_bits_per_frame))
    return "the reference tier decodes only the classic frame: a rate-1/2 code with K = 7 and 100 information bits";
  for (const double point : ebn0_db)
    if (point != 5.0) return std::string("the reference tier's metrics are those of 5 dB; use --ebn0 5");
  if (node_limit > std::numeric_limits<int>::max())
    return "the reference tier's node limit is at most " + std::to_string(std::numeric_limits<int>::max());
  return std::nullopt;
}

std::int64_t viterbi_node_count(const convolutional_code& code, std::size_t info_bits) {
  const std::size_t memory = static_cast<std::size_t>(code.memory());
  std::int64_t count = 0;
  for (std::size_t t = 0; t < info_bits + memory; ++t) {
    // Depth t holds the states reachable with min(t, k) free inputs, shifted past by the tail.
    const std::size_t free_bits = std::min(t, info_bits);
    const std::size_t room = memory - std::min(memory, t > info_bits ? t - info_bits : 0);
    const std::int64_t states = std::int64_t{1} << std::min(free_bits, room);
    count += t < info_bits ? 2 * states : states;
  }
  return count;
}

decoder_bank::decoder_bank(const convolutional_code& code, const std::optional<tap_matrix>& taps, std::size_t info_bits,
                           double ebn0_db, std::span<const decoder_kind> decoders, engine_tier engine,
                           std::int64_t node_limit)
    : code_(code),
      taps_(taps),
      info_bits_(info_bits),
      frame_values_((info_bits + static_cast<std::size_t>(code.memory())) * static_cast<std::size_t>(code.n())),
      constants_(make_metric_constants(ebn0_db, static_cast<int>(info_bits), static_cast<int>(frame_values_))),
      viterbi_nodes_(viterbi_node_count(code, info_bits)),
      bits_(info_bits),
      notices_(open_memstream(&notice_buffer_, &notice_size_)) {
  if (notices_ == nullptr) throw std::bad_alloc();
  if (engine == engine_tier::reference && !taps_)
    throw std::invalid_argument("the reference tier needs the tap matrix");
  for (const decoder_kind kind : decoders) {
    if (engine == engine_tier::reference) {
      const bool stack = kind != decoder_kind::viterbi;
      decoders_.emplace_back(reference_decoder{{stack ? insertion_policy::sorted : insertion_policy::merge,
                                                stack_metric(kind), stack ? static_cast<int>(node_limit) : 0}});
    } else if (kind == decoder_kind::viterbi) {
      decoders_.emplace_back(std::make_unique<array_viterbi>(code));
    } else if (kind == decoder_kind::viterbi_simd) {
      decoders_.emplace_back(std::make_unique<simd_viterbi>(code, info_bits, ebn0_db, simd_layout::inter_frame));
    } else {
      decoders_.emplace_back(
          stack_decoder{{stack_metric(kind), node_limit}, std::make_unique<heap_stack_decoder>(code)});
    }
  }
}

decoder_bank::~decoder_bank() {
  std::fclose(notices_);
  std::free(notice_buffer_);
}

frame_decoding decoder_bank::decode_frame(any_decoder& decoder, std::span<const float> received,
                                          std::span<std::uint8_t> decoded) {
  frame_decoding outcome{};
  if (auto* viterbi = std::get_if<std::unique_ptr<array_viterbi>>(&decoder)) {
    outcome.node_count = (*viterbi)->decode(received, constants_, bits_);
  } else if (auto* stack = std::get_if<stack_decoder>(&decoder)) {
    const stack_outcome result = stack->engine->decode(stack->settings, received, constants_, bits_, notices_);
    outcome = {result.node_count, result.reached_limit};
  } else {
    auto& reference = std::get<reference_decoder>(decoder);
    info_vector bits{};
    int nodes = 0;
    search_decode(reference.settings, std::span<const float, code_bits_per_frame>(received.data(), code_bits_per_frame),
                  *taps_, bits, nodes, notices_);
    std::copy(bits.begin(), bits.end(), bits_.begin());
    // The classic search says it stopped at its bound only by its notice.
    std::fflush(notices_);
    outcome = {nodes, notice_size_ > 0};
  }
  std::fseek(notices_, 0, SEEK_SET);
  std::copy(bits_.begin(), bits_.end(), decoded.begin());
  return outcome;
}

bool decoder_bank::decode(std::size_t index, std::span<const float> received, std::span<std::uint8_t> decoded,
                          std::span<frame_decoding> outcomes, const std::atomic<bool>& cancel) {
  const std::size_t frames = received.size() / frame_values_;
  if (received.size() != frames * frame_values_ || decoded.size() != frames * info_bits_ || outcomes.size() != frames)
    throw std::invalid_argument("decoder_bank::decode: sizes do not fit the frame");
  any_decoder& decoder = decoders_[index];
  if (auto* simd = std::get_if<std::unique_ptr<simd_viterbi>>(&decoder)) {
    // The kernel decodes a vector of frames at once, so cancel is looked at per vector of frames.
    const std::size_t step = (*simd)->batch_frames();
    for (std::size_t first = 0; first < frames; first += step) {
      if (cancel.load(std::memory_order_relaxed)) return false;
      const std::size_t count = std::min(step, frames - first);
      (*simd)->decode(decoded.subspan(first * info_bits_, count * info_bits_),
                      received.subspan(first * frame_values_, count * frame_values_));
    }
    std::fill(outcomes.begin(), outcomes.end(), frame_decoding{viterbi_nodes_, false});
    return true;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    outcomes[f] = decode_frame(decoder, received.subspan(f * frame_values_, frame_values_),
                               decoded.subspan(f * info_bits_, info_bits_));
  }
  return true;
}

}  // namespace convsim
