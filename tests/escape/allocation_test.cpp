// What the program takes from the heap: one block per record, and nothing to print the line.
// This executable replaces the global operator new to watch every allocation it makes.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "escape/records.h"
#include "platform/print.h"

namespace {

struct Block {
  const char* start = nullptr;
  std::size_t size = 0;

  [[nodiscard]] bool holds(const void* object, std::size_t objectSize) const {
    const auto* at = static_cast<const char*>(object);
    return at >= start && at + objectSize <= start + size;
  }
};

// Plain counters only: the hook must not allocate itself.
std::size_t allocationCount = 0;
std::array<Block, 8> recentBlocks{};

}  // namespace

// The replacements are the allocator itself, so they own raw memory from malloc.
// NOLINTBEGIN(cppcoreguidelines-owning-memory, cppcoreguidelines-no-malloc)
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  recentBlocks.at(allocationCount % recentBlocks.size()) = {static_cast<const char*>(block), size};
  ++allocationCount;
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
// NOLINTEND(cppcoreguidelines-owning-memory, cppcoreguidelines-no-malloc)

namespace {

TEST(Allocations, CreateManagerTakesOneBlockForEachRecord) {
  const std::size_t before = allocationCount;
  const auto manager = createManager();
  const std::size_t made = allocationCount - before;
  ASSERT_EQ(made, 2U);
  const Block managerBlock = recentBlocks.at(before % recentBlocks.size());
  const Block personBlock = recentBlocks.at((before + 1) % recentBlocks.size());
  EXPECT_TRUE(managerBlock.holds(manager.get(), sizeof(Manager)));
  EXPECT_TRUE(personBlock.holds(manager->Person7.get(), sizeof(Person7)));
  // The sizes, for the build's report to be checked against.
  RecordProperty("manager_block_bytes", std::to_string(managerBlock.size));
  RecordProperty("person_block_bytes", std::to_string(personBlock.size));
}

TEST(Allocations, GetPersonTakesNothing) {
  const auto manager = createManager();
  const std::size_t before = allocationCount;
  const auto person = manager->GetPerson();
  EXPECT_EQ(allocationCount - before, 0U);
}

TEST(Allocations, PrintingTheLineTakesNothing) {
  const auto manager = createManager();
  const auto person = manager->GetPerson();
  const std::size_t before = allocationCount;
  const auto written = platform::print(u8"方法接收者逃逸：%+v\n", Person7{*person});
  const std::size_t made = allocationCount - before;
  EXPECT_EQ(made, 0U);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.written, 53U);
}

}  // namespace
