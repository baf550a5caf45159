#include "driver/mpi/rank_helpers.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/campaign_options.h"
#include "driver/mpi/mpi_messages.h"
#include "sim/batch_wire.h"

namespace convsim {
namespace {

// How often a slot waiting for its batch looks at the campaign's stop request.
constexpr auto stop_poll = std::chrono::milliseconds(2);
// Requests in flight per thread of another rank, so that its threads never wait for the next one.
constexpr unsigned requests_per_thread = 2;

// Rank 0's side: the other ranks as batch helpers. One thread does all the sending and receiving;
// the slots' threads hand it requests and wait for their answers.
class rank_helpers : public remote_batches {
 public:
  explicit rank_helpers(int ranks) : ranks_(ranks) {}
  rank_helpers(const rank_helpers&) = delete;
  rank_helpers& operator=(const rank_helpers&) = delete;
  ~rank_helpers() override { finish(); }

  unsigned start(const campaign_settings& settings, bool collect_notable) override {
    const std::string setup = campaign_setup(settings, collect_notable);
    for (int r = 1; r < ranks_; ++r) send(r, tag_settings, setup);
    talker_ = std::jthread([this](std::stop_token stop) { talk(stop); });
    return static_cast<unsigned>(ranks_ - 1) * settings.threads * requests_per_thread;
  }

  std::optional<batch_result> run(unsigned slot, std::size_t point, std::uint64_t batch,
                                  const stop_request& stop) override {
    std::unique_lock lock(mutex_);
    const std::uint64_t id = next_id_++;
    const int rank = 1 + static_cast<int>(slot % static_cast<unsigned>(ranks_ - 1));
    outbox_.push_back({rank, tag_request, as_bytes({id, point, batch})});
    waiting_[id] = rank;
    while (!answers_.contains(id)) {
      if (stop.load()) {
        outbox_.push_back({rank, tag_cancel, as_bytes({id})});
        waiting_.erase(id);
        return std::nullopt;
      }
      answered_.wait_for(lock, stop_poll);
    }
    message answer = std::move(answers_[id]);
    answers_.erase(id);
    waiting_.erase(id);
    lock.unlock();
    if (answer.tag == tag_failure)
      throw command_failure(exit_os_error, fmt::format("rank {}: {}", answer.source, answer.bytes.substr(8)));
    words w = as_words(answer.bytes);
    w.erase(w.begin());
    try {
      return unpack(w);
    } catch (const std::exception& e) {
      throw command_failure(exit_os_error,
                            fmt::format("rank {}: a batch's tally came back damaged: {}", answer.source, e.what()));
    }
  }

  // Ends the run on every rank; called once rank 0's command is done, started or not.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (talker_.joinable()) {
      talker_.request_stop();
      talker_.join();
    }
    for (int r = 1; r < ranks_; ++r) send(r, tag_end, "");
  }

 private:
  void talk(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::deque<message> sending;
      {
        std::lock_guard lock(mutex_);
        sending.swap(outbox_);
      }
      bool busy = !sending.empty();
      for (const message& m : sending) send(m.source, m.tag, m.bytes);
      while (std::optional<message> m = poll_message()) {
        busy = true;
        const std::uint64_t id = as_words(m->bytes.substr(0, 8)).at(0);
        std::lock_guard lock(mutex_);
        // Answers to requests given up (their point stopped) are dropped.
        if (waiting_.contains(id)) answers_[id] = std::move(*m);
      }
      if (busy)
        answered_.notify_all();
      else
        std::this_thread::sleep_for(idle_pause);
    }
  }

  const int ranks_;
  bool finished_ = false;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t next_id_ = 0;
  std::deque<message> outbox_;  // `source` is the destination here
  std::map<std::uint64_t, int> waiting_;
  std::map<std::uint64_t, message> answers_;
  std::jthread talker_;
};

}  // namespace

std::unique_ptr<remote_batches> rank_batches(int ranks) { return std::make_unique<rank_helpers>(ranks); }

}  // namespace convsim
