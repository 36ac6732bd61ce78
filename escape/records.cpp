// Where the records are made and handed out. Each function stays a call of its own, so the
// person's reference really leaves one function and then another.
#include "escape/records.h"

std::shared_ptr<Manager> createManager() {
  auto m = std::make_shared<Manager>();
  auto person = std::make_shared<Person7>();
  person->Name = "Manager Person";
  person->Age = 40;
  m->Person7 = std::move(person);
  return m;
}

std::shared_ptr<Person7> Manager::GetPerson() const { return Person7; }
