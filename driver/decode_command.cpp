// `convsim decode`: decodes received soft values read from a file or standard input. It streams:
// the input is read in pieces, decoded a few frames at a time and printed as it goes, so memory
// stays bounded for any input length. A bad value stops it with its error after the whole frames
// before it have been printed.
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "decoders/decoder_bank.h"
#include "driver/command_options.h"
#include "driver/decode_command.h"
#include "sim/file_handle.h"
#include "driver/soft_input.h"

namespace convsim {
namespace {

constexpr std::size_t read_piece_bytes = std::size_t{1} << 16;
// Frames decoded together: enough to fill the SIMD decoder's lanes, few enough that a chunk of
// long frames stays small.
constexpr std::size_t chunk_frames = 64;
constexpr std::size_t chunk_value_budget = std::size_t{1} << 18;

// Decodes whole frames as they arrive and prints one line per frame and decoder, or one element of
// a JSON array per frame.
class frame_printer {
 public:
  frame_printer(std::span<const decoder_entry* const> entries, const decoder_setting& setting, bool json, bool llr,
                std::FILE* out)
      : decoders_(entries, setting),
        k_(setting.shape().info_bits),
        values_(setting.shape().values()),
        json_(json),
        llr_(llr),
        out_(out) {
    chunk_ = std::clamp<std::size_t>(chunk_value_budget / values_, 1, chunk_frames);
    decoded_.resize(chunk_ * k_);
    if (llr_)
      for (std::size_t d = 0; d < decoders_.size(); ++d)
        llrs_.emplace_back(decoders_[d].gives_llrs() ? chunk_ * k_ : 0);
    outcomes_.resize(decoders_.size() * chunk_);
    bits_.resize(decoders_.size(), std::string(chunk_ * k_, '0'));
  }

  // Values a chunk holds: the values read are decoded once they fill one, or at the end.
  std::size_t chunk_values() const { return chunk_ * values_; }

  // Decodes and prints the whole frames at the front of `received` and removes them.
  void decode_whole_frames(std::vector<float>& received) {
    const std::size_t whole = received.size() / values_;
    for (std::size_t first = 0; first < whole; first += chunk_) {
      const std::size_t frames = std::min(chunk_, whole - first);
      const std::span<const float> chunk(received.data() + first * values_, frames * values_);
      for (std::size_t d = 0; d < decoders_.size(); ++d) {
        if (llr_ && decoders_[d].gives_llrs())
          decoders_[d].decode(chunk, {decoded_.data(), frames * k_}, {outcomes_.data() + d * chunk_, frames}, never_,
                              {llrs_[d].data(), frames * k_});
        else
          decoders_[d].decode(chunk, {decoded_.data(), frames * k_}, {outcomes_.data() + d * chunk_, frames}, never_);
        for (std::size_t i = 0; i < frames * k_; ++i) bits_[d][i] = static_cast<char>('0' + decoded_[i]);
      }
      for (std::size_t f = 0; f < frames; ++f) print_frame(f);
      std::fflush(out_);
    }
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(whole * values_));
  }

  // Closes the JSON array.
  void finish() {
    if (json_) std::fputs(printed_ == 0 ? "[]\n" : "\n]\n", out_);
  }

 private:
  // Frame f's LLRs from decoder d, which gives them.
  std::span<const float> frame_llrs(std::size_t d, std::size_t f) const { return {llrs_[d].data() + f * k_, k_}; }

  // " llr 1.5 -0.25 ...", or " llr none" for a decoder that gives none.
  std::string llr_text(std::size_t d, std::size_t f) const {
    if (!llr_) return "";
    if (llrs_[d].empty()) return " llr none";
    std::string text = " llr";
    for (const float l : frame_llrs(d, f)) text += fmt::format(" {:g}", l);
    return text;
  }

  void print_frame(std::size_t f) {
    if (!json_) {
      for (std::size_t d = 0; d < decoders_.size(); ++d)
        std::fputs(fmt::format("{} {} {} {}{}{}\n", printed_, decoders_.entry(d).name, outcomes_[d * chunk_ + f].nodes,
                               std::string_view(bits_[d]).substr(f * k_, k_),
                               outcomes_[d * chunk_ + f].reached_limit ? " reached_limit" : "", llr_text(d, f))
                       .c_str(),
                   out_);
      ++printed_;
      return;
    }
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t d = 0; d < decoders_.size(); ++d) {
      results.push_back({{"decoder", decoders_.entry(d).name},
                         {"nodes", outcomes_[d * chunk_ + f].nodes},
                         {"reached_limit", outcomes_[d * chunk_ + f].reached_limit},
                         {"bits", bits_[d].substr(f * k_, k_)}});
      if (llr_) {
        nlohmann::json llrs(nullptr);
        if (!llrs_[d].empty()) llrs = std::vector<float>(frame_llrs(d, f).begin(), frame_llrs(d, f).end());
        results.back()["llrs"] = std::move(llrs);
      }
    }
    // The element as it stands in an array dumped with an indent of 2.
    std::string element = nlohmann::json{{"frame", printed_}, {"decoders", results}}.dump(2);
    std::string indented = "  ";
    for (const char c : element) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    std::fputs(printed_ == 0 ? "[\n" : ",\n", out_);
    std::fputs(indented.c_str(), out_);
    ++printed_;
  }

