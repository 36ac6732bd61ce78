// How large the demonstration's values are as this compiler lays them out, for the report and
// its test to compare the compiler's frame slots and the heap blocks against.
#include <cstdio>
#include <memory>

#include "escape/records.h"

int main() {
  std::printf(R"({"reference": %zu, "Person7": %zu, "Manager": %zu})"
              "\n",
              sizeof(std::shared_ptr<Person7>), sizeof(Person7), sizeof(Manager));
}
