/* The program's own log of every block it asks for and gives back, written from inside its
 * process so that nobody has to stop it at each allocation: preloaded (LD_PRELOAD), this library
 * stands in front of the C library's malloc family and libstdc++'s operator new and delete,
 * forwards each call to the real one, and appends one fixed-size record per call to a file that
 * another process (gdb, at each stop, or the report afterwards) reads while the program is
 * stopped or after it has died.
 *
 * The file is MEMORY_ALLOCATION_LOG. The first process that loads this library creates it
 * (O_CREAT | O_EXCL); any other, a program its child execs or a second run, finds it there and
 * logs nothing, and a forked child stops logging, so that the log is one process's heap. It
 * holds MEMORY_ALLOCATION_LOG_RECORDS records (1,048,576 unless set), is sized once with
 * ftruncate (sparse: only the records written take room) and mapped shared, so what is written
 * is in the file even if the program crashes the next instant. When it is full, each call that
 * did not fit is counted and nothing more is written.
 *
 * Layout, little-endian, every field at a fixed offset:
 *
 *   header, 64 bytes
 *     0  char[8]  magic "MEMLOG1\0"
 *     8  u32      version, 1
 *    12  u32      header size in bytes (where record 0 starts), 64
 *    16  u32      record size in bytes, 48 + 8 * frames per record
 *    20  u32      frames per record (FRAMES below)
 *    24  u64      capacity, in records
 *    32  u64      claimed: calls that took a slot, those that found none included
 *    40  u64      dropped: calls not logged, the log full (or, rarer, the calling thread one
 *                 more than the THREADS whose depth this library can follow)
 *    48  u32      pid of the process that owns the log
 *    52  u32      0
 *    56  u64      0
 *   record n, at header size + n * record size
 *     0  u64      n + 1 once the record is complete, 0 until then (written last, release order)
 *     8  u32      kind, one of enum kind below
 *    12  u32      thread id (gettid) of the caller
 *    16  u64      address: the block made (0 if the call failed), or the block given back
 *    24  u64      size asked for (calloc: count * size; a sized delete: the size it was given)
 *    32  u64      realloc and reallocarray: the old pointer; aligned kinds: the alignment; else 0
 *    40  u32      frame count
 *    44  u32      0
 *    48  u64[F]   return addresses, the caller of the logged function first (a frame that a
 *                 signal interrupted: its instruction's address + 1, read as the others are)
 *
 * An allocation is appended after the real allocator returned, a release before the real one
 * runs: so record n exists exactly when its call has taken effect, and an address given back by
 * one thread and handed out again to another is logged released before it is logged made.
 *
 * The library must not change the heap it logs, since the report compares its blocks with the
 * allocator's own: it never allocates (the log is a mapping of its own, placed away from the
 * allocator's mappings; it keeps no thread-local storage, which would lengthen the table that
 * the C library allocates for each thread), and a call made from inside another logged call of
 * the same thread (operator new calling malloc) is forwarded unlogged, so that each call the
 * program made is one record under the name it called. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unwind.h>

/* 32 return addresses reach from the allocator up through a container's helpers, the
 * program's own calls, and main; a deeper stack keeps its 32 innermost. */
#define FRAMES 32
#define DEFAULT_CAPACITY (1u << 20)

