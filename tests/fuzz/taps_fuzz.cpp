// Fuzzes the tap-file reader against its contract: either 14 taps were read (and echoed) or a
// problem was reported with nothing echoed, and nothing past the fourteenth number was read.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code/taps.h"

namespace {

// An independent scan of the same grammar: white space, an optional sign, decimal digits.
struct scan {
  std::vector<long long> numbers;  // up to 14; a value outside long long saturates
  std::size_t end_of_fourteenth = 0;
  bool stopped_early = false;  // something other than a number stood before the fourteenth
};

scan scan_taps(const std::string& text) {
  scan s;
  std::size_t i = 0;
  while (s.numbers.size() < 14) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return s;
    std::size_t j = i;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (j == text.size() || !std::isdigit(static_cast<unsigned char>(text[j]))) {
      s.stopped_early = true;
      return s;
    }
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    errno = 0;
    const long long value = std::strtoll(text.substr(i, j - i).c_str(), nullptr, 10);
    s.numbers.push_back(value);
    i = j;
  }
  s.end_of_fourteenth = i;
  return s;
}

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A file with a NUL byte reads the same bytes; fmemopen needs at least one byte of buffer.
  std::string buffer = text.empty() ? std::string(1, '\0') : text;
  std::FILE* in = fmemopen(buffer.data(), text.size() == 0 ? 1 : text.size(), "r");
  if (in == nullptr) return 0;
  if (text.empty()) std::fgetc(in);  // position at the end: an empty file
  char* echo = nullptr;
  std::size_t echo_size = 0;
  std::FILE* out = open_memstream(&echo, &echo_size);

  convsim::tap_matrix gen{};
  const std::string problem = convsim::input_data(gen, in, out);
  const long position = std::ftell(in);
  std::fclose(in);
  std::fclose(out);

  const scan s = scan_taps(text);
  const bool all_in_range = s.numbers.size() == 14 && [&] {
    for (long long v : s.numbers)
      if (v < INT32_MIN || v > INT32_MAX) return false;
    return true;
  }();
  if (problem.empty()) {
    check(all_in_range, "taps accepted that the scan rejects");
    check(position == static_cast<long>(s.end_of_fourteenth), "read past the fourteenth number");
    for (int i = 0; i < 14; ++i) check(gen[i / 7][i % 7] == s.numbers[i], "tap value differs from the scan");
    check(echo_size >= 2 * 29, "echo missing");
  } else {
    check(!all_in_range, "problem reported for a valid file");
    check(echo_size == 0, "echo printed despite a problem");
    const bool known = problem.starts_with("expected 14 integer taps, found ") ||
                       problem.find(" is not a decimal integer") != std::string::npos ||
                       problem.find(" is outside the range of int") != std::string::npos;
    check(known, "unknown problem text");
  }
  std::free(echo);
  return 0;
}
