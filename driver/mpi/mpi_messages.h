// The messages between the ranks of a sweep spread over MPI. Rank 0 sends the settings (JSON) once,
// then requests (id, point, batch), cancellations (id) and at last the end; a rank answers each
// request it finishes with the batch's tally, packed in 64-bit words (sim/batch_wire.h), or with the
// reason it failed. All MPI calls of a process are made by one thread, which polls: blocking calls
// of OpenMPI spin and would take the cores from the decoders.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace convsim {

enum message_tag : int { tag_settings = 1, tag_request, tag_cancel, tag_end, tag_result, tag_failure };

// How long the communicating thread sleeps when there is nothing to send or receive: short next to
// a batch (milliseconds), long enough to cost the decoders next to nothing.
inline constexpr auto idle_pause = std::chrono::microseconds(100);

// Whether mpirun or srun started this process.
bool launched_by_mpi();

// A message that arrived: its sender, tag and words (or characters, for text).
struct message {
  int source;
  int tag;
  std::string bytes;
};

// Receives the next message when there is one.
std::optional<message> poll_message();
void send(int rank, int tag, const std::string& bytes);

}  // namespace convsim
