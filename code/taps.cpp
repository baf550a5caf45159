#include "code/taps.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

namespace convsim {
namespace {

constexpr int tap_count = tap_rows * tap_columns;

enum class read_status { ok, end_of_input, not_an_integer, out_of_range, read_error };

// Reads one "%d " item: optional white space, an optional sign, decimal digits. The white space
// that follows a number is left for the next call, so that nothing past the last tap is read.
read_status read_int(std::FILE* in, int& value) {
  int c = std::getc(in);
  while (c != EOF && std::isspace(c)) c = std::getc(in);
  if (c == EOF) return std::ferror(in) ? read_status::read_error : read_status::end_of_input;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(in);
  }
  if (c == EOF || !std::isdigit(c)) {
    if (c != EOF) std::ungetc(c, in);
    return std::ferror(in) ? read_status::read_error : read_status::not_an_integer;
  }
  // Accumulate as a negative number so that INT_MIN is representable.
  long long magnitude = 0;
  bool overflow = false;
  while (c != EOF && std::isdigit(c)) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) {
      overflow = true;
      magnitude = static_cast<long long>(INT_MAX) + 2;
    }
    c = std::getc(in);
  }
  if (c != EOF) std::ungetc(c, in);
  if (std::ferror(in)) return read_status::read_error;
  const long long signed_value = negative ? -magnitude : magnitude;
  if (overflow || signed_value > INT_MAX || signed_value < INT_MIN) return read_status::out_of_range;
  value = static_cast<int>(signed_value);
  return read_status::ok;
}

}  // namespace

std::string input_data(tap_matrix& gen, std::FILE* fpti, std::FILE* out) {
  tap_matrix taps{};
  for (int i = 0; i < tap_count; ++i) {
    const read_status status = read_int(fpti, taps[i / tap_columns][i % tap_columns]);
    const std::string which = "tap " + std::to_string(i + 1);
    switch (status) {
      case read_status::ok:
        break;
      case read_status::end_of_input:
        return "expected 14 integer taps, found " + std::to_string(i);
      case read_status::not_an_integer:
        return which + " is not a decimal integer";
      case read_status::out_of_range:
        return which + " is outside the range of int";
      case read_status::read_error:
        return std::string("read error: ") + std::strerror(errno);
    }
  }
  gen = taps;
  for (const auto& row : gen) {
    for (int tap : row) std::fprintf(out, "%3d ", tap);
    std::fprintf(out, "\n");
  }
  return {};
}

}  // namespace convsim
