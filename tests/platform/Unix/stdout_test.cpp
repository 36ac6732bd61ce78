// The writer leaves the process's signals as it found them: a write that raises SIGPIPE or
// SIGXFSZ fails with EPIPE or EFBIG, and the signal it raised is gone afterwards, whatever the
// thread had blocked or had pending before.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/stdout.h"

namespace {

constexpr std::string_view line = "a line\n";

// Writes through standard output pointed at `descriptor` for the one call, so that nothing the
// test itself prints goes there.
platform::WriteResult writeInto(int descriptor) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(descriptor, STDOUT_FILENO);
  const auto result = platform::writeToStdout(line);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return result;
}

// A pipe whose reader has gone: writing to it raises SIGPIPE and fails with EPIPE.
platform::WriteResult writeToAPipeWithNoReader() {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) return {0, -1};
  close(ends[0]);
  const auto result = writeInto(ends[1]);
  close(ends[1]);
  return result;
}

// A file already at the process's size limit: writing to it raises SIGXFSZ and fails with EFBIG.
platform::WriteResult writeToAFileAtItsSizeLimit() {
  std::string name = (std::filesystem::temp_directory_path() / "stdout_test.XXXXXX").string();
  const int file = mkstemp(name.data());
  if (file < 0) return {0, -1};
  unlink(name.c_str());
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit none = previous;
  none.rlim_cur = 0;
  setrlimit(RLIMIT_FSIZE, &none);
  const auto result = writeInto(file);
  setrlimit(RLIMIT_FSIZE, &previous);
  close(file);
  return result;
}

volatile std::sig_atomic_t handled = 0;
extern "C" void countSignal(int /*signal*/) { handled = handled + 1; }

// Installs a counting handler for one signal, the host's own, and puts back what was there.
class HostHandler {
 public:
  explicit HostHandler(int signal) : signal_(signal) {
    handled = 0;
    struct sigaction mine {};
    mine.sa_handler = countSignal;  // NOLINT(*-union-access): the handler member of sigaction
    sigemptyset(&mine.sa_mask);
    sigaction(signal_, &mine, &previous_);
  }
  HostHandler(const HostHandler&) = delete;
  HostHandler& operator=(const HostHandler&) = delete;
  HostHandler(HostHandler&&) = delete;
  HostHandler& operator=(HostHandler&&) = delete;
  ~HostHandler() { sigaction(signal_, &previous_, nullptr); }

  [[nodiscard]] bool stillInstalled() const {
    struct sigaction now {};
    sigaction(signal_, nullptr, &now);
    return now.sa_handler == countSignal;  // NOLINT(*-union-access): as above
  }

 private:
  int signal_;
  struct sigaction previous_ {};
};

bool isPending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

bool isBlocked(int signal) {
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  return sigismember(&blocked, signal) == 1;
}

TEST(WriteToStdout, LeavesAHostsSigpipeHandlerInstalledAndUncalled) {
  const HostHandler host(SIGPIPE);
  const auto result = writeToAPipeWithNoReader();
  EXPECT_EQ(result.error, EPIPE);
  EXPECT_EQ(result.written, 0U);
  EXPECT_TRUE(host.stillInstalled()) << "the write changed the process's SIGPIPE disposition";
  EXPECT_EQ(handled, 0) << "the signal that the write raised reached the host";
}

// How a signal that the thread has blocked can be pending before the write: sent to the thread
// (pthread_kill), or to the process (kill), which keeps it apart from the thread's own until one
// of its threads takes it.
enum class Pending { no, sentToTheThread, sentToTheProcess };

struct SignalCase {
  std::string_view what;
  int signal;
  int error;
  platform::WriteResult (*write)();
  bool blockedBefore;
  Pending pendingBefore;
};

void PrintTo(const SignalCase& given, std::ostream* out) { *out << given.what; }

class SignalOfAFailedWrite : public testing::TestWithParam<SignalCase> {};

// What the thread had blocked stays blocked, what was pending stays pending, and the signal that
// the write raised neither stays pending nor reaches the host's handler. Once unblocked, the host
// sees each signal that was pending before exactly once: the write neither took it nor added one.
TEST_P(SignalOfAFailedWrite, IsTakenBackAndTheThreadLeftAsItWas) {
  const SignalCase& given = GetParam();
  const HostHandler host(given.signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, given.signal);
  sigset_t before;
  pthread_sigmask(given.blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &only, &before);
  if (given.pendingBefore == Pending::sentToTheThread) pthread_kill(pthread_self(), given.signal);
  if (given.pendingBefore == Pending::sentToTheProcess) kill(getpid(), given.signal);

  const auto result = given.write();
  const bool blockedAfter = isBlocked(given.signal);
  const bool pendingAfter = isPending(given.signal);
  const int handledWhileBlocked = handled;
  // Whatever is pending reaches the handler before the unblocking call returns.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  const int handledOnceUnblocked = handled - handledWhileBlocked;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  EXPECT_EQ(result.error, given.error);
  EXPECT_EQ(blockedAfter, given.blockedBefore);
  EXPECT_EQ(pendingAfter, given.pendingBefore != Pending::no);
  EXPECT_EQ(handledWhileBlocked, 0) << "the signal reached the host's handler";
  EXPECT_EQ(handledOnceUnblocked, given.pendingBefore != Pending::no ? 1 : 0)
      << "the host's handler ran this often for the signals pending when it unblocked them";
}

INSTANTIATE_TEST_SUITE_P(
    States, SignalOfAFailedWrite,
    testing::Values(SignalCase{"SIGPIPE, not blocked", SIGPIPE, EPIPE, writeToAPipeWithNoReader,
                               false, Pending::no},
                    SignalCase{"SIGPIPE, blocked", SIGPIPE, EPIPE, writeToAPipeWithNoReader, true,
                               Pending::no},
                    SignalCase{"SIGPIPE, blocked and pending through pthread_kill", SIGPIPE, EPIPE,
                               writeToAPipeWithNoReader, true, Pending::sentToTheThread},
                    SignalCase{"SIGPIPE, blocked and pending through kill", SIGPIPE, EPIPE,
                               writeToAPipeWithNoReader, true, Pending::sentToTheProcess},
                    SignalCase{"SIGXFSZ, not blocked", SIGXFSZ, EFBIG, writeToAFileAtItsSizeLimit,
                               false, Pending::no},
                    SignalCase{"SIGXFSZ, blocked", SIGXFSZ, EFBIG, writeToAFileAtItsSizeLimit, true,
                               Pending::no},
                    SignalCase{"SIGXFSZ, blocked and pending through pthread_kill", SIGXFSZ, EFBIG,
                               writeToAFileAtItsSizeLimit, true, Pending::sentToTheThread},
                    SignalCase{"SIGXFSZ, blocked and pending through kill", SIGXFSZ, EFBIG,
                               writeToAFileAtItsSizeLimit, true, Pending::sentToTheProcess}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
