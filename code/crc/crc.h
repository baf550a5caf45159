// A cyclic redundancy check appended to a frame's information bits before encoding, so that a list
// decoder can tell a right path from a wrong one. Bits go in first to last as the coefficients of
// the highest to the lowest powers of D; the register starts at 0; the L parity bits that follow
// are the remainder of a(D) D^L divided by g(D), highest power first (3GPP TS 36.212, 5.1.1), so
// the whole block is a multiple of g(D).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "code/convolutional_code.h"

namespace convsim {

class crc_code {
 public:
  static constexpr int max_degree = 32;

  // A name of 3GPP TS 36.212 (LTE), 5.1.1: "CRC8" (D^8 + D^7 + D^4 + D^3 + D + 1), "CRC16"
  // (D^16 + D^12 + D^5 + 1), "CRC24A" and "CRC24B"; or a polynomial by value in hexadecimal with
  // its leading term, "0x11021" for CRC16: degree 1 to 32 and a constant term of 1 (a factor D
  // would only delay the check). Throws code_error naming the problem.
  static crc_code parse(std::string_view text);
  // The names parse knows, "CRC8, CRC16, CRC24A, CRC24B", for the help and errors.
  static std::string name_list();

  int degree() const { return degree_; }
  // The generator with its leading term, bit i the coefficient of D^i.
  std::uint64_t polynomial() const { return polynomial_; }
  // The name parse took, or "0x..." for a polynomial given by value.
  const std::string& name() const { return name_; }

  // Overwrites the last degree() bits of `block` with the parity of the bits before them.
  void attach(std::span<std::uint8_t> block) const;
  // Whether the last degree() bits of `block` are the parity of the bits before them.
  bool check(std::span<const std::uint8_t> block) const;

  bool operator==(const crc_code& other) const { return polynomial_ == other.polynomial_; }

 private:
  crc_code(std::string name, std::uint64_t polynomial);
  std::uint64_t parity(std::span<const std::uint8_t> data) const;

  std::string name_;
  std::uint64_t polynomial_;
  int degree_;
};

}  // namespace convsim
