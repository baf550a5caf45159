// The program's entry point in a build with MPI: started by mpirun or srun over several processes
// (ranks), rank 0 runs the command line as usual and every other rank decodes the sweep's batches
// it is sent, with as many threads as rank 0. Only rank 0 prints and writes; it merges the batches
// in their own order, so the results are those of a run on one machine. Started any other way, the
// program runs as in a build without MPI.
// The messages between the ranks: driver/mpi/mpi_messages.h.
#include <mpi.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "driver/command_line.h"
#include "sim/exit_codes.h"
#include "driver/mpi/batch_server.h"
#include "driver/mpi/mpi_messages.h"
#include "driver/mpi/rank_helpers.h"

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
    const std::unique_ptr<convsim::remote_batches> helpers = convsim::rank_batches(ranks);
    code = convsim::run_command_line(argc, argv, stdin, stdout, stderr, helpers.get());
  } else {
    // Ctrl-C or SIGTERM to mpirun reaches every rank as SIGTERM, and mpirun kills the whole job as
    // soon as one rank ends: the other ranks wait for rank 0 to write what was merged and end the run.
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    try {
      code = convsim::serve_batches();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "convsim: rank %d: %s\n", rank, e.what());
      MPI_Abort(MPI_COMM_WORLD, convsim::exit_os_error);
    }
  }
  MPI_Finalize();
  return code;
}
