// The records as createManager makes them and GetPerson hands them out.
#include <gtest/gtest.h>

#include <string_view>

#include "escape/records.h"
#include "support/thread_stack.h"

namespace {

TEST(CreateManager, GivesTheManagerAPersonNamedManagerPersonAged40) {
  const auto manager = createManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->Person7, nullptr);
  EXPECT_EQ(manager->Person7->Name, std::string_view("Manager Person"));
  EXPECT_EQ(manager->Person7->Name.size(), 14U);
  EXPECT_EQ(manager->Person7->Age, 40);
}

TEST(CreateManager, MakesNewRecordsOfEqualValueOnEveryCall) {
  const auto first = createManager();
  const auto second = createManager();
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->Person7.get(), second->Person7.get());
  EXPECT_EQ(first->Person7->Name, second->Person7->Name);
  EXPECT_EQ(first->Person7->Age, second->Person7->Age);
}

TEST(CreateManager, KeepsBothRecordsOutOfTheCallersStack) {
  const auto manager = createManager();
  const auto stack = testing_support::currentThreadStack();
  int local = 0;
  ASSERT_TRUE(stack.contains(&local)) << "the stack range itself is wrong";
  EXPECT_FALSE(stack.contains(manager.get()));
  EXPECT_FALSE(stack.contains(manager->Person7.get()));
}

TEST(GetPerson, HandsOutTheManagersOwnPersonAndSharesIt) {
  const auto manager = createManager();
  ASSERT_EQ(manager->Person7.use_count(), 1);
  const auto person = manager->GetPerson();
  EXPECT_EQ(person.get(), manager->Person7.get());
  EXPECT_EQ(manager->Person7.use_count(), 2);
  person->Age = 41;  // a change through one reference shows through the other
  EXPECT_EQ(manager->Person7->Age, 41);
}

TEST(GetPerson, KeepsThePersonAliveAfterTheManagerIsGone) {
  auto manager = createManager();
  const auto person = manager->GetPerson();
  const std::weak_ptr<Manager> managerWatch = manager;
  manager.reset();
  EXPECT_TRUE(managerWatch.expired());
  EXPECT_EQ(person.use_count(), 1);
  EXPECT_EQ(person->Name, "Manager Person");
}

TEST(Records, ReleaseTheirPersonWithTheLastReference) {
  std::weak_ptr<Person7> personWatch;
  {
    const auto manager = createManager();
    const auto person = manager->GetPerson();
    personWatch = person;
  }
  EXPECT_TRUE(personWatch.expired());
}

TEST(Records, AFreshManagerHasNoPerson) {
  const Manager manager;
  EXPECT_EQ(manager.Person7, nullptr);
  // GetPerson hands out what the manager holds, nothing: it makes no person of its own.
  EXPECT_EQ(manager.GetPerson(), nullptr);
}

TEST(Records, AFreshPersonHasNoNameAndAgeZero) {
  Person7 person;  // default-initialised: Age must have a value of its own, not whatever was there
  EXPECT_TRUE(person.Name.empty());
  EXPECT_EQ(person.Age, 0);
}

}  // namespace
