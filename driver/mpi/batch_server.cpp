#include "driver/mpi/batch_server.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "driver/mpi/mpi_messages.h"
#include "sim/batch.h"
#include "sim/batch_wire.h"

namespace convsim {
namespace {

// Another rank's side: threads that decode the batches asked for, and the calling thread, which
// does the talking, until rank 0 ends the run.
class batch_server {
 public:
  int serve() {
    std::optional<message> setup;
    while (!(setup = poll_message())) std::this_thread::sleep_for(idle_pause);
    if (setup->tag != tag_settings) return 0;
    settings_.emplace(settings_of_setup(setup->bytes, collect_));
    std::vector<std::jthread> workers;
    workers_ = std::make_unique<worker_state[]>(settings_->threads);
    worker_count_ = settings_->threads;
    for (unsigned t = 0; t < settings_->threads; ++t) workers.emplace_back([this, t] { work(t); });
    for (bool ended = false; !ended;) {
      std::deque<message> sending;
      {
        std::lock_guard lock(mutex_);
        sending.swap(outbox_);
      }
      bool busy = !sending.empty();
      for (const message& m : sending) send(0, m.tag, m.bytes);
      while (std::optional<message> m = poll_message()) {
        busy = true;
        if (m->tag == tag_end) {
          ended = true;
          break;
        }
        const words w = as_words(m->bytes);
        std::lock_guard lock(mutex_);
        if (m->tag == tag_request) {
          queue_.push_back({w.at(0), w.at(1), w.at(2)});
          queued_.notify_one();
        } else if (m->tag == tag_cancel) {
          std::erase_if(queue_, [&](const request& r) { return r.id == w.at(0); });
          for (unsigned t = 0; t < worker_count_; ++t)
            if (workers_[t].busy && workers_[t].id == w.at(0)) workers_[t].stop = true;
        }
      }
      if (!busy) std::this_thread::sleep_for(idle_pause);
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      for (unsigned t = 0; t < worker_count_; ++t) workers_[t].stop = true;
    }
    queued_.notify_all();
    return 0;
  }

 private:
  struct request {
    std::uint64_t id;
    std::uint64_t point;
    std::uint64_t batch;
  };
  struct worker_state {
    bool busy = false;
    std::uint64_t id = 0;
    stop_request stop{false};
  };

  void work(unsigned t) {
    std::unique_ptr<batch_runner> runner;
    std::size_t runner_point = 0;
    for (;;) {
      request r{};
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return ended_ || !queue_.empty(); });
        if (ended_) return;
        r = queue_.front();
        queue_.pop_front();
        workers_[t].busy = true;
        workers_[t].id = r.id;
        workers_[t].stop = false;
      }
      message answer{0, tag_result, ""};
      try {
        if (!runner || runner_point != r.point) {
          runner.reset();
          runner = std::make_unique<batch_runner>(*settings_, r.point, collect_);
          runner_point = r.point;
        }
        if (const std::optional<batch_result> outcome = runner->run(r.batch, workers_[t].stop)) {
          words w = pack(*outcome);
          w.insert(w.begin(), r.id);
          answer.bytes = as_bytes(w);
        }
      } catch (const std::exception& e) {
        answer = {0, tag_failure, as_bytes({r.id}) + e.what()};
      }
      std::lock_guard lock(mutex_);
      workers_[t].busy = false;
      if (!answer.bytes.empty()) outbox_.push_back(std::move(answer));
    }
  }

  std::optional<campaign_settings> settings_;
  bool collect_ = false;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<request> queue_;
  std::deque<message> outbox_;
  std::unique_ptr<worker_state[]> workers_;
  unsigned worker_count_ = 0;
  bool ended_ = false;
};

}  // namespace

int serve_batches() { return batch_server().serve(); }

}  // namespace convsim