  decoder_bank decoders_;
  std::size_t k_;
  std::size_t values_;
  bool json_;
  bool llr_;
  std::FILE* out_;
  std::size_t chunk_ = 1;
  std::vector<std::uint8_t> decoded_;
  std::vector<decode_outcome> outcomes_;  // chunk_ per decoder
  std::vector<std::string> bits_;         // the chunk's decoded bits per decoder, as digits
  std::vector<std::vector<float>> llrs_;  // with --llr, the chunk's LLRs per decoder; empty if it gives none
  std::uint64_t printed_ = 0;  // frames printed, which numbers the next from 0
  const stop_request never_{false};
};

// Reads every value of `source` once, without decoding: throws command_failure (65) for the first
// bad value or a last frame cut short.
void check_values(std::FILE* source, soft_format format, std::size_t frame_values, const std::string& name) {
  soft_value_reader reader(format, frame_values, name);
  std::vector<float> values;
  std::vector<char> piece(read_piece_bytes);
  try {
    for (std::size_t got = 0; (got = std::fread(piece.data(), 1, piece.size(), source)) > 0; values.clear())
      reader.feed({piece.data(), got}, values);
    if (std::ferror(source)) throw command_failure(exit_no_input, name + ": read error: " + std::strerror(errno));
    reader.finish(values);
  } catch (const soft_input_error& e) {
    throw command_failure(exit_data, e.what());
  }
}

}  // namespace

int run_decode(const decode_options& options, std::FILE* in, std::FILE* out) {
  const campaign_settings chosen = code_settings(options.code);
  const decoder_setting setting = chosen.decoders_at(options.ebn0_db);
  for (const decoder_entry* entry : chosen.decoders)
    if (const auto problem = unsupported_decoder(*entry, setting)) throw command_failure(exit_usage, *problem);

  const bool from_stdin = options.input == "-";
  const std::string name = from_stdin ? "standard input" : options.input;
  file_handle file;
  if (!from_stdin) {
    file.reset(std::fopen(options.input.c_str(), "rb"));
    if (!file) throw command_failure(exit_no_input, options.input + ": cannot open: " + std::strerror(errno));
  }
  std::FILE* source = from_stdin ? in : file.get();

  const soft_format format = options.format == "f32" ? soft_format::f32 : soft_format::text;
  // A file read whole before any frame is printed, so that bad input prints nothing; only a stream
  // is decoded as it arrives.
  struct stat status {};
  if (!from_stdin && ::fstat(::fileno(source), &status) == 0 && S_ISREG(status.st_mode)) {
    check_values(source, format, setting.shape().values(), name);
    std::rewind(source);
  }
  frame_printer printer(chosen.decoders, setting, options.json, options.llr, out);
  soft_value_reader reader(format, setting.shape().values(), name);
  std::vector<float> received;
  std::vector<char> piece(read_piece_bytes);
  try {
    for (;;) {
      const std::size_t got = std::fread(piece.data(), 1, piece.size(), source);
      if (got == 0) break;
      reader.feed({piece.data(), got}, received);
      if (received.size() >= printer.chunk_values()) printer.decode_whole_frames(received);
    }
    if (std::ferror(source)) throw command_failure(exit_no_input, name + ": read error: " + std::strerror(errno));
    reader.finish(received);
  } catch (const soft_input_error& e) {
    printer.decode_whole_frames(received);
    throw command_failure(exit_data, e.what());
  }
  printer.decode_whole_frames(received);
  printer.finish();
  return exit_ok;
}

command_runner add_decode_command(CLI::App& app, const command_io& io) {
  const auto options = std::make_shared<decode_options>();
  decode_options& decode = *options;
  CLI::App* decode_command = app.add_subcommand("decode", "decode received soft values, frame by frame");
  decode_command->add_option("input", decode.input, "FILE, or - for standard input")->type_name("FILE")->required();
  add_code_options(*decode_command, decode.code);
  decode_command
      ->add_option("--ebn0", decode.ebn0_db, "Eb/N0 in dB that sets the metrics' constants, " + ebn0_range_text())
      ->type_name("DB")
      ->capture_default_str()
      ->group(receiver_group);
  decode_command->add_option("--format", decode.format, "text (decimal numbers) or f32 (raw little-endian floats)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "f32"}))
      ->capture_default_str()
      ->group(receiver_group);
  add_receiver_options(*decode_command, decode.code);
  add_decoder_options(*decode_command, decode.code, "viterbi");
  decode_command->add_flag("--json", decode.json, "print JSON in place of one line per frame and decoder")
      ->group(output_group);
  decode_command
      ->add_flag("--llr", decode.llr, "print each bit's LLR ln P(0|r)/P(1|r) where the decoder gives them")
      ->group(output_group);
  decode_command->footer(
      decoder_table() + "\n" + node_limit_note + "\n" + "Values are numbers from " +
      fmt::format("{:g} to {:g}", received_range.lowest, received_range.highest) +
      ", where every decoder's metrics stay finite over any frame.\n"
      "A file is checked whole first: a bad value or a frame cut short stops with exit 65 before any frame\n"
      "is printed. Standard input is decoded as it arrives, in bounded memory for any length: there a bad\n"
      "value stops with 65 after the frames before it (with --json, the array is then left unclosed).\n"
      "Frames are numbered from 0, as in replay and the frame log; a frame whose search reached\n"
      "--node-limit ends its line with \"reached_limit\" (an erasure). With --llr a line ends with \"llr\"\n"
      "and one LLR per bit (positive: 0), or \"llr none\" for a decoder that gives none (null in JSON).\n\n"
      "Examples:\n"
      "  convsim decode --decoders viterbi,stack frame.txt     frame.txt from replay --received\n"
      "  convsim decode --format f32 --ebn0 3 --json - < values.f32\n");

  return [=, &io] {
    return run_decode(*options, io.in, io.out);
  };
}

}  // namespace convsim
