// A campaign's settings: what every decoder is built for (one decoder_settings value), the
// decoders, the Eb/N0 points, the stop rule, the channel model, the seed and the thread count, with
// the limits every campaign stays within.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/convolutional_code.h"
#include "code/frame_shape.h"
#include "decoders/decoder_factory.h"

namespace convsim {

// gauss: the counter-based Philox channel (code/gauss_channel.h), frames addressed by
// (seed, point index, frame index). classic: the classic run's 15-bit channel
// (code/classic_frames.h), frame i (from 1) of every point seeded with seed + i, as the classic
// run seeds its frames from the clock.
enum class channel_model { gauss, classic };

// A batch holds frames_per_batch frames, fewer when frames are so long that it would hold more
// than batch_value_budget received values, so that its buffers stay small for any frame length.
inline constexpr std::size_t frames_per_batch = 256;
inline constexpr std::size_t batch_value_budget = std::size_t{1} << 20;
constexpr std::size_t batch_frames(const frame_shape& shape) {
  const std::size_t fit = batch_value_budget / shape.values();
  return fit >= frames_per_batch ? frames_per_batch : fit < 1 ? 1 : fit;
}

// The largest campaign: frames of up to a million information bits, node limits that fit 32 bits,
// a thousand points, and bit counts (frames times information bits) and frame indices well inside
// 64 bits.
inline constexpr std::size_t max_info_bits = 1'000'000;
inline constexpr std::uint64_t max_node_limit = (std::uint64_t{1} << 32) - 2;
inline constexpr std::size_t max_points = 1000;
inline constexpr std::uint64_t max_counted_bits = std::uint64_t{1} << 62;
inline constexpr unsigned max_threads = 1024;

struct stop_rule {
  std::uint64_t min_frame_errors = 100;  // every decoder must reach it
  std::uint64_t max_frames = 10'000'000;
  std::optional<double> max_seconds;  // per point
};

struct campaign_settings {
  explicit campaign_settings(convolutional_code c) : decoding{std::move(c)} {}

  decoder_settings decoding;                 // what every decoder is built for, but the Eb/N0
  std::vector<const decoder_entry*> decoders;  // from decoder_catalogue()
  std::vector<double> ebn0_db;
  stop_rule stop;
  channel_model channel = channel_model::gauss;
  unsigned threads = 1;
  std::uint64_t seed = 1;

  frame_shape shape() const { return decoding.shape(); }
  std::size_t batch_size() const { return batch_frames(shape()); }
  decoder_setting decoders_at(double ebn0) const { return at_ebn0(decoding, ebn0); }
};

// The catalogue's entries called `names`, in order; throws std::invalid_argument for an unknown one.
std::vector<const decoder_entry*> decoders_named(std::initializer_list<std::string_view> names);

// Why the settings cannot run (a decoder that cannot be built for them); empty when they can.
std::optional<std::string> unsupported_campaign(const campaign_settings& settings);

}  // namespace convsim
