// The side of a sweep spread over MPI that every rank but 0 runs: threads that decode the batches
// rank 0 asks for, until it ends the run.
#pragma once

namespace convsim {

// Returns the exit code once rank 0 ended the run.
int serve_batches();

}  // namespace convsim
