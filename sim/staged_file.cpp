#include "sim/staged_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace convsim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view temporary_prefix = ".convsim-";
// Longer target names share one pattern, so that the temporary's name stays within NAME_MAX.
constexpr std::size_t longest_named_temporary = 200;

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
  throw output_error(fmt::format("{}: {}: {}", path, what, std::strerror(error)));
}

// The folder of `path` as a prefix that keeps a relative name from reading as a pipe to gnuplot
// ("|command").
std::string folder_prefix(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.is_absolute() ? parent.string() + "/" : "./" + (parent.empty() ? "" : parent.string() + "/");
}

std::string temporary_pattern(const fs::path& target) {
  const std::string name = target.filename().string();
  return folder_prefix(target) + std::string(temporary_prefix) +
         (name.size() <= longest_named_temporary ? name + "-" : "") + "XXXXXX";
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool file_place::same_as(const file_place& other) const {
  return (folder_device == other.folder_device && folder_inode == other.folder_inode && name == other.name) ||
         (file && file == other.file);
}

file_place place_of(const std::string& path) {
  const fs::path p(path);
  const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) fail(path, "cannot create", errno);
  file_place place{status.st_dev, status.st_ino, p.filename().string(), std::nullopt};
  if (::stat(path.c_str(), &status) == 0) place.file = std::pair{status.st_dev, status.st_ino};
  return place;
}

staged_file::staged_file(const std::string& path) : path_(path), target_(path) {
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") fail(path, "cannot create", EISDIR);
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    const bool link = S_ISLNK(status.st_mode);
    if (link && ::stat(path.c_str(), &status) != 0)
      throw output_error(path + ": cannot create: a symbolic link to nothing, which is not followed");
    if (S_ISDIR(status.st_mode)) fail(path, "cannot create", EISDIR);
    through_ = S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
    if (!through_ && !S_ISREG(status.st_mode))
      throw output_error(path + ": cannot create: neither a file, a character device nor a FIFO");
    // The file a link points at is replaced; the link stays.
    if (link && !through_) target_ = fs::canonical(path).string();
  } else if (errno != ENOENT) {
    fail(path, "cannot create", errno);
  }
  // A device's folder may take no files: the text waits in the temporary folder.
  std::string pattern =
      through_ ? (fs::temp_directory_path() / (std::string(temporary_prefix) + "XXXXXX")).string()
               : temporary_pattern(target_);
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail(path, "cannot create", errno);
  ::fchmod(fd, new_file_mode());
  ::close(fd);
  temporary_ = std::move(pattern);
}

staged_file::staged_file(staged_file&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      through_(other.through_),
      temporary_(std::exchange(other.temporary_, {})) {}

staged_file::~staged_file() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void staged_file::write(std::string_view text) const {
  const int fd = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) fail(path_, "cannot write", errno);
  const bool written = write_all(fd, text);
  const int error = errno;
  if (::close(fd) != 0 || !written) fail(path_, "cannot write", written ? errno : error);
}

void staged_file::commit(bool durable) {
  if (through_) {
    const int in = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(path_, "cannot write", errno);
    const int out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
      const int error = errno;
      ::close(in);
      fail(path_, "cannot write", error);
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    ssize_t got = 0;
    bool written = true;
    while (written && (got = ::read(in, buffer.data(), buffer.size())) > 0)
      written = write_all(out, {buffer.data(), static_cast<std::size_t>(got)});
    const int error = errno;
    ::close(in);
    if (::close(out) != 0 || !written || got < 0) fail(path_, "cannot write", written && got >= 0 ? errno : error);
  } else {
    if (durable) {
      const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
      const bool flushed = fd >= 0 && ::fsync(fd) == 0;
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (!flushed) fail(path_, "cannot flush", error);
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(path_, "cannot create", errno);
    temporary_.clear();
    // The rename itself lives in the folder: flush it too, so that a crash cannot undo it.
    if (durable) {
      const std::string folder = folder_prefix(target_);
      if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
    return;
  }
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

void replace_file(const std::string& path, std::string_view text) {
  staged_file file(path);
  file.write(text);
  file.commit(true);
}

void remove_stale_temporaries(const std::string& path) {
  const fs::path target(path);
  const std::string name = target.filename().string();
  if (name.size() > longest_named_temporary) return;
  const std::string stem = std::string(temporary_prefix) + name + "-";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_prefix(target), error)) {
    const std::string found = entry.path().filename().string();
    // mkstemp's six characters after the stem, on a regular file.
    if (found.size() == stem.size() + 6 && found.starts_with(stem) && entry.is_regular_file(error))
      fs::remove(entry.path(), error);
  }
}

}  // namespace convsim
