// A C file closed when its handle goes out of scope.
#pragma once

#include <cstdio>
#include <memory>

namespace convsim {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace convsim