enum kind {
  KIND_MALLOC = 1,
  KIND_CALLOC = 2,
  KIND_REALLOC = 3,
  KIND_REALLOCARRAY = 4,
  KIND_ALIGNED_ALLOC = 5,
  KIND_POSIX_MEMALIGN = 6,
  KIND_MEMALIGN = 7,
  KIND_VALLOC = 8,
  KIND_PVALLOC = 9,
  KIND_NEW = 16,
  KIND_NEW_ARRAY = 17,
  KIND_NEW_NOTHROW = 18,
  KIND_NEW_ARRAY_NOTHROW = 19,
  KIND_ALIGNED_NEW = 20,
  KIND_ALIGNED_NEW_ARRAY = 21,
  KIND_ALIGNED_NEW_NOTHROW = 22,
  KIND_ALIGNED_NEW_ARRAY_NOTHROW = 23,
  KIND_FREE = 32,
  KIND_DELETE = 48,
  KIND_DELETE_ARRAY = 49,
  KIND_SIZED_DELETE = 50,
  KIND_SIZED_DELETE_ARRAY = 51,
  KIND_DELETE_NOTHROW = 52,
  KIND_DELETE_ARRAY_NOTHROW = 53,
  KIND_ALIGNED_DELETE = 54,
  KIND_ALIGNED_DELETE_ARRAY = 55,
  KIND_SIZED_ALIGNED_DELETE = 56,
  KIND_SIZED_ALIGNED_DELETE_ARRAY = 57,
  KIND_ALIGNED_DELETE_NOTHROW = 58,
  KIND_ALIGNED_DELETE_ARRAY_NOTHROW = 59,
};

struct log_header {
  char magic[8];
  uint32_t version;
  uint32_t header_size;
  uint32_t record_size;
  uint32_t frames_per_record;
  uint64_t capacity;
  _Atomic uint64_t claimed;
  _Atomic uint64_t dropped;
  uint32_t owner;
  uint32_t reserved;
  uint64_t reserved_too;
};

struct log_record {
  _Atomic uint64_t sequence;
  uint32_t kind;
  uint32_t thread;
  uint64_t address;
  uint64_t size;
  uint64_t old;
  uint32_t frame_count;
  uint32_t pad;
  uint64_t frames[FRAMES];
};

_Static_assert(sizeof(struct log_header) == 64, "the header is 64 bytes");
_Static_assert(sizeof(struct log_record) == 48 + 8 * FRAMES, "a record is 48 bytes and frames");
_Static_assert(offsetof(struct log_record, frames) == 48, "the frames start at 48");

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void __libc_free(void* address);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

/* Every function of this library that can be on the stack when a frame is captured lives in
 * this section, so that the capture starts at the first frame that is not ours however the
 * compiler inlined them. */
#define OWN __attribute__((section("allocation_log_code"), noinline))
extern const char __start_allocation_log_code[] __attribute__((visibility("hidden")));
extern const char __stop_allocation_log_code[] __attribute__((visibility("hidden")));

/* Each thread's depth in logged calls, only the outermost of which is logged, kept in a table
 * found by the thread's pointer (pthread_self, no system call) rather than in thread-local
 * storage: a library with a TLS block of its own makes the loader's table of TLS blocks one entry
 * longer in every thread, and that table is a heap block (the C library callocs it for each new
 * thread), which would not be the size the program alone has. A thread's pointer is handed on to
 * a later thread that reuses its stack, and the depth with it, 0 between calls. */
#define THREADS 4096
struct thread_slot {
  _Atomic uintptr_t self;
  unsigned depth;
};
static struct thread_slot threads[THREADS];
static struct thread_slot* first_thread;
static uint32_t first_thread_id;

enum state { UNDECIDED, DECIDING, LOGGING, NOT_LOGGING };
static _Atomic int state = UNDECIDED;
static volatile int in_forked_child;
static struct log_header* header;
static struct log_record* records;

/* Where the log is mapped, if the range is free: far from both the heap, which grows up from the
 * executable, and the mappings, which grow down from the stack, so that the log does not move
 * the blocks the allocator maps for itself (a large block, a thread's arena). */
#define LOG_PLACE ((void*)0x200000000000ull)

static void complain(const char* what, const char* path) {
  struct iovec parts[] = {
      {(void*)"allocation log: ", 16},
      {(void*)what, strlen(what)},
      {(void*)path, strlen(path)},
      {(void*)"; nothing is logged\n", 20},
  };
  (void)!writev(STDERR_FILENO, parts, 4);
}

static uint64_t capacity_wanted(void) {
  const char* text = getenv("MEMORY_ALLOCATION_LOG_RECORDS");
  if (!text || !*text) return DEFAULT_CAPACITY;
  char* end;
  unsigned long long wanted = strtoull(text, &end, 10);
  return *end == '\0' ? wanted : DEFAULT_CAPACITY;
}

