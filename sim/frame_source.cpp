#include "sim/frame_source.h"

#include "code/classic_frames.h"

namespace convsim {

frame_source::frame_source(const campaign_settings& settings, std::size_t point, const noise_kernels& noise)
    : settings_(settings),
      point_(point),
      noise_(noise),
      sent_(sent_mask(settings.decoding.puncture, settings.decoding.code.n(), settings.shape().steps())) {
  const decoder_setting setting = settings.decoders_at(settings.ebn0_db[point]);
  if (settings.decoding.channel.kind != channel_kind::soft) receiver_ = setting.receiver();
  sigma_ = static_cast<float>(settings.decoding.channel.crossover ? receiver_->sigma()
                                                          : noise_sigma(setting.ebn0_db, setting.shape().rate()));
}

void frame_source::frame(std::uint64_t index, std::span<std::uint8_t> info, std::span<float> received) const {
  if (settings_.channel == channel_model::gauss)
    transmit_frame(settings_.decoding.code, {settings_.seed, static_cast<std::uint32_t>(point_), index}, sigma_, info, received,
                   noise_, settings_.decoding.termination, settings_.decoding.crc ? &*settings_.decoding.crc : nullptr);
  else
    classic_transmit_frame(settings_.decoding.code, settings_.ebn0_db[point_],
                           static_cast<std::uint32_t>(settings_.seed + index + 1), info, received,
                           settings_.decoding.termination);
  if (receiver_) receiver_->deliver(received, received);
  for (std::size_t i = 0; i < sent_.size(); ++i)
    if (!sent_[i]) received[i] = 0.0f;
}

}  // namespace convsim
