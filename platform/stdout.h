// Standard output as the program's one way out: bytes go to a file, pipe or console unchanged.
//
// Synopsis
//
//   namespace platform {
//     struct WriteResult { std::size_t written; int error; bool ok() const; };
//     WriteResult writeToStdout(std::string_view bytes);
//   }
//
// writeToStdout hands the bytes to standard output in one write (more only if the system takes
// fewer than were given) and never retries a write that failed. `error` is the system's own code
// (errno, or GetLastError on Windows) and 0 when every byte was written. On an interactive
// console the UTF-8 bytes are shown as the characters they encode; a caller that writes a text
// in pieces cuts them between characters (utf8.h).
//
// A signal that a write can raise never ends the program: on POSIX systems the first call sets
// that up (a reader gone, a file size limit, a background write to a terminal that forbids it),
// and each of those ends in a failed write instead.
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