static int create_log(void) {
  const char* path = getenv("MEMORY_ALLOCATION_LOG");
  if (!path || !*path) return NOT_LOGGING;
  int file = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0) {
    /* The log is there already: this process is not the one it was made for. */
    if (errno != EEXIST) complain("cannot create ", path);
    return NOT_LOGGING;
  }
  uint64_t capacity = capacity_wanted();
  size_t bytes = sizeof(struct log_header) + capacity * sizeof(struct log_record);
  if (ftruncate(file, (off_t)bytes) != 0) {
    complain("cannot size ", path);
    close(file);
    return NOT_LOGGING;
  }
  void* mapped = mmap(LOG_PLACE, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  close(file);
  if (mapped == MAP_FAILED) {
    complain("cannot map ", path);
    return NOT_LOGGING;
  }
  header = mapped;
  records = (struct log_record*)((char*)mapped + sizeof(struct log_header));
  header->version = 1;
  header->header_size = sizeof(struct log_header);
  header->record_size = sizeof(struct log_record);
  header->frames_per_record = FRAMES;
  header->capacity = capacity;
  header->owner = (uint32_t)getpid();
  /* A reader that sees the magic sees a whole header. */
  atomic_thread_fence(memory_order_release);
  memcpy(header->magic, "MEMLOG1", 8);
  return LOGGING;
}

/* This thread's slot, claimed at its first call while the log is kept; NULL when the table is
 * full, and the call is counted among those not logged. */
OWN static struct thread_slot* this_thread(void) {
  uintptr_t self = (uintptr_t)pthread_self();
  size_t start = (size_t)((self * 0x9e3779b97f4a7c15ull) >> 52);
  for (size_t probe = 0; probe < THREADS; ++probe) {
    struct thread_slot* slot = &threads[(start + probe) % THREADS];
    uintptr_t held = atomic_load_explicit(&slot->self, memory_order_acquire);
    if (held == 0 && atomic_compare_exchange_strong(&slot->self, &held, self)) return slot;
    if (held == self) return slot;
  }
  atomic_fetch_add_explicit(&header->dropped, 1, memory_order_relaxed);
  return NULL;
}

/* Decided at the first call: the environment, which names the log, may not be set up yet when
 * the loader makes its first allocations, and those are left unlogged until it is. */
static int logging(void) {
  for (;;) {
    int now = atomic_load_explicit(&state, memory_order_acquire);
    if (now == LOGGING) return !in_forked_child;
    if (now == NOT_LOGGING) return 0;
    if (now == DECIDING) {
      sched_yield();
      continue;
    }
    if (!atomic_compare_exchange_strong(&state, &now, DECIDING)) continue;
    int kept = errno;
    int decided = environ ? create_log() : UNDECIDED;
    if (decided == LOGGING) {
      first_thread = this_thread();
      first_thread_id = (uint32_t)gettid();
    }
    errno = kept;
    atomic_store_explicit(&state, decided, memory_order_release);
    return decided == LOGGING;
  }
}

struct capture {
  uint64_t* frames;
  uint32_t count;
};

OWN static _Unwind_Reason_Code keep_frame(struct _Unwind_Context* context, void* data) {
  struct capture* capture = data;
  int exact = 0;
  uintptr_t address = _Unwind_GetIPInfo(context, &exact);
  if (capture->count == 0 && address >= (uintptr_t)__start_allocation_log_code &&
      address < (uintptr_t)__stop_allocation_log_code)
    return _URC_NO_REASON;
  if (address == 0 || capture->count == FRAMES) return _URC_END_OF_STACK;
  /* A frame interrupted by a signal holds the address of the instruction itself, not a return
   * address: kept one further on, so that every frame reads as a return address. */
  capture->frames[capture->count++] = address + (exact ? 1 : 0);
  return _URC_NO_REASON;
}

