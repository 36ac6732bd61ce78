// The calling thread's stack on POSIX systems with glibc, as the thread library reports it.
#include <pthread.h>

#include <cstddef>
#include <stdexcept>

#include "support/thread_stack.h"

namespace testing_support {

AddressRange currentThreadStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
    throw std::runtime_error("pthread_getattr_np failed");
  }
  void* low = nullptr;
  std::size_t size = 0;
  const int failed = pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("pthread_attr_getstack failed");
  const auto start = reinterpret_cast<std::uintptr_t>(low);  // NOLINT(*-reinterpret-cast)
  return {start, start + size};
}

}  // namespace testing_support
