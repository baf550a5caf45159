#include "sim/memory_estimate.h"

#include <fmt/format.h>
#include <unistd.h>

#include <limits>

#include "decoders/frame_decoder.h"

namespace convsim {
namespace {

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9); }


}  // namespace

memory_estimate estimate_memory(const campaign_settings& settings) {
  const frame_shape shape = settings.shape();
  // info, decoded, LLRs, received and outcomes of one batch
  std::uint64_t frame_bytes =
      settings.batch_size() *
      (2 * shape.info_bits + shape.info_bits * sizeof(float) + shape.values() * sizeof(float) + sizeof(decode_outcome));
  std::uint64_t node_bytes = 0;
  // The node limit and frame are the same at every point; Eb/N0 changes no buffer size.
  const double ebn0 = settings.ebn0_db.empty() ? 5.0 : settings.ebn0_db.front();
  for (const decoder_entry* entry : settings.decoders) {
    const decoder_memory m = decoder_memory_bound(*entry, settings.decoders_at(ebn0));
    node_bytes += m.node_bytes;
    frame_bytes += m.frame_bytes;
  }
  return {settings.threads * node_bytes, settings.threads * frame_bytes};
}

std::optional<std::string> memory_refusal(const campaign_settings& settings, std::uint64_t machine_bytes) {
  const memory_estimate estimate = estimate_memory(settings);
  if (estimate.total() <= machine_bytes) return std::nullopt;
  const std::string lower = estimate.node_bytes >= estimate.frame_bytes ? "--node-limit" : "--info-bits";
  return fmt::format(
      "the campaign may need {} of memory ({} per worker thread, the search decoders at their node limit), more "
      "than this machine's {}; lower {}{}",
      gigabytes(estimate.total()), gigabytes(estimate.total() / settings.threads), gigabytes(machine_bytes), lower,
      settings.threads > 1 ? " or --threads" : "");
}

std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace convsim
