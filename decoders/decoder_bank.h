// The decoders a campaign compares, built once for one point's setting and kept in the campaign's
// order: batches, replays and `decode` all decode their frames through a bank.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "decoders/decoder_factory.h"

namespace convsim {

class decoder_bank {
 public:
  // Throws what make_decoder throws.
  decoder_bank(std::span<const decoder_entry* const> entries, const decoder_setting& setting)
      : entries_(entries.begin(), entries.end()) {
    for (const decoder_entry* entry : entries_) decoders_.push_back(make_decoder(*entry, setting));
  }

  std::size_t size() const { return decoders_.size(); }
  const decoder_entry& entry(std::size_t d) const { return *entries_[d]; }
  frame_decoder& operator[](std::size_t d) { return *decoders_[d]; }

 private:
  std::vector<const decoder_entry*> entries_;
  std::vector<std::unique_ptr<frame_decoder>> decoders_;
};

}  // namespace convsim
