// `convsim decode`: decodes received soft values read from a file or standard input. The whole
// input is read and checked before anything is printed, so bad data prints nothing but the error.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "driver/commands.h"
#include "sim/decoder_bank.h"
#include "sim/soft_input.h"

namespace convsim {
namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string read_all(std::FILE* in, const std::string& name) {
  std::string data;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, got);
  if (std::ferror(in)) throw command_failure(exit_no_input, name + ": read error: " + std::strerror(errno));
  return data;
}

}  // namespace

int run_decode(const decode_options& options, std::FILE* in, std::FILE* out) {
  const chosen_code chosen = choose_code(options.code);
  const std::vector<double> point{options.ebn0_db};
  if (const auto problem =
          unsupported_setting(chosen.code, chosen.info_bits, chosen.decoders, chosen.engine, point, chosen.node_limit))
    throw command_failure(exit_usage, *problem);

  const bool from_stdin = options.input == "-";
  const std::string name = from_stdin ? "standard input" : options.input;
  std::unique_ptr<std::FILE, file_closer> file;
  if (!from_stdin) {
    file.reset(std::fopen(options.input.c_str(), "rb"));
    if (!file) throw command_failure(exit_no_input, options.input + ": cannot open: " + std::strerror(errno));
  }
  const std::string data = read_all(from_stdin ? in : file.get(), name);

  decoder_bank bank(chosen.code, chosen.taps, chosen.info_bits, options.ebn0_db, chosen.decoders, chosen.engine,
                    chosen.node_limit);
  std::vector<float> received;
  try {
    received = parse_soft_values(data, options.format == "f32" ? soft_format::f32 : soft_format::text,
                                 bank.frame_values(), name);
  } catch (const soft_input_error& e) {
    throw command_failure(exit_data, e.what());
  }

  const std::size_t k = chosen.info_bits;
  const std::size_t frames = received.size() / bank.frame_values();
  std::vector<std::vector<std::uint8_t>> decoded(bank.size(), std::vector<std::uint8_t>(frames * k));
  std::vector<std::vector<frame_decoding>> outcomes(bank.size(), std::vector<frame_decoding>(frames));
  const std::atomic<bool> never{false};
  for (std::size_t d = 0; d < bank.size(); ++d) bank.decode(d, received, decoded[d], outcomes[d], never);

  const auto bits_of = [&](std::size_t d, std::size_t f) {
    std::string bits(k, '0');
    for (std::size_t i = 0; i < k; ++i) bits[i] = static_cast<char>('0' + decoded[d][f * k + i]);
    return bits;
  };
  if (options.json) {
    nlohmann::json document = nlohmann::json::array();
    for (std::size_t f = 0; f < frames; ++f) {
      nlohmann::json results = nlohmann::json::array();
      for (std::size_t d = 0; d < bank.size(); ++d)
        results.push_back({{"decoder", decoder_name(chosen.decoders[d])},
                           {"nodes", outcomes[d][f].node_count},
                           {"reached_limit", outcomes[d][f].reached_limit},
                           {"bits", bits_of(d, f)}});
      document.push_back({{"frame", f + 1}, {"decoders", results}});
    }
    std::fputs((document.dump(2) + "\n").c_str(), out);
  } else {
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t d = 0; d < bank.size(); ++d)
        std::fputs(fmt::format("{} {} {} {}\n", f + 1, decoder_name(chosen.decoders[d]), outcomes[d][f].node_count,
                               bits_of(d, f))
                       .c_str(),
                   out);
  }
  return exit_ok;
}

}  // namespace convsim
