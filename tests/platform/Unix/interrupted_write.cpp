// A host of the writer with a SIGALRM handler of its own, installed without SA_RESTART, and a
// timer that keeps firing while it writes the program's line: each alarm that comes while the
// write waits for room interrupts it (EINTR), and the line must still arrive whole
// (e2e/run_program.py gives it a full pipe that is drained after a pause).
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <sys/time.h>

#include "platform/stdout.h"

namespace {

volatile std::sig_atomic_t alarms = 0;
extern "C" void countAlarm(int /*signal*/) { alarms = alarms + 1; }

}  // namespace

int main() {
  struct sigaction alarm {};
  alarm.sa_handler = countAlarm;  // NOLINT(*-union-access): the handler member of sigaction
  sigemptyset(&alarm.sa_mask);
  alarm.sa_flags = 0;  // no SA_RESTART: an interrupted write returns EINTR
  sigaction(SIGALRM, &alarm, nullptr);
  const itimerval every5ms{{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &every5ms, nullptr);

  const auto result = platform::writeToStdout("方法接收者逃逸：{Name:Manager Person Age:40}\n");
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  if (!result.ok()) return EXIT_FAILURE;
  return alarms > 0 ? EXIT_SUCCESS : 2;  // 2: no alarm came, so nothing was interrupted
}