OWN static void append(const struct thread_slot* thread, uint32_t kind, const void* address,
                       uint64_t size, uint64_t old) {
  uint64_t slot = atomic_fetch_add_explicit(&header->claimed, 1, memory_order_relaxed);
  if (slot >= header->capacity) {
    atomic_fetch_add_explicit(&header->dropped, 1, memory_order_relaxed);
    return;
  }
  struct log_record* record = &records[slot];
  record->kind = kind;
  /* Asked each time but for the first thread: an id kept in the thread's slot would be found by a
   * later thread that reuses its stack, while the first thread's slot is never handed on (its
   * descriptor lives as long as the process). */
  record->thread = thread == first_thread ? first_thread_id : (uint32_t)gettid();
  record->address = (uintptr_t)address;
  record->size = size;
  record->old = old;
  struct capture capture = {record->frames, 0};
  _Unwind_Backtrace(keep_frame, &capture);
  record->frame_count = capture.count;
  atomic_store_explicit(&record->sequence, slot + 1, memory_order_release);
}

/* Entering a call: `outer` says whether it is the outermost one of its thread and the log takes
 * it. The depth is given back by the cleanup of the call's frame, an exception thrown through
 * operator new included. */
static void leave(struct thread_slot** thread) {
  if (*thread) --(*thread)->depth;
}
#define ENTER(outer)                                                                             \
  struct thread_slot* thread __attribute__((cleanup(leave))) = logging() ? this_thread() : NULL; \
  int outer = thread && thread->depth++ == 0

static void stop_in_child(void) { in_forked_child = 1; }

/* The recorder names, in MEMORY_STDIN, the file the program reads as its standard input (gdb,
 * which starts it with no shell, gives its three standard streams one terminal file); only the
 * process that owns the log takes it, before the program's own code runs. */
static void read_standard_input_from_the_named_file(void) {
  const char* path = getenv("MEMORY_STDIN");
  if (!path || !*path) return;
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  if (file != 0) {
    dup2(file, 0);
    close(file);
  }
}

__attribute__((constructor)) static void start(void) {
  if (logging()) {
    pthread_atfork(NULL, NULL, stop_in_child);
    read_standard_input_from_the_named_file();
  }
}

/* --- the C library ------------------------------------------------------------------------ */

OWN void* malloc(size_t size) {
  ENTER(outer);
  void* made = __libc_malloc(size);
  if (outer) append(thread, KIND_MALLOC, made, size, 0);
  return made;
}

OWN void* calloc(size_t count, size_t size) {
  ENTER(outer);
  void* made = __libc_calloc(count, size);
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;
  if (outer) append(thread, KIND_CALLOC, made, bytes, 0);
  return made;
}

OWN void* realloc(void* old, size_t size) {
  ENTER(outer);
  void* made = __libc_realloc(old, size);
  if (outer) append(thread, KIND_REALLOC, made, size, (uintptr_t)old);
  return made;
}

OWN void* reallocarray(void* old, size_t count, size_t size) {
  ENTER(outer);
  size_t bytes;
  void* made = NULL;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    bytes = SIZE_MAX;
    errno = ENOMEM;
  } else {
    made = __libc_realloc(old, bytes);
  }
  if (outer) append(thread, KIND_REALLOCARRAY, made, bytes, (uintptr_t)old);
  return made;
}

OWN void free(void* address) {
  ENTER(outer);
  if (outer && address) append(thread, KIND_FREE, address, 0, 0);
  __libc_free(address);
}

OWN void* aligned_alloc(size_t alignment, size_t size) {
  ENTER(outer);
  void* made = __libc_memalign(alignment, size);
  if (outer) append(thread, KIND_ALIGNED_ALLOC, made, size, alignment);
  return made;
}

OWN void* memalign(size_t alignment, size_t size) {
  ENTER(outer);
  void* made = __libc_memalign(alignment, size);
  if (outer) append(thread, KIND_MEMALIGN, made, size, alignment);
  return made;
}

