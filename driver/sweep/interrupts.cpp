#include "driver/sweep/interrupts.h"

#include <signal.h>

namespace convsim {
namespace {

// Set by SIGINT, SIGTERM, SIGHUP or SIGPIPE; the campaign stops at its next batch and the results so far
// are written. A signal handler can only reach flags with static storage.
std::atomic<bool> interrupt_requested{false};
std::atomic<int> caught_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void request_interrupt(int signal) {
  caught_signal.store(signal);
  interrupt_requested.store(true);
}

}  // namespace

interrupt_scope::interrupt_scope() {
    interrupt_requested.store(false);
    caught_signal.store(0);
    struct sigaction action {};
    action.sa_handler = request_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < handled_.size(); ++i) sigaction(handled_[i], &action, &previous_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_file_size_);
  }

interrupt_scope::~interrupt_scope() {
    for (std::size_t i = 0; i < handled_.size(); ++i) sigaction(handled_[i], &previous_[i], nullptr);
    sigaction(SIGXFSZ, &previous_file_size_, nullptr);
  }

const std::atomic<bool>& interrupt_scope::requested() { return interrupt_requested; }

int interrupt_scope::caught() { return caught_signal.load(); }

}  // namespace convsim
