// Standard output on POSIX systems: the bytes go to descriptor 1 as they are.
#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "platform/stdout.h"

namespace platform {

namespace {

// Does nothing: being caught rather than left to its default, SIGTTOU interrupts the write.
extern "C" void interruptTheWrite(int /*signal*/) {}

// A write to standard output can raise three signals whose default would end or stop the
// program before it could report anything (write(2), signal(7)):
//   SIGPIPE  the reader of a pipe or socket has gone: ignored, the write fails with EPIPE;
//   SIGXFSZ  the file would outgrow the size limit: ignored, the write fails with EFBIG;
//   SIGTTOU  a background process writes to a terminal set to stop it (tostop): caught, without
//            SA_RESTART, so the write fails with EINTR instead of stopping the process.
// Returns 0, or the errno of the first disposition that could not be set.
int turnSignalsOfWritesIntoErrors() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;  // NOLINT(*-union-access): the handler member of sigaction
  sigemptyset(&ignore.sa_mask);
  struct sigaction interrupt {};
  interrupt.sa_handler = interruptTheWrite;  // NOLINT(*-union-access): as above
  sigemptyset(&interrupt.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0 ||
      sigaction(SIGTTOU, &interrupt, nullptr) != 0) {
    return errno;
  }
  return 0;
}

// What setting the dispositions up gave: notYet before the first write, then 0 or an errno.
constexpr int notYet = -1;
std::atomic<int> signalSetup{notYet};

}  // namespace

WriteResult writeToStdout(std::string_view bytes) {
  // Once, before the first write. Two threads that both write first would both set the same
  // dispositions, which is harmless; a lock (pthread_once, or a function's static) would cost
  // every run a system call or the C++ runtime's lock errors.
  int setup = signalSetup.load(std::memory_order_acquire);
  if (setup == notYet) {
    setup = turnSignalsOfWritesIntoErrors();
    signalSetup.store(setup, std::memory_order_release);
  }
  if (setup != 0) return {0, setup};

  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t count =
        ::write(STDOUT_FILENO, bytes.data() + result.written, bytes.size() - result.written);
    if (count <= 0) {
      // A failure is final, even EAGAIN or EINTR: nothing is retried.
      result.error = count < 0 ? errno : EIO;
      break;
    }
    // A short write carries on with the rest, which then fails or fits.
    result.written += static_cast<std::size_t>(count);
  }
  return result;
}

}  // namespace platform
