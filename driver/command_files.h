// The files a campaign command reads and writes: every input read within a size bound (a device or a
// runaway file never fills the memory), and every path written checked against all the others
// and against the inputs before anything is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/campaign_options.h"

namespace convsim {

// The largest JSON document read (a checkpoint or a sweep's --json file); the largest campaign's
// is a few megabytes.
inline constexpr std::size_t max_document_bytes = std::size_t{256} << 20;
// The longest line of a frame log.
inline constexpr std::size_t max_log_line_bytes = std::size_t{1} << 20;

// The whole of an input file. Throws command_failure: 66 when it cannot be opened or is a
// directory, 65 beyond `limit` bytes.
std::string read_input(const std::string& path, std::size_t limit = max_document_bytes);

// The first line of an input file, without its newline. Throws command_failure: 66 as read_input,
// 65 for a line longer than `limit` bytes.
std::string read_first_line(const std::string& path, std::size_t limit);

// A path a command writes or reads, with the option that names it.
struct named_path {
  std::string option;
  std::string path;
};

// Throws command_failure (64) when two paths written, or a path written and one read, name the
// same file, however spelt (by folder and name, and by device and inode where the file exists).
void check_distinct_files(const std::vector<named_path>& written, const std::vector<named_path>& read);

}  // namespace convsim
