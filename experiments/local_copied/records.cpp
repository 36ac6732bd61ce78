// Where does a Person7 live that createManager fills as a local and then copies into the heap?
// One change to the demonstration: the person is made as `Person7 filled` in createManager's
// frame, and std::make_shared copies it into the person's block.
// shared/records.h and shared/main.cpp are copies of the demonstration's, kept apart so
// that a change to escape/ leaves this experiment as it is.
#include "../shared/records.h"

std::shared_ptr<Manager> createManager() {
  auto m = std::make_shared<Manager>();
  Person7 filled;
  filled.Name = "Manager Person";
  filled.Age = 40;
  m->Person7 = std::make_shared<Person7>(filled);
  return m;
}

std::shared_ptr<Person7> Manager::GetPerson() const { return Person7; }
