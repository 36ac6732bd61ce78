/* Times programs in rounds: each round starts every program once, one after the other, with its
 * standard output on /dev/null, and prints one line with each run's wall time in nanoseconds.
 * The runs of one round are paired: whatever the machine does meanwhile touches all of them
 * alike, so the ratio within a round holds even while the times themselves drift.
 *   paired_time ROUNDS PROGRAM... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (long long)at.tv_sec * 1000000000LL + at.tv_nsec;
}

/* The wall time of one run of the program, or -1 if it could not be run or failed. */
static long long run_once(const char* program, int null) {
  const long long start = now_ns();
  const pid_t child = fork();
  if (child == 0) {
    dup2(null, STDOUT_FILENO);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  const long long elapsed = now_ns() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: paired_time ROUNDS PROGRAM...\n", stderr);
    return 2;
  }
  const long rounds = strtol(argv[1], NULL, 10);
  const int null = open("/dev/null", O_WRONLY);
  if (rounds <= 0 || null < 0) return 2;
  for (long round = 0; round < rounds; ++round) {
    for (int i = 2; i < argc; ++i) {
      const long long elapsed = run_once(argv[i], null);
      if (elapsed < 0) {
        fprintf(stderr, "paired_time: %s failed\n", argv[i]);
        return 1;
      }
      printf(i + 1 < argc ? "%lld " : "%lld\n", elapsed);
    }
  }
  return 0;
}
