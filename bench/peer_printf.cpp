// The program's job printed with printf: the same records and functions, the same line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "escape/records.h"

int main() {
  const auto manager = createManager();
  const auto person = manager->GetPerson();
  const Person7 copy = *person;
  const int count =
      std::printf("方法接收者逃逸：{Name:%s Age:%" PRId64 "}\n", copy.Name.c_str(), copy.Age);
  // stdio holds the line until it is flushed: only then is it known to have been written.
  return count >= 0 && std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
