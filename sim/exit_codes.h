// Exit codes of the program: the classic run's own (0 and 1), and the sysexits convention for the
// campaign commands.
#pragma once

namespace convsim {

enum exit_code : int {
  exit_ok = 0,
  exit_classic_failure = 1,  // a classic run that cannot proceed
  exit_usage = 64,           // EX_USAGE: a bad option or argument
  exit_data = 65,            // EX_DATAERR: bad input data (tap file, soft values)
  exit_no_input = 66,        // EX_NOINPUT: an input file that cannot be opened
  exit_unavailable = 69,     // EX_UNAVAILABLE: a program needed at run time is missing (gnuplot)
  exit_os_error = 71,        // EX_OSERR: memory exhausted
  exit_cannot_create = 73,   // EX_CANTCREAT: an output file that cannot be created or written
  exit_io_error = 74,        // EX_IOERR: standard output cannot be written
  // A sweep stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE exits with 128 + the signal's number (130,
  // 143, 129, 141).
};

}  // namespace convsim
