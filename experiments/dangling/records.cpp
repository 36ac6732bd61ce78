// What goes wrong when the record stays in the frame of the function that made it, and only a
// reference to it leaves? The demonstration with no heap at all: createManager's manager, and
// the person in it, are locals of createManager, and the reference it returns outlives them.
// The compiler says so (-Wreturn-stack-address), and AddressSanitizer's build of this experiment
// stops at main's read through it (stack-use-after-return).
#include "records.h"

const Manager& createManager() {
  Manager m;
  m.Person7.Name = "Manager Person";
  m.Person7.Age = 40;
  return m;
}

const Person7& Manager::GetPerson() const { return Person7; }
