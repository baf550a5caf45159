// The messages of a campaign spread over processes: the settings sent once, and each batch's result
// packed in 64-bit words (tallies, timings, notable frames), so that the wire format is tested
// without MPI.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/campaign.h"

namespace convsim {

using words = std::vector<std::uint64_t>;

// What a helping process needs to decode a campaign's batches: the settings, its thread count and
// whether to collect notable frames.
std::string campaign_setup(const campaign_settings& settings, bool collect_notable);
// Throws settings_error or nlohmann::json::exception for a message campaign_setup cannot have made.
campaign_settings settings_of_setup(const std::string& setup, bool& collect_notable);

words pack(const batch_result& outcome);
// Throws std::out_of_range for a message cut short, std::invalid_argument for a histogram that
// cannot be.
batch_result unpack(std::span<const std::uint64_t> w);

std::string as_bytes(const words& w);
// The whole words of `bytes`.
words as_words(const std::string& bytes);

}  // namespace convsim
