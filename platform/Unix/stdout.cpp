// Standard output on POSIX systems: the bytes go to descriptor 1 as they are.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/stdout.h"

namespace platform {

namespace {

// The signals pending for the calling thread alone, without those pending for the whole process
// that sigpending(2) adds. POSIX has no call for it; Linux shows it in the thread's status file,
// as "SigPnd:" and a hexadecimal mask whose bit n-1 stands for signal n. Nothing where it cannot
// be read.
//
// The text is cut with remove_prefix and pointer and length, never substr: substr's bounds check
// throws std::out_of_range, whose tables the loader would relocate at every start of the
// program, for positions that find has already kept in bounds.
std::optional<sigset_t> pendingForThisThreadAlone() {
#if defined(__linux__)
  // open(2) is declared with varargs for its mode, which this call does not pass.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int status = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) return std::nullopt;
  // The line comes within the file's first kilobyte or two: one page of it is enough.
  std::array<char, 4096> text{};
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t count = ::read(status, text.data() + length, text.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    length += static_cast<std::size_t>(count);
  }
  close(status);
  std::string_view rest(text.data(), length);
  constexpr std::string_view label = "\nSigPnd:";
  const std::size_t at = rest.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(at + label.size());
  const std::size_t first = rest.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(first);
  const std::string_view mask(rest.data(), std::min(rest.find('\n'), rest.size()));
  if (mask.empty() || mask.size() > 16) return std::nullopt;
  sigset_t pending;
  sigemptyset(&pending);
  // The last hexadecimal digit holds signals 1 to 4, the one before it 5 to 8, and so on.
  for (std::size_t digit = 0; digit < mask.size(); ++digit) {
    const char c = mask[mask.size() - 1 - digit];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) return std::nullopt;
    for (int bit = 0; bit < 4; ++bit) {
      if ((value & (1 << bit)) != 0) sigaddset(&pending, static_cast<int>(digit) * 4 + bit + 1);
    }
  }
  return pending;
#else
  return std::nullopt;
#endif
}

// Two signals that a write can raise would, left to their default, end the program before it
// could say that the write failed (write(2), signal(7)):
//   SIGPIPE  the reader of a pipe or socket has gone: the write fails with EPIPE;
//   SIGXFSZ  the file would outgrow its size limit: the write fails with EFBIG.
// For the length of one write they are blocked in the writing thread alone, and the one that the
// write raised is taken back before the thread's mask is restored. The process's dispositions
// are never touched, so a caller's handler, or a SIG_IGN it inherited, stays exactly as it was.
//
// The write raises its signal for the writing thread. One of the same kind already pending for
// that thread absorbs it (a second of a kind does not queue), so nothing is to be taken back;
// one pending for the whole process (sent with kill) is kept apart, and then the thread's new
// one is the write's. sigpending(2) shows the two sets as one, so the thread's own is read apart.
class WriteSignalsHeld {
 public:
  // Without the mask the write still goes ahead; a signal it raises then takes its course.
  WriteSignalsHeld() : held_(block(previous_)) {
    sigemptyset(&pendingBefore_);
    // Only a signal that the caller blocked can be pending already. It is the caller's, and
    // stays; asking costs system calls, so it is asked only then.
    if (held_ && (sigismember(&previous_, SIGPIPE) == 1 || sigismember(&previous_, SIGXFSZ) == 1)) {
      sigpending(&pendingBefore_);
      if (sigismember(&pendingBefore_, SIGPIPE) == 1 ||
          sigismember(&pendingBefore_, SIGXFSZ) == 1) {
        threadPendingBefore_ = pendingForThisThreadAlone();
      }
    }
  }

  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld(WriteSignalsHeld&&) = delete;
  WriteSignalsHeld& operator=(WriteSignalsHeld&&) = delete;

  ~WriteSignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  // Takes back the signal that a write failing with `error` raised, if it is pending; every one
  // that was pending before the write is left alone.
  void takeBackSignalOf(int error) const {
    const int signal = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (!held_ || signal == 0 || !raisedByTheWrite(signal)) return;
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal);
    // A zero timeout: EFBIG past the file system's own limit raises nothing, and nothing is
    // waited for. Beside one pending for the process, the thread's own is the one taken: Linux
    // takes a thread's signals before its process's.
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

  // Whether a pending `signal` may be the write's: none was pending before, or one was pending
  // for the process only and the thread now has one of its own. Where the thread's own cannot
  // be read, what is pending is left as it is: a caller's signal is never taken.
  [[nodiscard]] bool raisedByTheWrite(int signal) const {
    if (sigismember(&pendingBefore_, signal) != 1) return true;
    if (!threadPendingBefore_ || sigismember(&*threadPendingBefore_, signal) == 1) return false;
    const std::optional<sigset_t> threadPendingNow = pendingForThisThreadAlone();
    return threadPendingNow && sigismember(&*threadPendingNow, signal) == 1;
  }

  sigset_t previous_{};
  sigset_t pendingBefore_{};  // the thread's and the process's, as sigpending shows them
  // The thread's own, read only if one of the two was pending; every write makes one of these,
  // so an empty optional costs a flag where a set would cost 128 bytes cleared.
  std::optional<sigset_t> threadPendingBefore_;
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
