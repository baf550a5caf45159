#include "code/named_codes.h"

#include "code/text.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace convsim {
namespace {

constexpr std::string_view larsen = "Larsen 1973, maximum free distance";
constexpr std::string_view layland_lushbaugh = "Layland and Lushbaugh 1971; WSPR (K1JT)";
constexpr std::string_view lte = "3GPP TS 36.212 5.1.3.1, LTE control channels, tail-biting";

// Rows in each standard's order of its outputs (see the header for the sources).
constexpr std::array<named_rate, 4> wifi_rates{{{"1/2", ""}, {"2/3", "11,10"}, {"3/4", "110,101"}, {"5/6", "11010,10101"}}};
constexpr std::array<named_rate, 5> dvb_rates{
    {{"1/2", ""}, {"2/3", "10,11"}, {"3/4", "101,110"}, {"5/6", "10101,11010"}, {"7/8", "1000101,1111010"}}};

constexpr std::array codes{
    named_code{"larsen-k3", "7,5", 5, larsen},
    named_code{"larsen-k4", "17,15", 6, larsen},
    named_code{"larsen-k5", "35,23", 7, larsen},
    named_code{"larsen-k6", "75,53", 8, larsen},
    named_code{"larsen-k7", "171,133", 10, larsen},
    named_code{"larsen-k8", "371,247", 10, larsen},
    named_code{"larsen-k9", "753,561", 12, larsen},
    named_code{"larsen-k11", "2335,3661", 14, larsen},
    named_code{"larsen-k12", "4335,5723", 15, larsen},
    named_code{"larsen-k13", "10533,17661", 16, larsen},
    named_code{"larsen-k14", "21675,27123", 16, larsen},
    named_code{"larsen-k15", "56721,61713", 18, larsen},
    named_code{"larsen-k7-r3", "133,145,175", 15, larsen},
    named_code{"layland-lushbaugh-k32", "21262405517,34217103047", 0, layland_lushbaugh},
    named_code{"lte-tbcc", "133,171,165", 15, lte, {}, termination::tail_biting},
    named_code{"wifi", "133,171", 10, "IEEE 802.11a-1999 17.3.5, 802.11n-2009 20.3.11.6", wifi_rates},
    named_code{"dvb-s", "171,133", 10, "ETSI EN 300 421 (DVB-S) Table 2", dvb_rates},
    named_code{"ccsds", "171,~133", 10, "CCSDS 131.0-B 3.3-3.4 (G2 inverted)", dvb_rates},
    named_code{"gsm", "23,33", 0, "3GPP TS 45.003 4.1.3"},
};

}  // namespace

std::span<const named_code> named_codes() { return codes; }

const named_code* named_code_of(const convolutional_code& code, std::string_view punctured) {
  if (!code.has_octal_form()) return nullptr;
  const named_code* first = nullptr;
  for (const named_code& entry : codes) {
    if (convolutional_code::from_octal(entry.generators).octal() != code.octal()) continue;
    if (first == nullptr) first = &entry;
    if (!punctured.empty() &&
        std::any_of(entry.rates.begin(), entry.rates.end(), [&](const named_rate& r) { return r.pattern == punctured; }))
      return &entry;
  }
  return first;
}

const named_code& find_named_code(std::string_view name) {
  const auto* found = std::find_if(codes.begin(), codes.end(), [&](const named_code& c) { return c.name == name; });
  if (found != codes.end()) return *found;
  std::string known;
  std::vector<std::string_view> names;
  for (const named_code& c : codes) {
    known += (known.empty() ? "" : ", ") + std::string(c.name);
    names.push_back(c.name);
  }
  const std::string_view closest = closest_name(printable(name), names);
  throw code_error("no code is named \"" + printable(name) + "\"" +
                   (closest.empty() ? "; the" : "; did you mean " + std::string(closest) + "? The") +
                   " named codes are " + known);
}

puncture_pattern standard_puncturing(const convolutional_code& code, std::string_view rate) {
  std::string known;
  if (code.has_octal_form())
    for (const named_code& entry : codes) {
      if (entry.rates.empty() || convolutional_code::from_octal(entry.generators).octal() != code.octal()) continue;
      for (const named_rate& r : entry.rates)
        if (r.rate == rate) return r.pattern.empty() ? puncture_pattern{} : puncture_pattern::parse(r.pattern);
      if (known.empty()) known = rate_list(entry);
    }
  if (known.empty())
    throw code_error("no standard punctures " + code.description() + "; --puncture gives a pattern for any code");
  throw code_error("no standard rate \"" + printable(rate) + "\" for " + code.description() + "; the rates are " +
                   known);
}

std::string rate_list(const named_code& entry) {
  std::string list;
  for (const named_rate& r : entry.rates) list += (list.empty() ? "" : ", ") + std::string(r.rate);
  return list;
}

}  // namespace convsim
