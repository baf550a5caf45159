// Received soft values from outside the program, for decoding: decimal text or raw little-endian
// 32-bit floats. Every value is checked to be finite here, because the engines require it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace convsim {

enum class soft_format { text, f32 };

// A value that cannot be used; what() names the input, the frame (from 1) and the value's position
// in it (from 1).
class soft_input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `data` (the whole input) as frames of `frame_values` values: in text, numbers separated
// by white space; in f32, 4 bytes per value, least significant first. Throws soft_input_error for a
// value that is not a number, out of the float range or not finite, and for a last frame cut short.
std::vector<float> parse_soft_values(std::string_view data, soft_format format, std::size_t frame_values,
                                     const std::string& input_name);

}  // namespace convsim
