// The demonstration's main, as it would read if createManager handed out a reference: the
// person is read after createManager has returned, through what is left of its frame. Only the
// age is read: its name would be copied from wherever the dead frame's pointer now leads, and
// that copy is as likely to ask for gigabytes as to print nonsense.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/print.h"
#include "records.h"

constexpr std::u8string_view reportFormat = u8"方法接收者逃逸：%+v\n";

int main() {
  const Manager& manager = createManager();
  const Person7& person = manager.GetPerson();
  const std::int64_t age = person.Age;
  Person7 seen;
  seen.Name = "left behind";
  seen.Age = age;
  const auto written = platform::print(reportFormat, seen);
  return written.ok() ? EXIT_SUCCESS : EXIT_FAILURE;
}
