// Standard output on POSIX systems: the bytes go to descriptor 1 as they are.
#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/stdout.h"

namespace platform {

namespace {

// Two signals that a write can raise would, left to their default, end the program before it
// could say that the write failed (write(2), signal(7)):
//   SIGPIPE  the reader of a pipe or socket has gone: the write fails with EPIPE;
//   SIGXFSZ  the file would outgrow its size limit: the write fails with EFBIG.
// For the length of one write they are blocked in the writing thread alone, and the one that the
// write raised is taken back before the thread's mask is restored. The process's dispositions
// are never touched, so a caller's handler, or a SIG_IGN it inherited, stays exactly as it was.
class WriteSignalsHeld {
 public:
  // Without the mask the write still goes ahead; a signal it raises then takes its course.
  WriteSignalsHeld() : held_(block(previous_)) {
    sigemptyset(&pendingBefore_);
    // Only a signal that the caller blocked can be pending already. It is the caller's, and
    // stays; asking costs a system call, so it is asked only then.
    if (held_ && (sigismember(&previous_, SIGPIPE) == 1 || sigismember(&previous_, SIGXFSZ) == 1)) {
      sigpending(&pendingBefore_);
    }
  }

  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld(WriteSignalsHeld&&) = delete;
  WriteSignalsHeld& operator=(WriteSignalsHeld&&) = delete;

  ~WriteSignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  // Takes back the signal that a write failing with `error` raised, if it is pending; one that
  // was pending before the write is left alone (a second of the same kind does not queue).
  void takeBackSignalOf(int error) const {
    const int signal = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (!held_ || signal == 0 || sigismember(&pendingBefore_, signal) == 1) return;
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal);
    // A zero timeout: EFBIG past the file system's own limit raises nothing, and nothing is
    // waited for.
    const timespec noWait{};
    while (sigtimedwait(&raised, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

 private:
  // Blocks both in the calling thread; true if it could, with the mask as it was in `previous`.
  static bool block(sigset_t& previous) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    return pthread_sigmask(SIG_BLOCK, &signals, &previous) == 0;
  }

  sigset_t previous_{};
  sigset_t pendingBefore_{};
  bool held_ = false;
};

// A non-blocking standard output that is full. POSIX lets EWOULDBLOCK be a value of its own.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until a non-blocking standard output takes bytes again. Returns 0, or poll's errno.
int waitUntilWritable() {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  while (poll(&out, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  // Readable or not, the next write says how it stands (a reader gone shows as EPIPE there).
  return 0;
}

}  // namespace

WriteResult writeToStdout(std::string_view bytes) {
  const WriteSignalsHeld held;
  WriteResult result;
  while (result.written < bytes.size()) {
    const ssize_t count =
        ::write(STDOUT_FILENO, bytes.data() + result.written, bytes.size() - result.written);
    if (count > 0) {
      // A short write carries on with the rest.
      result.written += static_cast<std::size_t>(count);
      continue;
    }
    const int error = count < 0 ? errno : EIO;  // taking nothing of a non-empty text is a failure
    if (error == EINTR) continue;               // a signal's handler ran before any byte went
    if (wouldBlock(error)) {
      result.error = waitUntilWritable();
      if (result.ok()) continue;
      break;
    }
    // Any other failure is final: nothing is retried.
    result.error = error;
    held.takeBackSignalOf(error);
    break;
  }
  return result;
}

}  // namespace platform
