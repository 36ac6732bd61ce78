// The demonstration's main, copied: it asks createManager for a manager, the manager for its
// person, and prints the person once both functions have returned.
#include <cstdlib>
#include <string_view>

#include "platform/print.h"
#include "records.h"

constexpr std::u8string_view reportFormat = u8"方法接收者逃逸：%+v\n";
static_assert(reportFormat.size() == 28, "the format text must be these 28 bytes of UTF-8");

int main() {
  const auto manager = createManager();
  const auto person = manager->GetPerson();
  const Person7 copy = *person;
  const auto written = platform::print(reportFormat, copy);
  // A line that did not reach standard output whole is a failure, and says so.
  return written.ok() ? EXIT_SUCCESS : EXIT_FAILURE;
}
