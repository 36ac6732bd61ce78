// Where is a Person7 built that a helper returns by value? One change to the demonstration:
// createManager takes the person from makePerson(), which returns a Person7, not a reference.
// shared/records.h and shared/main.cpp are copies of the demonstration's, kept apart so
// that a change to escape/ leaves this experiment as it is.
#include "../shared/records.h"

[[nodiscard]] ESCAPE_NEVER_INLINE Person7 makePerson();

Person7 makePerson() {
  Person7 person;
  person.Name = "Manager Person";
  person.Age = 40;
  return person;
}

std::shared_ptr<Manager> createManager() {
  auto m = std::make_shared<Manager>();
  auto person = std::make_shared<Person7>(makePerson());
  m->Person7 = std::move(person);
  return m;
}

std::shared_ptr<Person7> Manager::GetPerson() const { return Person7; }
