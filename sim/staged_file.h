// Files written whole or not at all. A new or regular file is written under a temporary name
// beside it and renamed over it when complete, so a reader never sees half a file and a failure
// leaves the old one as it was. A path that names something else is never replaced: a character
// device or a FIFO (or a symbolic link to one) is written through once the text is complete, a
// symbolic link to a file has that file replaced and keeps pointing at it, and anything else (a
// directory, a block device, a socket, a link to nothing) is refused.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace convsim {

// A path that cannot be written: what() names it and says why.
class output_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file's identity: its folder's device and inode and its name there, and the file's own (after
// symbolic links) where it exists, so two spellings of one file, a hard link or a symbolic link
// to it are found to be the same.
struct file_place {
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string name;
  std::optional<std::pair<dev_t, ino_t>> file;

  bool same_as(const file_place& other) const;
};
// Throws output_error when the folder cannot be reached.
file_place place_of(const std::string& path);

// One file staged for writing: created empty under its temporary name (mode 0666 less the umask,
// as any new file), filled by write() or by another program at temporary(), and put in place by
// commit(). Until then, and when destroyed uncommitted, the target is untouched.
class staged_file {
 public:
  // Throws output_error for a target that is refused or a temporary that cannot be created.
  explicit staged_file(const std::string& path);
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;
  staged_file(staged_file&& other) noexcept;
  staged_file& operator=(staged_file&&) = delete;
  ~staged_file();

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }
  // Writes `text` as the whole content of the temporary file; throws output_error.
  void write(std::string_view text) const;
  // Puts the content in place: renamed over the target, or copied through to it. With `durable`
  // the content and the rename are flushed to the disk first. Throws output_error.
  void commit(bool durable = false);

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // the file renamed over, or the device written through
  bool through_ = false;   // written through rather than renamed over
  std::string temporary_;  // empty once committed
};

// Replaces `path` by `text` at once and durably (a staged_file committed with durable set).
void replace_file(const std::string& path, std::string_view text);

// Removes the temporaries that staged writes of `path` left behind when they were killed. Only safe
// while no other process writes `path`.
void remove_stale_temporaries(const std::string& path);

}  // namespace convsim
