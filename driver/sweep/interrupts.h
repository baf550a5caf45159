// Signals that stop a sweep: SIGINT, SIGTERM, SIGHUP and SIGPIPE (standard output's reader gone, as
// after `| head`) set a flag the campaign looks at, so the results so far are written and the run
// exits with 128 + the signal; SIGXFSZ is ignored, so that a file-size limit fails a write (and the
// run, with the old files kept) instead of killing it.
#pragma once

#include <array>
#include <atomic>
#include <csignal>

namespace convsim {

// Installs the handlers for its lifetime, and restores the previous ones.
class interrupt_scope {
 public:
  interrupt_scope();
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;
  ~interrupt_scope();

  // Set once a handled signal arrived.
  static const std::atomic<bool>& requested();
  // The signal that arrived, 0 when none did.
  static int caught();

 private:
  static constexpr std::array<int, 4> handled_{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  std::array<struct sigaction, handled_.size()> previous_{};
  struct sigaction previous_file_size_ {};
};

}  // namespace convsim