OWN int posix_memalign(void** result, size_t alignment, size_t size) {
  ENTER(outer);
  int error = 0;
  void* made = NULL;
  /* The C library's own test: a power of two that is a multiple of a pointer's size. */
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
    error = EINVAL;
  else if ((made = __libc_memalign(alignment, size)) == NULL)
    error = ENOMEM;
  else
    *result = made;
  if (outer) append(thread, KIND_POSIX_MEMALIGN, made, size, alignment);
  return error;
}

OWN void* valloc(size_t size) {
  ENTER(outer);
  void* made = __libc_valloc(size);
  if (outer) append(thread, KIND_VALLOC, made, size, (uint64_t)sysconf(_SC_PAGESIZE));
  return made;
}

OWN void* pvalloc(size_t size) {
  ENTER(outer);
  void* made = __libc_pvalloc(size);
  if (outer) append(thread, KIND_PVALLOC, made, size, (uint64_t)sysconf(_SC_PAGESIZE));
  return made;
}

/* --- libstdc++'s operator new and delete, by their linkage names ------------------------- */

/* The real one, found once after this library in the search order; dlsym allocates nothing
 * when it finds the name, and the C++ operators are not called on the way. */
static void* real(void* _Atomic* kept, const char* name) {
  void* found = atomic_load_explicit(kept, memory_order_acquire);
  if (found) return found;
  found = dlsym(RTLD_NEXT, name);
  if (!found) {
    complain("no real ", name);
    abort();
  }
  atomic_store_explicit(kept, found, memory_order_release);
  return found;
}
#define REAL(type, name)            \
  static void* _Atomic kept_##name; \
  type* real_##name = (type*)real(&kept_##name, #name)

typedef void* plain_new(size_t);
typedef void* aligned_new(size_t, size_t);
typedef void* plain_new_nothrow(size_t, const void*);
typedef void* aligned_new_nothrow(size_t, size_t, const void*);
typedef void plain_delete(void*);
typedef void sized_delete(void*, size_t);
typedef void aligned_delete(void*, size_t);
typedef void sized_aligned_delete(void*, size_t, size_t);
typedef void delete_nothrow(void*, const void*);
typedef void aligned_delete_nothrow(void*, size_t, const void*);

#define NEW(name, kind)                             \
  OWN void* name(size_t size) {                     \
    ENTER(outer);                                   \
    REAL(plain_new, name);                          \
    void* made = real_##name(size);                 \
    if (outer) append(thread, kind, made, size, 0); \
    return made;                                    \
  }
#define NEW_NOTHROW(name, kind)                      \
  OWN void* name(size_t size, const void* nothrow) { \
    ENTER(outer);                                    \
    REAL(plain_new_nothrow, name);                   \
    void* made = real_##name(size, nothrow);         \
    if (outer) append(thread, kind, made, size, 0);  \
    return made;                                     \
  }
#define ALIGNED_NEW(name, kind)                             \
  OWN void* name(size_t size, size_t alignment) {           \
    ENTER(outer);                                           \
    REAL(aligned_new, name);                                \
    void* made = real_##name(size, alignment);              \
    if (outer) append(thread, kind, made, size, alignment); \
    return made;                                            \
  }
#define ALIGNED_NEW_NOTHROW(name, kind)                                \
  OWN void* name(size_t size, size_t alignment, const void* nothrow) { \
    ENTER(outer);                                                      \
    REAL(aligned_new_nothrow, name);                                   \
    void* made = real_##name(size, alignment, nothrow);                \
    if (outer) append(thread, kind, made, size, alignment);            \
    return made;                                                       \
  }
#define DELETE(name, kind)                                     \
  OWN void name(void* address) {                               \
    ENTER(outer);                                              \
    REAL(plain_delete, name);                                  \
    if (outer && address) append(thread, kind, address, 0, 0); \
    real_##name(address);                                      \
  }
#define SIZED_DELETE(name, kind)                                  \
  OWN void name(void* address, size_t size) {                     \
    ENTER(outer);                                                 \
    REAL(sized_delete, name);                                     \
    if (outer && address) append(thread, kind, address, size, 0); \
    real_##name(address, size);                                   \
  }
