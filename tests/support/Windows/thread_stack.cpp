// The calling thread's stack on Windows, as the system reports its limits.
#include <windows.h>

#include "support/thread_stack.h"

namespace testing_support {

AddressRange currentThreadStack() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return {low, high};
}

}  // namespace testing_support
