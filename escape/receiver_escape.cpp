// Method receiver escape: the person is made inside createManager, leaves it inside the manager,
// leaves GetPerson as its result, and is still printed here after both have returned. It can only
// live in dynamic storage, shared by the manager and by `person`, released when both let go.
#include <cstdlib>
#include <string_view>

#include "escape/records.h"
#include "platform/print.h"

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
