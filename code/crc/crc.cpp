#include "code/crc/crc.h"

#include <array>
#include <bit>
#include <charconv>

namespace convsim {
namespace {

struct named_crc {
  std::string_view name;
  std::uint64_t polynomial;
};

// 3GPP TS 36.212, 5.1.1.
constexpr std::array<named_crc, 4> lte_crcs{{
    {"CRC8", 0x19B},         // D^8 + D^7 + D^4 + D^3 + D + 1
    {"CRC16", 0x11021},      // D^16 + D^12 + D^5 + 1
    {"CRC24A", 0x1864CFB},   // D^24 + D^23 + D^18 + D^17 + D^14 + D^11 + D^10 + D^7 + D^6 + D^5 + D^4 + D^3 + D + 1
    {"CRC24B", 0x1800063},   // D^24 + D^23 + D^6 + D^5 + D + 1
}};

}  // namespace

crc_code::crc_code(std::string name, std::uint64_t polynomial)
    : name_(std::move(name)), polynomial_(polynomial), degree_(std::bit_width(polynomial) - 1) {}

crc_code crc_code::parse(std::string_view text) {
  for (const named_crc& crc : lte_crcs)
    if (crc.name == text) return crc_code(std::string(text), crc.polynomial);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint64_t value = 0;
    const char* first = text.data() + 2;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, 16);
    if (error == std::errc{} && end == last) {
      if (value < 2 || std::bit_width(value) - 1 > max_degree)
        throw code_error("a CRC polynomial has degree 1 to " + std::to_string(max_degree) + " (written with its leading term)");
      if ((value & 1U) == 0) throw code_error("a CRC polynomial needs the constant term 1");
      return crc_code(std::string(text), value);
    }
  }
  throw code_error("unknown CRC \"" + std::string(text) + "\"; choose from " + name_list() +
                   " or give a polynomial in hexadecimal with its leading term, such as 0x11021");
}

std::string crc_code::name_list() {
  std::string list;
  for (const named_crc& crc : lte_crcs) list += (list.empty() ? "" : ", ") + std::string(crc.name);
  return list;
}

std::uint64_t crc_code::parity(std::span<const std::uint8_t> data) const {
  const std::uint64_t top = std::uint64_t{1} << (degree_ - 1);
  const std::uint64_t mask = (top << 1) - 1;
  std::uint64_t reg = 0;
  for (const std::uint8_t bit : data) {
    const bool feedback = ((reg & top) != 0) != (bit != 0);
    reg = (reg << 1) & mask;
    if (feedback) reg ^= polynomial_ & mask;
  }
  return reg;
}

void crc_code::attach(std::span<std::uint8_t> block) const {
  const std::size_t data = block.size() - static_cast<std::size_t>(degree_);
  const std::uint64_t p = parity(block.first(data));
  for (int i = 0; i < degree_; ++i) block[data + static_cast<std::size_t>(i)] = (p >> (degree_ - 1 - i)) & 1U;
}

bool crc_code::check(std::span<const std::uint8_t> block) const {
  const std::size_t data = block.size() - static_cast<std::size_t>(degree_);
  const std::uint64_t p = parity(block.first(data));
  for (int i = 0; i < degree_; ++i)
    if (block[data + static_cast<std::size_t>(i)] != ((p >> (degree_ - 1 - i)) & 1U)) return false;
  return true;
}

}  // namespace convsim
