// Does a record that never leaves its function need a heap block? One change to the
// demonstration: beside a person that leaves createPerson (and is printed), two records are
// made with std::make_unique and never leave theirs: one of a plain integer, one a Person7.
// Built twice: as the demonstration is, and optimised with inlining on (-O2).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "escape/records.h"
#include "platform/print.h"

namespace {

struct Years {
  std::int64_t Age = 0;
};

}  // namespace

[[nodiscard]] std::int64_t ageOfYears();
[[nodiscard]] std::int64_t ageOfPerson();
[[nodiscard]] std::unique_ptr<Person7> createPerson();

std::int64_t ageOfYears() {
  auto years = std::make_unique<Years>();
  years->Age = 40;
  return years->Age;
}

std::int64_t ageOfPerson() {
  auto person = std::make_unique<Person7>();
  person->Name = "Manager Person";
  person->Age = 40;
  return person->Age;
}

std::unique_ptr<Person7> createPerson() {
  auto person = std::make_unique<Person7>();
  person->Name = "Manager Person";
  person->Age = ageOfYears() + ageOfPerson() - 40;
  return person;
}

int main() {
  const auto person = createPerson();
  const auto written = platform::print(u8"方法接收者逃逸：%+v\n", Person7{*person});
  return written.ok() ? EXIT_SUCCESS : EXIT_FAILURE;
}
