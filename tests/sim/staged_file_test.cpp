// Files written whole: a regular file replaced at once, never half written; a device, a FIFO or a
// link to one written through and left what it was; a link to a file kept, its file replaced.
#include "sim/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.h"

namespace convsim {
namespace {

namespace fs = std::filesystem;

using testing::scratch_dir;

std::size_t entries(const scratch_dir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}));
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StagedFile, ReplacingAFileLeavesTheWholeNewTextAndNothingBeside) {
  const scratch_dir dir;
  const std::string path = dir / "c.json";
  replace_file(path, "old");
  replace_file(path, "new text");
  EXPECT_EQ(contents(path), "new text");
  EXPECT_EQ(entries(dir), 1u);
  EXPECT_THROW(replace_file(dir / "missing/c.json", "x"), output_error);
  // Uncommitted, the target is untouched and the temporary goes with the object.
  {
    const staged_file staged(path);
    staged.write("lost");
    EXPECT_EQ(entries(dir), 2u);
  }
  EXPECT_EQ(contents(path), "new text");
  EXPECT_EQ(entries(dir), 1u);
}

// New files and replaced ones take the umask's mode, as any file a program creates.
TEST(StagedFile, ModeFollowsTheUmask) {
  const scratch_dir dir;
  const mode_t before = ::umask(027);
  replace_file(dir / "f", "x");
  ::umask(before);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A character device made here (a copy of /dev/null's numbers), a link to it and a link to a file:
// none is replaced by a regular file. Made in a scratch folder, never on the machine's own /dev.
TEST(StagedFile, DevicesAndLinksAreWrittenThroughNeverReplaced) {
  const scratch_dir dir;
  const std::string device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
  fs::create_symlink(device, dir / "to-device");
  replace_file(dir / "file", "old");
  fs::create_symlink("file", dir / "to-file");
  fs::create_symlink(dir / "nothing", dir / "to-nothing");
  fs::create_directory(dir / "folder");

  replace_file(device, "through");
  replace_file(dir / "to-device", "through");
  replace_file(dir / "to-file", "new");
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-device")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-file")));
  EXPECT_EQ(contents(dir / "file"), "new");
  for (const char* refused : {"to-nothing", "folder"}) EXPECT_THROW(replace_file(dir / refused, "x"), output_error);
  EXPECT_FALSE(fs::exists(dir / "nothing"));
  EXPECT_EQ(entries(dir), 6u);  // nothing left beside them
}

// A save killed before its rename leaves its temporary; the next writer of that file, holding the
// lock, removes it and no other file.
TEST(StagedFile, StaleTemporariesOfTheSameNameAreRemoved) {
  const scratch_dir dir;
  for (const char* name : {".convsim-c.json-a1b2c3", ".convsim-d.json-a1b2c3", ".convsim-c.json-toolong", "c.json"})
    std::ofstream(dir / name) << "x";
  remove_stale_temporaries(dir / "c.json");
  EXPECT_FALSE(fs::exists(dir / ".convsim-c.json-a1b2c3"));
  EXPECT_EQ(entries(dir), 3u);
}

}  // namespace
}  // namespace convsim
