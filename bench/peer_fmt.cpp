// The program's job printed with {fmt}'s print: the same records and functions, the same line.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "escape/records.h"

int main() {
  const auto manager = createManager();
  const auto person = manager->GetPerson();
  const Person7 copy = *person;
  fmt::print("方法接收者逃逸：{{Name:{} Age:{}}}\n", copy.Name, copy.Age);
  // print hands the line to stdio, which holds it until it is flushed.
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
