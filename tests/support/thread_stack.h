// Where the calling thread's stack lies, so a test can tell a stack address from a heap one.
#pragma once

#include <cstdint>

namespace testing_support {

struct AddressRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;  // one past the end

  [[nodiscard]] bool contains(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);  // NOLINT(*-reinterpret-cast)
    return at >= low && at < high;
  }
};

// The whole stack reserved for the calling thread, from its lowest to its highest address.
AddressRange currentThreadStack();

}  // namespace testing_support
