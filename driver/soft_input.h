// Received soft values from outside the program, for decoding: decimal text or raw little-endian
// 32-bit floats, read piece by piece so that an input of any length needs bounded memory. Every
// value is checked to be finite and within received_range here, because the engines require it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace convsim {

enum class soft_format { text, f32 };

// A value that cannot be used; what() names the input, the frame and the value's position in it
// (both from 0, as frames are numbered everywhere), with the offending text made printable.
class soft_input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest number the text format takes, so that a token never needs unbounded memory.
inline constexpr std::size_t max_soft_token_chars = 1000;

// Reads frames of `frame_values` values from an input given in pieces of any size (a number or a
// float's bytes may straddle two pieces). In text, numbers separated by white space; in f32, 4
// bytes per value, least significant first. Throws soft_input_error for a value that is not a
// number, out of the float range, not finite, outside received_range (decoders/decoder_factory.h)
// or longer than max_soft_token_chars, and at the end
// for a last value or frame cut short; the values before the bad one have been delivered.
class soft_value_reader {
 public:
  soft_value_reader(soft_format format, std::size_t frame_values, std::string input_name);

  // Appends to `values` every value that `piece` completes.
  void feed(std::string_view piece, std::vector<float>& values);
  // The end of the input: appends a last number ended by it, and checks that the frames are whole.
  void finish(std::vector<float>& values);

 private:
  void take_token(std::string_view token, std::vector<float>& values);
  void feed_text(std::string_view piece, std::vector<float>& values);
  void feed_f32(std::string_view piece, std::vector<float>& values);
  void take_word(std::uint32_t word, std::vector<float>& values);
  std::string where() const;

  soft_format format_;
  std::size_t frame_values_;
  std::string input_;
  std::string pending_;      // a number or float not yet ended
  std::uint64_t count_ = 0;  // values read so far
};

// Parses `data` (the whole input) with a soft_value_reader.
std::vector<float> parse_soft_values(std::string_view data, soft_format format, std::size_t frame_values,
                                     const std::string& input_name);

}  // namespace convsim
