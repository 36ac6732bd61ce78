// The demonstration's two records, with the escape done wrong: the manager holds its person
// itself, and createManager hands out a reference to a manager that lives in its own frame.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/compiler.h"
#include "platform/format.h"

struct Person7 {
  std::string Name;
  std::int64_t Age = 0;
};

// How "%+v" names the person's fields; the person has no text form of its own.
template <>
struct platform::RecordFields<Person7> {
  static constexpr std::tuple fields{platform::Field{"Name", &Person7::Name},
                                     platform::Field{"Age", &Person7::Age}};
};

struct Manager {
  ::Person7 Person7;

  // A reference to the manager's own person, wherever the manager is.
  [[nodiscard]] ESCAPE_NEVER_INLINE const ::Person7& GetPerson() const;
};

// A reference to a new manager, which is a local of createManager: it is gone once
// createManager returns, and the reference is left pointing where its frame was.
[[nodiscard]] ESCAPE_NEVER_INLINE const Manager& createManager();
