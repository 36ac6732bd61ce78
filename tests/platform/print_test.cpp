// The buffer that print assembles its line in, and the rule by which it cuts a long line.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print.h"
#include "platform/utf8.h"

namespace {

// Records each write it is handed, and fails every write from the `failFrom`th on.
struct Recorder {
  std::vector<std::string> writes;
  std::size_t failFrom = std::numeric_limits<std::size_t>::max();

  static platform::WriteResult write(void* context, std::string_view bytes) {
    auto& self = *static_cast<Recorder*>(context);
    if (self.writes.size() >= self.failFrom) {
      self.writes.emplace_back("<failed>");
      return {0, 5};
    }
    self.writes.emplace_back(bytes);
    return {bytes.size(), 0};
  }
};

// An output buffer of the given size over a recorder.
struct Buffered {
  explicit Buffered(std::size_t capacity,
                    std::size_t failFrom = std::numeric_limits<std::size_t>::max())
      : storage(capacity), out(storage, Recorder::write, &recorder) {
    recorder.failFrom = failFrom;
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
TEST(OutputBuffer, WorksWithStorageTooSmallForACharacterOrNone) {
  for (const std::size_t capacity : {0U, 1U, 3U}) {
    Buffered buffered(capacity);
    buffered.out.append("a方b");
    buffered.out.append('c');
    const auto result = buffered.out.flush();
    std::string joined;
    for (const auto& write : buffered.recorder.writes) joined += write;
    EXPECT_EQ(joined, "a方bc") << "capacity " << capacity;
    EXPECT_EQ(result.written, 6U) << "capacity " << capacity;
  }
}

TEST(OutputBuffer, WritesNothingMoreAfterAWriteFails) {
  Buffered buffered(4, 1);
  buffered.out.append("abcdefghijklmnop");
  const auto result = buffered.out.flush();
  EXPECT_EQ(buffered.recorder.writes, (std::vector<std::string>{"abcd", "<failed>"}));
  EXPECT_EQ(result.written, 4U);
  EXPECT_EQ(result.error, 5);
  EXPECT_FALSE(result.ok());
}

TEST(OutputBuffer, FlushesNothingWhenEmpty) {
  Buffered buffered(4);
  const auto result = buffered.out.flush();
  EXPECT_TRUE(buffered.recorder.writes.empty());
  EXPECT_EQ(result.written, 0U);
  EXPECT_TRUE(result.ok());
}

}  // namespace
