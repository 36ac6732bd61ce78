/* The allocator's own log of a run, to check the report's blocks against: every call of the C
 * library's malloc family, with its size and the address it gave, one line each, written to the
 * file that ALLOCATOR_LOG names. Preloaded into the program (LD_PRELOAD); operator new and
 * delete, and every container, reach the allocator through these. It allocates nothing itself:
 * each line is formatted on the stack and written with write(2).
 * A line `main` marks where the program's main starts, as the report's run does: what the C and
 * C++ libraries allocate for themselves before it is not the run's.
 *   malloc ADDRESS SIZE | calloc ADDRESS SIZE | realloc ADDRESS SIZE OLD | free ADDRESS | main */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void __libc_free(void *address);

static int log_file = -1;

static void say(const char *line, int length) {
  if (log_file == -1) {
    const char *path = getenv("ALLOCATOR_LOG");
    log_file = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -2;
  }
  if (log_file >= 0 && length > 0) (void)!write(log_file, line, (size_t)length);
}

void *malloc(size_t size) {
  void *made = __libc_malloc(size);
  char line[64];
  say(line, snprintf(line, sizeof line, "malloc %p %zu\n", made, size));
  return made;
}

void *calloc(size_t count, size_t size) {
  void *made = __libc_calloc(count, size);
  char line[64];
  say(line, snprintf(line, sizeof line, "calloc %p %zu\n", made, count * size));
  return made;
}

void *realloc(void *old, size_t size) {
  void *made = __libc_realloc(old, size);
  char line[96];
  say(line, snprintf(line, sizeof line, "realloc %p %zu %p\n", made, size, old));
  return made;
}

void free(void *address) {
  if (address) {
    char line[48];
    say(line, snprintf(line, sizeof line, "free %p\n", address));
  }
  __libc_free(address);
}

/* The C library calls the program's main from __libc_start_main; this one hands it a main that
 * first says so. */
typedef int program_main(int, char **, char **);
typedef int start_main(program_main *, int, char **, void (*)(void), void (*)(void),
                       void (*)(void), void *);

static program_main *real_main;

static int logged_main(int count, char **arguments, char **environment) {
  say("main\n", 5);
  return real_main(count, arguments, environment);
}

int __libc_start_main(program_main *main, int count, char **arguments, void (*init)(void),
                      void (*fini)(void), void (*loader_fini)(void), void *stack_end) {
  start_main *real = (start_main *)dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return real(logged_main, count, arguments, init, fini, loader_fini, stack_end);
}
