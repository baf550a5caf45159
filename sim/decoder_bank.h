// The decoders a campaign compares, as one worker owns them: each selected decoder built once for
// a frame setting (code, frame size, Eb/N0), in the fast tier or the reference tier, decoding
// frames stored back to back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code/convolutional_code.h"
#include "decoders/array_viterbi.h"
#include "decoders/decoder.h"
#include "decoders/heap_stack.h"
#include "decoders/search.h"
#include "decoders/simd_viterbi.h"
#include "decoders/trellis.h"

namespace convsim {

// The classic decoders by their classic names, and the quantised SIMD Viterbi decoder.
enum class decoder_kind { viterbi, stack1, stack2, stack3, viterbi_simd };

std::string_view decoder_name(decoder_kind kind);
std::optional<decoder_kind> decoder_from_name(std::string_view name);
// "viterbi, stack1, stack2, stack3, viterbi-simd"
std::string_view decoder_name_list();

// fast: the array Viterbi, the heap-and-arena stack decoder and the SIMD Viterbi, for any code.
// reference: the list-based classic decoders, for checking; only the classic code's shape (n = 2,
// K = 7), 100 information bits, and their metrics' constants of 5 dB.
enum class engine_tier { fast, reference };

struct frame_decoding {
  std::int64_t node_count;
  bool reached_limit;  // the stack search stopped at the node limit and delivered its furthest path
};

// What a frame setting must satisfy for a tier; empty when it is fine, else the reason.
std::optional<std::string> unsupported_setting(const convolutional_code& code, std::size_t info_bits,
                                               std::span<const decoder_kind> decoders, engine_tier engine,
                                               std::span<const double> ebn0_db, std::int64_t node_limit);

// Branches a full Viterbi pass extends on a terminated frame, the count the list-based search
// reports as nodes: two per reachable state while information enters, one per state in the tail.
std::int64_t viterbi_node_count(const convolutional_code& code, std::size_t info_bits);

class decoder_bank {
 public:
  // `taps` is required by the reference tier (the classic decoders read the tap matrix).
  // Throws what the decoders' constructors throw (see unsupported_setting).
  decoder_bank(const convolutional_code& code, const std::optional<tap_matrix>& taps, std::size_t info_bits,
               double ebn0_db, std::span<const decoder_kind> decoders, engine_tier engine, std::int64_t node_limit);
  decoder_bank(const decoder_bank&) = delete;
  decoder_bank& operator=(const decoder_bank&) = delete;
  ~decoder_bank();

  std::size_t size() const { return decoders_.size(); }
  std::size_t frame_values() const { return frame_values_; }

  // Decodes received.size() / frame_values() frames with decoder `index`: decoded takes k bits per
  // frame and outcomes one entry per frame. Received values must be finite. Returns false, leaving
  // the rest undone, when `cancel` is seen set between frames.
  bool decode(std::size_t index, std::span<const float> received, std::span<std::uint8_t> decoded,
              std::span<frame_decoding> outcomes, const std::atomic<bool>& cancel);

 private:
  struct reference_decoder {
    search_settings settings;
  };
  struct stack_decoder {
    stack_settings settings;
    std::unique_ptr<heap_stack_decoder> engine;
  };
  using any_decoder =
      std::variant<std::unique_ptr<array_viterbi>, stack_decoder, std::unique_ptr<simd_viterbi>, reference_decoder>;

  frame_decoding decode_frame(any_decoder& decoder, std::span<const float> received, std::span<std::uint8_t> decoded);

  convolutional_code code_;
  std::optional<tap_matrix> taps_;
  std::size_t info_bits_;
  std::size_t frame_values_;
  metric_constants constants_;
  std::int64_t viterbi_nodes_;
  std::vector<any_decoder> decoders_;
  std::vector<int> bits_;
  std::FILE* notices_;  // the stack searches' node-limit notices: read back by the reference tier
  char* notice_buffer_ = nullptr;
  std::size_t notice_size_ = 0;
};

}  // namespace convsim
