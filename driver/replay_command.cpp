// `convsim replay`: one frame of a campaign regenerated from its address (seed, point, frame), with
// the campaign's settings from a --dump-frames file or from the options: its received values (as
// `convsim decode` reads them), the bits sent, and each decoder's bits and effort.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "driver/command_options.h"
#include "driver/command_files.h"
#include "driver/replay_command.h"
#include "sim/replay.h"
#include "sim/settings_json.h"
#include "sim/staged_file.h"

namespace convsim {
namespace {

std::string bit_string(std::span<const std::uint8_t> bits) {
  std::string text(bits.size(), '0');
  for (std::size_t i = 0; i < bits.size(); ++i) text[i] = static_cast<char>('0' + bits[i]);
  return text;
}

// The values on one line; each float printed in its shortest form that reads back exactly.
std::string value_line(std::span<const float> values) {
  std::string line;
  for (const float v : values) line += fmt::format("{}{}", line.empty() ? "" : " ", v);
  return line + "\n";
}

}  // namespace

int run_replay(const replay_options& options, std::FILE* out) {
  const sweep_options& sweep = options.sweep;
  if (!options.received_path.empty())
    check_distinct_files({{"--received", options.received_path}},
                         {{"frames", options.frames_path}, {"--taps", sweep.code.taps_path}});
  // The frame log's settings, with the options given in their place; or the options alone.
  const auto logged = [&] {
    try {
      return settings_from_json(frame_log_settings(read_first_line(options.frames_path, max_log_line_bytes)));
    } catch (const frame_log_error& e) {
      throw command_failure(exit_data, options.frames_path + ": " + e.what());
    }
  };
  const campaign_settings settings =
      options.frames_path.empty() ? sweep_settings(sweep) : sweep_settings_over(logged(), sweep);
  const std::uint64_t point = parse_count(options.point, "--point");
  if (point >= settings.ebn0_db.size())
    throw command_failure(exit_usage,
                          fmt::format("--point: {} is beyond the campaign's {} points", point, settings.ebn0_db.size()));
  // The largest index of any campaign with these frames (its bits counted within 2^62).
  const std::uint64_t index = parse_count(options.frame, "--frame", max_counted_bits / settings.decoding.info_bits - 1);

  const replayed_frame frame = replay_frame(settings, point, index);
  if (!options.received_path.empty()) {
    try {
      replace_file(options.received_path, value_line(frame.received));
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }
  std::string text =
      fmt::format("# seed {}, point {} ({} dB), frame {}: code {}, {} information bits{}, channel {}\n",
                  settings.seed, point, settings.ebn0_db[point], index, settings.decoding.code.description(),
                  settings.decoding.info_bits,
                  settings.decoding.termination == termination::zero_tail
                      ? ""
                      : fmt::format(" ({})", termination_name(settings.decoding.termination)),
                  settings.channel == channel_model::gauss ? "gauss" : "classic");
  text += "received " + value_line(frame.received);
  text += "sent " + bit_string(frame.sent) + "\n";
  for (std::size_t d = 0; d < settings.decoders.size(); ++d) {
    std::uint64_t errors = 0;
    // The data bits; a CRC's follow them.
    for (std::size_t i = 0; i < settings.shape().data_bits(); ++i) errors += frame.decoded[d][i] != frame.sent[i] ? 1 : 0;
    text += fmt::format("{} {} nodes {} bit_errors {}{}\n", settings.decoders[d]->name, bit_string(frame.decoded[d]),
                        frame.outcomes[d].nodes, errors, frame.outcomes[d].reached_limit ? " reached_limit" : "");
    if (!frame.llrs[d].empty()) text += fmt::format("{} llr {:g}\n", settings.decoders[d]->name, fmt::join(frame.llrs[d], " "));
  }
  std::fputs(text.c_str(), out);
  return exit_ok;
}

command_runner add_replay_command(CLI::App& app, const command_io& io) {
  const auto options = std::make_shared<replay_options>();
  replay_options& replay = *options;
  CLI::App* replay_command =
      app.add_subcommand("replay", "regenerate a campaign's frame from its address and decode it again");
  replay_command->add_option("frames", replay.frames_path, "a --dump-frames FILE, whose first line gives the settings")
      ->type_name("FILE");
  add_code_options(*replay_command, replay.sweep.code);
  replay_command->add_option("--ebn0", replay.sweep.ebn0, "the campaign's points")
      ->type_name("POINTS")
      ->capture_default_str()
      ->group(receiver_group);
  replay_command->add_option("--channel", replay.sweep.channel, "gauss or classic")
      ->type_name("MODEL")
      ->check(CLI::IsMember({"gauss", "classic"}))
      ->capture_default_str()
      ->group(receiver_group);
  add_receiver_options(*replay_command, replay.sweep.code);
  replay_command->add_option("--seed", replay.sweep.seed, "seed of the frames")
      ->type_name("N")
      ->capture_default_str()
      ->group(receiver_group);
  add_decoder_options(*replay_command, replay.sweep.code, "viterbi,stack1");
  replay_command->add_option("--point", replay.point, "index of the Eb/N0 point, from 0")
      ->type_name("P")
      ->required()
      ->group("Frame");
  replay_command->add_option("--frame", replay.frame, "index of the frame in its point, 0 to 2^62 / K - 1")
      ->type_name("F")
      ->required()
      ->group("Frame");
  replay_command->add_option("--received", replay.received_path, "also write the received values alone to FILE")
      ->type_name("FILE")
      ->check(file_name())
      ->group(output_group);
  replay_command->footer(
      decoder_table() + "\n" + node_limit_note +
      "\n"
      "Examples:\n"
      "  convsim replay wrong.log --point 2 --frame 1834        a frame of sweep --dump-frames wrong.log\n"
      "  convsim replay --ebn0 3:1:5 --seed 7 --point 0 --frame 12 --received frame.txt\n");

  return [=, &io] {
    options->sweep.given = given_options(*replay_command);
    return run_replay(*options, io.out);
  };
}

}  // namespace convsim
