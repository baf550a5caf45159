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
    named_code{"lte-tbcc", "133,171,165", 15, lte, termination::tail_biting},
};

}  // namespace

std::span<const named_code> named_codes() { return codes; }

const named_code* named_code_of(const convolutional_code& code) {
  if (!code.has_octal_form()) return nullptr;
  for (const named_code& entry : codes)
    if (convolutional_code::from_octal(entry.generators).octal() == code.octal()) return &entry;
  return nullptr;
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
                   (closest.empty() ? "" : "; did you mean " + std::string(closest) + "?") + " The named codes are " +
                   known);
}

}  // namespace convsim
