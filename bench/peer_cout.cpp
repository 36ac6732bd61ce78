// The program's job printed with std::cout: the same records and functions, the same line.
#include <cstdlib>
#include <iostream>

#include "escape/records.h"

int main() {
  const auto manager = createManager();
  const auto person = manager->GetPerson();
  const Person7 copy = *person;
  std::cout << "方法接收者逃逸：{Name:" << copy.Name << " Age:" << copy.Age << "}\n";
  std::cout.flush();
  return std::cout.good() ? EXIT_SUCCESS : EXIT_FAILURE;
}
