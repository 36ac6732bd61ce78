// The buffer that print assembles its line in, and the rule by which it cuts a long line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/print.h"
#include "platform/utf8.h"

namespace {

// What one write does with the piece it is handed: takes that many of its bytes (all of them,
// if it has fewer) and reports that error, 0 for none.
struct Step {
  std::size_t taken;
  int error;
};
constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

// A writer that records each piece it is handed and answers as its script says; past the end of
// the script, each write takes the whole piece.
struct Recorder {
  std::vector<std::string> writes;
  std::vector<Step> script;

  static platform::WriteResult write(void* context, std::string_view bytes) {
    auto& self = *static_cast<Recorder*>(context);
    if (bytes.empty()) ADD_FAILURE() << "the writer was handed an empty piece";
    const std::size_t at = self.writes.size();
    const Step step = at < self.script.size() ? self.script[at] : Step{all, 0};
    self.writes.emplace_back(bytes);
    return {std::min(step.taken, bytes.size()), step.error};
  }
};

// An output buffer of the given size over a recorder.
struct Buffered {
  explicit Buffered(std::size_t capacity, std::vector<Step> script = {})
      : storage(capacity), out(storage, Recorder::write, &recorder) {
    recorder.script = std::move(script);
  }

  Recorder recorder;
  std::vector<char> storage;
  platform::OutputBuffer out;
};

struct CutCase {
  std::string_view what;
  std::string_view bytes;
  std::size_t whole;
};

void PrintTo(const CutCase& given, std::ostream* out) { *out << given.what; }

class CuttingUtf8 : public testing::TestWithParam<CutCase> {};

TEST_P(CuttingUtf8, KeepsOnlyWholeCharacters) {
  EXPECT_EQ(platform::wholeCharactersPrefix(GetParam().bytes), GetParam().whole);
}

using namespace std::string_view_literals;

// 方 is E6 96 B9; 😀 is F0 9F 98 80; é is C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Cases, CuttingUtf8,
    testing::Values(CutCase{"nothing", "", 0}, CutCase{"ASCII", "abc", 3},
                    CutCase{"a whole ideograph", "a\xE6\x96\xB9", 4},
                    CutCase{"an ideograph's lead byte alone", "a\xE6", 1},
                    CutCase{"two bytes of an ideograph", "a\xE6\x96", 1},
                    CutCase{"a whole four-byte character", "\xF0\x9F\x98\x80", 4},
                    CutCase{"three bytes of four", "ab\xF0\x9F\x98", 2},
                    CutCase{"a whole two-byte character", "\xC3\xA9", 2},
                    CutCase{"a two-byte character's lead alone", "x\xC3", 1},
                    CutCase{"a stray continuation byte", "a\x80", 2},
                    CutCase{"only continuation bytes", "\x80\x80\x80\x80\x80", 5},
                    CutCase{"a lead byte that starts nothing", "a\xFF", 2},
                    CutCase{"nothing but the start of one character", "\xE6\x96", 2}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(OutputBuffer, HandsAShortLineOverInOneWrite) {
  Buffered buffered(64);
  buffered.out.append("方法接收者逃逸：");
  buffered.out.append("{Name:Manager Person Age:40}\n");
  EXPECT_TRUE(buffered.recorder.writes.empty()) << "nothing is written before the line is complete";
  const auto result = buffered.out.flush();
  ASSERT_EQ(buffered.recorder.writes.size(), 1U);
  EXPECT_EQ(buffered.recorder.writes[0], "方法接收者逃逸：{Name:Manager Person Age:40}\n");
  EXPECT_EQ(result.written, 53U);
  EXPECT_TRUE(result.ok());
}

// A line longer than the buffer, with three-byte characters at every offset: each write is
// whole characters, none is larger than the buffer, and together they are the line.
TEST(OutputBuffer, SplitsALongLineOnlyBetweenCharacters) {
  for (const std::size_t capacity : {4U, 5U, 7U, 8U, 16U}) {
    Buffered buffered(capacity);
    std::string line;
    for (int i = 0; i < 40; ++i) line += i % 3 == 0 ? "方" : i % 3 == 1 ? "a" : "😀";
    buffered.out.append(line.substr(0, 10));
    buffered.out.append(line.substr(10));
    const auto result = buffered.out.flush();
    std::string joined;
    for (const auto& write : buffered.recorder.writes) {
      EXPECT_LE(write.size(), capacity);
      EXPECT_EQ(platform::wholeCharactersPrefix(write), write.size())
          << "capacity " << capacity << ": a write ends inside a character";
      joined += write;
    }
    EXPECT_EQ(joined, line) << "capacity " << capacity;
    EXPECT_GT(buffered.recorder.writes.size(), 1U);
    EXPECT_EQ(result.written, line.size());
    EXPECT_TRUE(result.ok());
  }
}

TEST(OutputBuffer, HandsOverWhenTextFillsItExactly) {
  Buffered buffered(4);
  buffered.out.append("abcd");
  buffered.out.append('e');
  buffered.out.append("fgh");
  buffered.out.append('i');
  buffered.out.flush();
  EXPECT_EQ(buffered.recorder.writes, (std::vector<std::string>{"abcd", "efgh", "i"}));
}

// Below a whole character's size the buffer still moves on; with no storage it writes through.
// Empty texts, one of them pointing nowhere, give the writer nothing.
TEST(OutputBuffer, WorksWithStorageTooSmallForACharacterOrNone) {
  for (const std::size_t capacity : {0U, 1U, 3U}) {
    Buffered buffered(capacity);
    buffered.out.append(std::string_view());
    buffered.out.append("a方b");
    buffered.out.append("");
    buffered.out.append('c');
    const auto result = buffered.out.flush();
    std::string joined;
    for (const auto& write : buffered.recorder.writes) joined += write;
    EXPECT_EQ(joined, "a方bc") << "capacity " << capacity;
    EXPECT_EQ(result.written, 6U) << "capacity " << capacity;
  }
}

struct WriterCase {
  std::string_view what;
  std::vector<Step> script;
  std::vector<std::string> handedOver;
  std::size_t written;
  int error;
};

void PrintTo(const WriterCase& given, std::ostream* out) { *out << given.what; }

class WhatTheWriterReports : public testing::TestWithParam<WriterCase> {};

// Ten bytes through four of storage: two full hand-overs and the rest at flush. The result adds
// up what reached the writer and keeps the failure; after one, nothing more is handed over.
TEST_P(WhatTheWriterReports, AddsUpAndStopsAtTheFirstFailure) {
  const WriterCase& given = GetParam();
  Buffered buffered(4, given.script);
  buffered.out.append("abcdefghij");
  const auto result = buffered.out.flush();
  EXPECT_EQ(buffered.recorder.writes, given.handedOver);
  EXPECT_EQ(result.written, given.written);
  EXPECT_EQ(result.error, given.error);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, WhatTheWriterReports,
    testing::Values(
        WriterCase{"every write takes all", {}, {"abcd", "efgh", "ij"}, 10, 0},
        WriterCase{"the first write fails, taking nothing", {{0, 5}}, {"abcd"}, 0, 5},
        WriterCase{"the first write takes part and fails", {{3, 28}}, {"abcd"}, 3, 28},
        WriterCase{"the second takes part and fails", {{all, 0}, {1, 32}}, {"abcd", "efgh"}, 5, 32},
        WriterCase{"the flush takes part and fails",
                   {{all, 0}, {all, 0}, {1, 27}},
                   {"abcd", "efgh", "ij"},
                   9,
                   27}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(OutputBuffer, FlushesNothingWhenEmpty) {
  Buffered buffered(4);
  const auto result = buffered.out.flush();
  EXPECT_TRUE(buffered.recorder.writes.empty());
  EXPECT_EQ(result.written, 0U);
  EXPECT_TRUE(result.ok());
}

}  // namespace
