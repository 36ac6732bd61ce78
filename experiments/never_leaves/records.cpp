// Does a record that never leaves its function need a heap block? One change to the
// demonstration: createManager takes the person's age from two helpers of this file, each of
// which makes a record with std::make_unique that never leaves it: one of a plain integer, one a
// Person7 whose Name is set. shared/records.h and shared/main.cpp are copies of the
// demonstration's, kept apart so that a change to escape/ leaves this experiment as it is; main
// is in shared/main.cpp, so the person that leaves comes from another file than main's.
#include <cstdint>

#include "../shared/records.h"

namespace {

struct Years {
  std::int64_t Age = 0;
};

}  // namespace

[[nodiscard]] ESCAPE_NEVER_INLINE std::int64_t ageOfYears();
[[nodiscard]] ESCAPE_NEVER_INLINE std::int64_t ageOfPerson();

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

std::shared_ptr<Manager> createManager() {
  auto m = std::make_shared<Manager>();
  auto person = std::make_shared<Person7>();
  person->Name = "Manager Person";
  person->Age = ageOfYears() + ageOfPerson() - 40;
  m->Person7 = std::move(person);
  return m;
}

std::shared_ptr<Person7> Manager::GetPerson() const { return Person7; }
