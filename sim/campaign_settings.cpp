#include "sim/campaign_settings.h"

namespace convsim {

std::vector<const decoder_entry*> decoders_named(std::initializer_list<std::string_view> names) {
  std::vector<const decoder_entry*> entries;
  for (const std::string_view name : names) entries.push_back(&decoder_named(name));
  return entries;
}

std::optional<std::string> unsupported_campaign(const campaign_settings& settings) {
  if (settings.channel == channel_model::classic && settings.decoding.puncture.punctures())
    return std::string("the classic channel sends every code bit of the classic frame: it takes no puncturing");
  for (const double ebn0 : settings.ebn0_db)
    for (const decoder_entry* entry : settings.decoders)
      if (auto problem = unsupported_decoder(*entry, settings.decoders_at(ebn0))) return problem;
  return std::nullopt;
}

}  // namespace convsim
