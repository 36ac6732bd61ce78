// The two records of the demonstration, copied for the experiments that keep them as they are:
// a person, and a manager that refers to one. An edit of escape/ leaves them as they are.
#pragma once

#include <cstdint>
#include <memory>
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
  // The field is named after its type, so the type is spelled `::Person7` from here on.
  std::shared_ptr<::Person7> Person7;

  // Hands out the manager's own person, not a copy of it.
  [[nodiscard]] ESCAPE_NEVER_INLINE std::shared_ptr<::Person7> GetPerson() const;
};

// A new manager whose person is a new "Manager Person", aged 40.
[[nodiscard]] ESCAPE_NEVER_INLINE std::shared_ptr<Manager> createManager();
