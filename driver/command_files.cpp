#include "driver/command_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "sim/file_handle.h"
#include "sim/staged_file.h"

namespace convsim {

namespace {

file_handle open_input(const std::string& path) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) throw command_failure(exit_no_input, path + ": cannot open: " + std::strerror(errno));
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode))
    throw command_failure(exit_no_input, path + ": cannot open: it is a directory");
  return file;
}

}  // namespace

std::string read_first_line(const std::string& path, std::size_t limit) {
  const file_handle file = open_input(path);
  std::string line;
  for (int c = 0; (c = std::fgetc(file.get())) != EOF && c != '\n';) {
    if (line.size() == limit)
      throw command_failure(exit_data, fmt::format("{}: a first line longer than {} bytes", path, limit));
    line += static_cast<char>(c);
  }
  if (std::ferror(file.get())) throw command_failure(exit_no_input, path + ": read error: " + std::strerror(errno));
  return line;
}

std::string read_input(const std::string& path, std::size_t limit) {
  const file_handle file = open_input(path);
  std::string text;
  char piece[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
    if (text.size() + got > limit)
      throw command_failure(exit_data, fmt::format("{}: larger than {} MiB, more than any file this program writes",
                                                   path, limit >> 20));
    text.append(piece, got);
  }
  if (std::ferror(file.get())) throw command_failure(exit_no_input, path + ": read error: " + std::strerror(errno));
  return text;
}

void check_distinct_files(const std::vector<named_path>& written, const std::vector<named_path>& read) {
  const auto place = [](const named_path& p) -> std::optional<file_place> {
    try {
      return place_of(p.path);
    } catch (const output_error&) {
      return std::nullopt;  // a folder that does not exist holds no other file; writing says why
    }
  };
  std::vector<std::optional<file_place>> places;
  for (const named_path& p : written) places.push_back(place(p));
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (!places[i]) continue;
    for (std::size_t j = 0; j < i; ++j)
      if (places[j] && places[i]->same_as(*places[j]))
        throw command_failure(exit_usage, fmt::format("{}: \"{}\" is the same file as \"{}\" ({})", written[i].option,
                                                      written[i].path, written[j].path, written[j].option));
    for (const named_path& r : read)
      if (const auto input = place(r); input && places[i]->same_as(*input))
        throw command_failure(exit_usage,
                              fmt::format("{}: \"{}\" is the same file as \"{}\" ({}), which is read", written[i].option,
                                          written[i].path, r.path, r.option));
  }
}

}  // namespace convsim