#define ALIGNED_DELETE(name, kind)                                     \
  OWN void name(void* address, size_t alignment) {                     \
    ENTER(outer);                                                      \
    REAL(aligned_delete, name);                                        \
    if (outer && address) append(thread, kind, address, 0, alignment); \
    real_##name(address, alignment);                                   \
  }
#define SIZED_ALIGNED_DELETE(name, kind)                                  \
  OWN void name(void* address, size_t size, size_t alignment) {           \
    ENTER(outer);                                                         \
    REAL(sized_aligned_delete, name);                                     \
    if (outer && address) append(thread, kind, address, size, alignment); \
    real_##name(address, size, alignment);                                \
  }
#define DELETE_NOTHROW(name, kind)                             \
  OWN void name(void* address, const void* nothrow) {          \
    ENTER(outer);                                              \
    REAL(delete_nothrow, name);                                \
    if (outer && address) append(thread, kind, address, 0, 0); \
    real_##name(address, nothrow);                             \
  }
#define ALIGNED_DELETE_NOTHROW(name, kind)                              \
  OWN void name(void* address, size_t alignment, const void* nothrow) { \
    ENTER(outer);                                                       \
    REAL(aligned_delete_nothrow, name);                                 \
    if (outer && address) append(thread, kind, address, 0, alignment);  \
    real_##name(address, alignment, nothrow);                           \
  }

/* operator new(size_t), new[](size_t), and their nothrow and align_val_t forms. */
NEW(_Znwm, KIND_NEW)
NEW(_Znam, KIND_NEW_ARRAY)
NEW_NOTHROW(_ZnwmRKSt9nothrow_t, KIND_NEW_NOTHROW)
NEW_NOTHROW(_ZnamRKSt9nothrow_t, KIND_NEW_ARRAY_NOTHROW)
ALIGNED_NEW(_ZnwmSt11align_val_t, KIND_ALIGNED_NEW)
ALIGNED_NEW(_ZnamSt11align_val_t, KIND_ALIGNED_NEW_ARRAY)
ALIGNED_NEW_NOTHROW(_ZnwmSt11align_val_tRKSt9nothrow_t, KIND_ALIGNED_NEW_NOTHROW)
ALIGNED_NEW_NOTHROW(_ZnamSt11align_val_tRKSt9nothrow_t, KIND_ALIGNED_NEW_ARRAY_NOTHROW)

/* operator delete(void*), delete[](void*), and their sized, align_val_t and nothrow forms. */
DELETE(_ZdlPv, KIND_DELETE)
DELETE(_ZdaPv, KIND_DELETE_ARRAY)
SIZED_DELETE(_ZdlPvm, KIND_SIZED_DELETE)
SIZED_DELETE(_ZdaPvm, KIND_SIZED_DELETE_ARRAY)
DELETE_NOTHROW(_ZdlPvRKSt9nothrow_t, KIND_DELETE_NOTHROW)
DELETE_NOTHROW(_ZdaPvRKSt9nothrow_t, KIND_DELETE_ARRAY_NOTHROW)
ALIGNED_DELETE(_ZdlPvSt11align_val_t, KIND_ALIGNED_DELETE)
ALIGNED_DELETE(_ZdaPvSt11align_val_t, KIND_ALIGNED_DELETE_ARRAY)
SIZED_ALIGNED_DELETE(_ZdlPvmSt11align_val_t, KIND_SIZED_ALIGNED_DELETE)
SIZED_ALIGNED_DELETE(_ZdaPvmSt11align_val_t, KIND_SIZED_ALIGNED_DELETE_ARRAY)
ALIGNED_DELETE_NOTHROW(_ZdlPvSt11align_val_tRKSt9nothrow_t, KIND_ALIGNED_DELETE_NOTHROW)
ALIGNED_DELETE_NOTHROW(_ZdaPvSt11align_val_tRKSt9nothrow_t, KIND_ALIGNED_DELETE_ARRAY_NOTHROW)
