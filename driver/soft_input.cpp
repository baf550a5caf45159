#include "driver/soft_input.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "code/text.h"
#include "decoders/decoder_factory.h"

namespace convsim {
namespace {

// Beyond received_range some metric of some decoder is no longer a finite float.
std::string outside_range(float value) {
  return fmt::format("{:g} is outside {:g} to {:g}, where every decoder's metrics stay finite", value,
                     received_range.lowest, received_range.highest);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

soft_value_reader::soft_value_reader(soft_format format, std::size_t frame_values, std::string input_name)
    : format_(format), frame_values_(frame_values), input_(std::move(input_name)) {}

std::string soft_value_reader::where() const {
  return fmt::format("{}: frame {}, value {}", input_, count_ / frame_values_, count_ % frame_values_);
}

void soft_value_reader::take_token(std::string_view token, std::vector<float>& values) {
  if (token.size() > max_soft_token_chars)
    throw soft_input_error(
        fmt::format("{}: \"{}...\" is longer than {} characters", where(), printable(token.substr(0, 20)),
                    max_soft_token_chars));
  // from_chars takes no leading '+', which a number may carry.
  const std::string_view digits = token.size() > 1 && token[0] == '+' && token[1] != '-' ? token.substr(1) : token;
  float value = 0.0f;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if ((error != std::errc() && error != std::errc::result_out_of_range) || stop != digits.data() + digits.size())
    throw soft_input_error(fmt::format("{}: \"{}\" is not a number", where(), printable(token)));
  // from_chars reports underflow too; a value that underflows is the float it rounds to (0 or a
  // subnormal), and only one too large for a float is refused.
  if (error == std::errc::result_out_of_range) {
    value = std::strtof(std::string(digits).c_str(), nullptr);
    if (std::isinf(value))
      throw soft_input_error(fmt::format("{}: \"{}\" is beyond the range of a 32-bit float", where(), printable(token)));
  }
  if (!std::isfinite(value)) throw soft_input_error(fmt::format("{}: \"{}\" is not finite", where(), printable(token)));
  if (!received_range.contains(value)) throw soft_input_error(fmt::format("{}: {}", where(), outside_range(value)));
  values.push_back(value);
  ++count_;
}

void soft_value_reader::feed_text(std::string_view piece, std::vector<float>& values) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (is_space(piece[i])) {
      if (!pending_.empty()) {
        take_token(pending_, values);
        pending_.clear();
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < piece.size() && !is_space(piece[end])) ++end;
    const std::string_view part = piece.substr(i, end - i);
    if (end == piece.size() || !pending_.empty()) {
      // The number may go on in the next piece; a runaway one is refused before it grows further.
      pending_.append(part.substr(0, max_soft_token_chars + 1 - std::min(pending_.size(), max_soft_token_chars + 1)));
      if (pending_.size() > max_soft_token_chars) take_token(pending_, values);
    } else {
      take_token(part, values);
    }
    i = end;
  }
}

void soft_value_reader::take_word(std::uint32_t word, std::vector<float>& values) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  const float value = std::bit_cast<float>(word);
  if (!std::isfinite(value))
    throw soft_input_error(fmt::format("{}: not finite (bytes 0x{:08x} at offset {})", where(), word, 4 * count_));
  if (!received_range.contains(value))
    throw soft_input_error(fmt::format("{}: {} (offset {})", where(), outside_range(value), 4 * count_));
  values.push_back(value);
  ++count_;
}

void soft_value_reader::feed_f32(std::string_view piece, std::vector<float>& values) {
  std::uint32_t word = 0;
  while (!pending_.empty() && !piece.empty()) {
    pending_.push_back(piece.front());
    piece.remove_prefix(1);
    if (pending_.size() == 4) {
      std::memcpy(&word, pending_.data(), 4);
      pending_.clear();
      take_word(word, values);
    }
  }
  for (; piece.size() >= 4; piece.remove_prefix(4)) {
    std::memcpy(&word, piece.data(), 4);
    take_word(word, values);
  }
  pending_.append(piece);
}

void soft_value_reader::feed(std::string_view piece, std::vector<float>& values) {
  if (format_ == soft_format::text)
    feed_text(piece, values);
  else
    feed_f32(piece, values);
}

void soft_value_reader::finish(std::vector<float>& values) {
  if (format_ == soft_format::text && !pending_.empty()) {
    take_token(pending_, values);
    pending_.clear();
  }
  if (format_ == soft_format::f32 && !pending_.empty())
    throw soft_input_error(fmt::format("{}: cut short, {} of its 4 bytes", where(), pending_.size()));
  if (const std::uint64_t rest = count_ % frame_values_; rest != 0)
    throw soft_input_error(fmt::format("{}: frame {} is truncated: {} of its {} values", input_,
                                       count_ / frame_values_, rest, frame_values_));
}

std::vector<float> parse_soft_values(std::string_view data, soft_format format, std::size_t frame_values,
                                     const std::string& input_name) {
  soft_value_reader reader(format, frame_values, input_name);
  std::vector<float> values;
  reader.feed(data, values);
  reader.finish(values);
  return values;
}

}  // namespace convsim
