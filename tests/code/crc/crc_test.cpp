// The CRCs against the published check values (the parity of the ASCII bytes "123456789", most
// significant bit first, as the CRC catalogue lists CRC-16/XMODEM and CRC-24/LTE-A, LTE-B and
// CRC-8/LTE), against polynomial long division, and against the errors every CRC must catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "code/crc/crc.h"

namespace convsim {
namespace {

std::vector<std::uint8_t> bits_of(const std::string& text, int extra) {
  std::vector<std::uint8_t> bits;
  for (const char c : text)
    for (int i = 7; i >= 0; --i) bits.push_back((static_cast<unsigned char>(c) >> i) & 1U);
  bits.resize(bits.size() + static_cast<std::size_t>(extra));
  return bits;
}

TEST(crc, parity_matches_the_published_check_values) {
  const struct {
    const char* name;
    std::uint64_t check;
  } cases[] = {{"CRC8", 0xEA}, {"CRC16", 0x31C3}, {"CRC24A", 0xCDE703}, {"CRC24B", 0x23EF52}, {"0x11021", 0x31C3}};
  for (const auto& c : cases) {
    const crc_code crc = crc_code::parse(c.name);
    std::vector<std::uint8_t> block = bits_of("123456789", crc.degree());
    crc.attach(block);
    std::uint64_t parity = 0;
    for (std::size_t i = 72; i < block.size(); ++i) parity = (parity << 1) | block[i];
    EXPECT_EQ(parity, c.check) << c.name;
    EXPECT_TRUE(crc.check(block)) << c.name;
  }
}

// The block read as a polynomial, first bit highest, leaves no remainder by g(D).
bool divisible(std::vector<std::uint8_t> block, std::uint64_t g, int degree) {
  for (std::size_t i = 0; i + static_cast<std::size_t>(degree) < block.size(); ++i)
    if (block[i] != 0)
      for (int j = 0; j <= degree; ++j) block[i + static_cast<std::size_t>(j)] ^= (g >> (degree - j)) & 1U;
  for (const std::uint8_t b : block)
    if (b != 0) return false;
  return true;
}

TEST(crc, blocks_are_multiples_of_the_generator_and_errors_show) {
  std::mt19937_64 random(7);
  for (const char* name : {"CRC8", "CRC16", "CRC24A", "CRC24B", "0x7", "0x1F1"}) {
    const crc_code crc = crc_code::parse(name);
    for (const std::size_t data : {1U, 5U, 40U, 64U}) {
      std::vector<std::uint8_t> block(data + static_cast<std::size_t>(crc.degree()));
      for (auto& b : block) b = random() & 1U;
      crc.attach(block);
      EXPECT_TRUE(divisible(block, crc.polynomial(), crc.degree())) << name << " " << data;
      ASSERT_TRUE(crc.check(block));
      // A generator with a constant term divides no single D^i, and a degree-8 or higher LTE
      // generator no D^i + D^j in blocks this short (their periods exceed 100).
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] ^= 1U;
        EXPECT_FALSE(crc.check(block)) << name << " flip " << i;
        if (crc.degree() >= 8)
          for (std::size_t j = i + 1; j < block.size(); ++j) {
            block[j] ^= 1U;
            EXPECT_FALSE(crc.check(block)) << name << " flips " << i << ", " << j;
            block[j] ^= 1U;
          }
        block[i] ^= 1U;
      }
    }
  }
}

TEST(crc, parse_refuses_what_is_no_crc) {
  for (const char* text : {"", "CRC9", "crc16", "0x", "0x1", "0x10", "0x1g", "0x1FFFFFFFFF", "11021", "0x-3"})
    EXPECT_THROW(crc_code::parse(text), code_error) << text;
  EXPECT_EQ(crc_code::parse("0x1FFFFFFFF").degree(), 32);
  EXPECT_EQ(crc_code::parse("CRC24A").degree(), 24);
}

}  // namespace
}  // namespace convsim
