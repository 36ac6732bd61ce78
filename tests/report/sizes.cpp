// How large the demonstration's values are as this compiler lays them out, for the report's
// check to compare the table's frame slots and heap blocks against.
#include <iostream>
#include <memory>

#include "escape/records.h"

int main() {
  std::cout << R"({"reference": )" << sizeof(std::shared_ptr<Person7>) << R"(, "Person7": )"
            << sizeof(Person7) << R"(, "Manager": )" << sizeof(Manager) << "}\n";
}
