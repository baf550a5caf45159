// Single frames of a campaign: the log of the frames some decoder got wrong or erased (JSON lines
// under a header that holds the campaign's settings), and any frame regenerated from its address
// (seed, point, frame) and decoded again, to be studied alone.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/frame_decoder.h"
#include "sim/campaign.h"

namespace convsim {

// A frame log that cannot be read: what() says why.
class frame_log_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first line of a frame log: {"format": "convsim frames", "version": 1, "settings": ...}, the
// settings as settings_json gives them.
std::string frame_log_header(const campaign_settings& settings);
// One frame: {"seed", "point", "ebn0_db", "frame", "decoders": [{"decoder", "bit_errors", "nodes",
// "reached_limit"}, ...]}; a decoder that gives LLRs adds "least_abs_llr", the smallest |L| of the
// frame's data bits (replay prints them all).
std::string frame_log_line(const campaign_settings& settings, std::size_t point, const notable_frame& frame);
// The settings in a frame log's first line, as settings_json wrote them; throws frame_log_error
// for a line that is no frame log's header or settings that settings_from_json refuses.
nlohmann::json frame_log_settings(std::string_view log);
// Whether a frame line of an earlier log lies in the whole batches of `begun` (the points a
// checkpoint saved), of `batch_frames` frames each: a campaign taken up again keeps those lines and
// logs the later frames anew.
bool frame_log_line_kept(std::string_view line, std::span<const point_result> begun, std::size_t batch_frames);

struct replayed_frame {
  std::vector<std::uint8_t> sent;                  // the information bits
  std::vector<float> received;                     // n (k + K - 1) values
  std::vector<std::vector<std::uint8_t>> decoded;  // per decoder, in the campaign's order
  std::vector<decode_outcome> outcomes;
  std::vector<std::vector<float>> llrs;  // per decoder, one per information bit; empty if it gives none
};

// Frame `frame` of point `point`, sent as the campaign sent it and decoded by each of its decoders.
replayed_frame replay_frame(const campaign_settings& settings, std::size_t point, std::uint64_t frame);

}  // namespace convsim
