// What a campaign may hold in memory at worst, and the refusal of one that cannot fit, naming the
// options that would make it fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/campaign_settings.h"

namespace convsim {

// The memory a campaign may hold at worst: every worker's batch buffers and decoders (search
// decoders at their node limit), the largest over the points.
struct memory_estimate {
  std::uint64_t node_bytes = 0;   // the search decoders' node storage, all workers
  std::uint64_t frame_bytes = 0;  // batch buffers and per-frame decoder memory, all workers
  std::uint64_t total() const { return node_bytes + frame_bytes; }
};
memory_estimate estimate_memory(const campaign_settings& settings);
// Why a machine with `machine_bytes` of memory should not run the campaign, naming the estimate
// and the options that lower it; empty when the estimate fits.
std::optional<std::string> memory_refusal(const campaign_settings& settings, std::uint64_t machine_bytes);

// The machine's physical memory, which a campaign's worst case must fit in.
std::uint64_t machine_memory();

}  // namespace convsim
