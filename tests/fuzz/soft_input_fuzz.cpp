// Fuzzes the soft-value reader in both formats against its contract: it either returns whole
// frames of finite values that an independent reading agrees with, or throws an error that names
// the input and the frame; and fed in small pieces it says exactly what it says of the whole.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/soft_input.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const char* space = " \t\n\r\v\f";
  while ((i = text.find_first_not_of(space, i)) != std::string::npos) {
    const std::size_t end = text.find_first_of(space, i);
    out.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end;
  }
  return out;
}

// The values, or the error, of `input` fed to a reader `piece` bytes at a time.
struct reading {
  std::vector<float> values;
  std::string error;
};

reading read_in_pieces(const std::string& input, convsim::soft_format format, std::size_t frame_values,
                       std::size_t piece) {
  reading r;
  try {
    convsim::soft_value_reader reader(format, frame_values, "in.txt");
    for (std::size_t at = 0; at < input.size(); at += piece)
      reader.feed(std::string_view(input).substr(at, piece), r.values);
    reader.finish(r.values);
  } catch (const convsim::soft_input_error& error) {
    r.error = error.what();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace convsim;
  if (size < 2) return 0;
  const auto format = data[0] % 2 == 0 ? soft_format::text : soft_format::f32;
  const std::size_t frame_values = 1 + data[1] % 16;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const reading whole = read_in_pieces(input, format, frame_values, input.size() + 1);
  const reading pieces = read_in_pieces(input, format, frame_values, 1 + data[1] / 16);
  check(pieces.error == whole.error, "pieces give another error than the whole");
  check(pieces.values.size() == whole.values.size() &&
            (whole.values.empty() ||
             std::memcmp(pieces.values.data(), whole.values.data(), 4 * whole.values.size()) == 0),
        "pieces give other values than the whole");
  try {
    const std::vector<float> values = parse_soft_values(input, format, frame_values, "in.txt");
    check(values.size() % frame_values == 0, "a partial frame was accepted");
    for (float v : values) check(std::isfinite(v), "a non-finite value was accepted");
    if (format == soft_format::f32) {
      check(values.size() * 4 == input.size(), "f32 byte count");
      check(values.empty() || std::memcmp(values.data(), input.data(), input.size()) == 0, "f32 bytes");
    } else {
      const std::vector<std::string> words = tokens(input);
      check(words.size() == values.size(), "text value count");
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].find_first_of("xXpP") != std::string::npos) continue;  // strtof reads hex; the reader does not
        check(std::strtof(words[i].c_str(), nullptr) == values[i], "text value differs from strtof");
      }
    }
  } catch (const soft_input_error& error) {
    const std::string message = error.what();
    check(message.starts_with("in.txt: ") && message.find("frame ") != std::string::npos, "error names no frame");
  }
  return 0;
}
