// Standard output as the program's one way out: bytes go to a file, pipe or console unchanged.
//
// Synopsis
//
//   namespace platform {
//     struct WriteResult { std::size_t written; int error; bool ok() const; };
//     WriteResult writeToStdout(std::string_view bytes);
//   }
//
// writeToStdout hands the bytes to standard output in one write, more only if the system takes
// fewer than were given. A write that a signal's handler interrupted before any byte went is
// made again; a non-blocking standard output that is full is waited for until it takes bytes
// again; any other failure is final and is not retried. `error` is the system's own code (errno,
// or GetLastError on Windows) and 0 when every byte was written. On an interactive console the
// UTF-8 bytes are shown as the characters they encode; a caller that writes a text in pieces cuts
// them between characters (utf8.h).
//
// The process is left as it was found: no signal disposition is changed. On POSIX systems the
// signals that a failed write raises (SIGPIPE for a reader gone, SIGXFSZ for a file size limit)
// are held back in the calling thread for the length of the write and then taken back, so the
// write fails with EPIPE or EFBIG instead of ending the program; a signal of either kind that
// was pending before the call stays pending. A background write to a terminal set to `tostop`
// stops the process, as job control means, and goes on when the process is continued.
//
// One source file per operating system implements it; the build picks the one that applies.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

struct WriteResult {
  std::size_t written = 0;
  int error = 0;

  // True when every byte that was handed over reached standard output.
  [[nodiscard]] bool ok() const { return error == 0; }
};

WriteResult writeToStdout(std::string_view bytes);

}  // namespace platform
