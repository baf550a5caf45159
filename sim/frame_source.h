// The frames a campaign sends, each a pure function of the settings and its address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code/gauss_channel.h"
#include "code/receiver_channel.h"
#include "sim/campaign_settings.h"

namespace convsim {

// The frames of one point: frame `index` (from 0) is its information bits (settings.info_bits) and
// received values (settings.shape().values()) as the receiver hands them to the decoders (hard
// decisions or quantised levels when the settings ask for them), a pure function of the settings,
// the point and the index. A punctured frame's unsent positions hold 0: the noise of every position
// is drawn as for the unpunctured frame (so a frame's noise stays a function of its address), at the
// Es/N0 of the punctured rate, and the channel drops the unsent ones. With a given crossover the noise is that of the AWGN channel whose hard
// decisions have it.
class frame_source {
 public:
  frame_source(const campaign_settings& settings, std::size_t point, const noise_kernels& noise = best_noise_kernels());
  void frame(std::uint64_t index, std::span<std::uint8_t> info, std::span<float> received) const;

 private:
  const campaign_settings& settings_;
  std::size_t point_;
  noise_kernels noise_;
  float sigma_;
  std::optional<receiver_channel> receiver_;  // absent for soft values, which pass as they are
  std::vector<std::uint8_t> sent_;            // a punctured frame's sent positions (frame_shape)
};

}  // namespace convsim
