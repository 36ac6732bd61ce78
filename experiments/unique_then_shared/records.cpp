// What changes when the person is first owned through a std::unique_ptr and then handed to a
// std::shared_ptr? One change to the demonstration: std::make_unique instead of
// std::make_shared, so the shared_ptr adopts a record it did not make.
// shared/records.h and shared/main.cpp are copies of the demonstration's, kept apart so
// that a change to escape/ leaves this experiment as it is.
#include "../shared/records.h"

std::shared_ptr<Manager> createManager() {
  auto m = std::make_shared<Manager>();
  auto person = std::make_unique<Person7>();
  person->Name = "Manager Person";
  person->Age = 40;
  m->Person7 = std::move(person);
  return m;
}

std::shared_ptr<Person7> Manager::GetPerson() const { return Person7; }
