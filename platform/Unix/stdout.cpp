// Standard output on POSIX systems: the bytes go to descriptor 1 as they are.
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "platform/stdout.h"

namespace platform {

namespace {

// A reader that has gone away must end in a failed write that the caller sees, not in the
// process being killed by SIGPIPE before it can report it.
void reportBrokenPipeAsError() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;  // NOLINT(*-union-access): the handler member of sigaction
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

WriteResult writeToStdout(std::string_view bytes) {
  reportBrokenPipeAsError();
  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t count =
        ::write(STDOUT_FILENO, bytes.data() + result.written, bytes.size() - result.written);
    if (count <= 0) {
      // A failure is final, even EAGAIN or EINTR: nothing is retried.
      result.error = count < 0 ? errno : EIO;
      break;
    }
    result.written += static_cast<std::size_t>(count);
  }
  return result;
}

}  // namespace platform
