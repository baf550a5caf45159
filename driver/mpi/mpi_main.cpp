// The program's entry point in a build with MPI: started by mpirun or srun over several processes
// (ranks), rank 0 runs the command line as usual and every other rank decodes the sweep's batches
// it is sent, with as many threads as rank 0. Only rank 0 prints and writes; it merges the batches
// in their own order, so the results are those of a run on one machine. Started any other way, the
// program runs as in a build without MPI.
//
// Messages: rank 0 sends the settings (JSON) once, then requests (id, point, batch), cancellations
// (id) and at last the end; a rank answers each request it finishes with the batch's tally, packed
// in 64-bit words, or with the reason it failed. All MPI calls of a process are made by one thread,
// which polls: blocking calls of OpenMPI spin and would take the cores from the decoders.
#include <fmt/format.h>
#include <mpi.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/command_line.h"
#include "driver/commands.h"
#include "sim/batch.h"
#include "sim/batch_wire.h"

namespace convsim {
namespace {

enum message_tag : int { tag_settings = 1, tag_request, tag_cancel, tag_end, tag_result, tag_failure };

// How long the communicating thread sleeps when there is nothing to send or receive: short next to
// a batch (milliseconds), long enough to cost the decoders next to nothing.
constexpr auto idle_pause = std::chrono::microseconds(100);
// How often a slot waiting for its batch looks at the campaign's stop request.
constexpr auto stop_poll = std::chrono::milliseconds(2);
// Requests in flight per thread of another rank, so that its threads never wait for the next one.
constexpr unsigned requests_per_thread = 2;

bool launched_by_mpi() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

// A message that arrived: its sender, tag and words (or characters, for text).
struct message {
  int source;
  int tag;
  std::string bytes;
};

// Receives the next message when there is one.
std::optional<message> poll_message() {
  int ready = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &ready, &status);
  if (ready == 0) return std::nullopt;
  int size = 0;
  MPI_Get_count(&status, MPI_BYTE, &size);
  message m{status.MPI_SOURCE, status.MPI_TAG, std::string(static_cast<std::size_t>(size), '\0')};
  MPI_Recv(m.bytes.data(), size, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return m;
}

void send(int rank, int tag, const std::string& bytes) {
  MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, rank, tag, MPI_COMM_WORLD);
}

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
}  // namespace convsim

int main(int argc, char** argv) {
  if (!convsim::launched_by_mpi()) return convsim::run_command_line(argc, argv, stdin, stdout, stderr);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  // A rank that died must not take rank 0 down before it has written what was merged.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int code = 0;
  if (ranks == 1) {
    code = convsim::run_command_line(argc, argv, stdin, stdout, stderr);
  } else if (rank == 0) {
    convsim::rank_helpers helpers(ranks);
    code = convsim::run_command_line(argc, argv, stdin, stdout, stderr, &helpers);
    helpers.finish();
  } else {
    // Ctrl-C or SIGTERM to mpirun reaches every rank as SIGTERM, and mpirun kills the whole job as
    // soon as one rank ends: the other ranks wait for rank 0 to write what was merged and end the run.
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    try {
      code = convsim::batch_server().serve();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "convsim: rank %d: %s\n", rank, e.what());
      MPI_Abort(MPI_COMM_WORLD, convsim::exit_os_error);
    }
  }
  MPI_Finalize();
  return code;
}
