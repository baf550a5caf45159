// Small text helpers shared by the parsers of generators, options and soft values.
#pragma once

#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace convsim {

// `text` without the blanks and tabs at either end.
inline std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// `text` safe to show on a terminal: control bytes and bytes above 0x7e as \xNN, and the backslash
// doubled, so that input echoed in a message can neither move the cursor nor pass for other text.
inline std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte > 0x7e) {
      out += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
    } else {
      out += c;
    }
  }
  return out;
}

// The Levenshtein distance: insertions, deletions and substitutions that turn `a` into `b`.
inline std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name among `names` that `word` is most likely a slip of, for a "did you mean": the nearest
// within two edits, or within one for words of up to five characters (two edits away from a short
// word lie names it has little in common with). Empty when none is that near; of equally near names
// the first.
inline std::string_view closest_name(std::string_view word, std::span<const std::string_view> names) {
  const std::size_t slips = word.size() <= 5 ? 1 : 2;
  std::string_view closest;
  std::size_t least = slips + 1;
  for (const std::string_view name : names)
    if (const std::size_t d = edit_distance(word, name); d < least) {
      least = d;
      closest = name;
    }
  return closest;
}

}  // namespace convsim
