// The "%+v" formatter and the line buffer that print assembles its line in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/print.h"

namespace {

struct Sample {
  std::string Text;
  std::int64_t Number = 0;
};

struct Empty {};

struct Mixed {
  std::string_view Label;
  int Small = 0;
  std::int8_t Tiny = 0;
};

}  // namespace

template <>
struct platform::RecordFields<Sample> {
  static constexpr std::tuple fields{platform::Field{"Text", &Sample::Text},
                                     platform::Field{"Number", &Sample::Number}};
};
template <>
struct platform::RecordFields<Empty> {
  static constexpr std::tuple<> fields{};
};
template <>
struct platform::RecordFields<Mixed> {
  static constexpr std::tuple fields{platform::Field{"Label", &Mixed::Label},
                                     platform::Field{"Small", &Mixed::Small},
                                     platform::Field{"Tiny", &Mixed::Tiny}};
};

namespace {

struct StringSink {
  std::string bytes;
  void append(std::string_view more) { bytes.append(more); }
};

template <class... Args>
std::string format(std::type_identity_t<platform::FormatText<Args...>> text, const Args&... args) {
  StringSink sink;
  platform::formatTo(sink, text, args...);
  return sink.bytes;
}

struct RecordCase {
  std::string_view what;
  std::string_view text;
  std::int64_t number;
  std::string_view expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RecordCase& given, std::ostream* out) { *out << given.what; }

class FormattingARecord : public testing::TestWithParam<RecordCase> {};

TEST_P(FormattingARecord, WritesNamesAndValuesInDeclarationOrder) {
  const RecordCase& given = GetParam();
  EXPECT_EQ(format(u8"%+v", Sample{std::string(given.text), given.number}), given.expected)
      << given.what;
}

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

using namespace std::string_view_literals;

const std::array recordCases{
    RecordCase{"the program's person", "Manager Person", 40, "{Text:Manager Person Number:40}"},
    RecordCase{"zero and empty text", "", 0, "{Text: Number:0}"},
    RecordCase{"a negative number keeps its sign", "x", -7, "{Text:x Number:-7}"},
    RecordCase{"the lowest integer", "x", lowest, "{Text:x Number:-9223372036854775808}"},
    RecordCase{"the highest integer", "x", highest, "{Text:x Number:9223372036854775807}"},
    RecordCase{"text is neither quoted nor escaped", "a \"b\"\n\tc%+v{}", 1,
               "{Text:a \"b\"\n\tc%+v{} Number:1}"},
    RecordCase{"UTF-8 text passes as bytes", "名字", 2, "{Text:名字 Number:2}"},
    RecordCase{"a zero byte inside text", "a\0b"sv, 3, "{Text:a\0b Number:3}"sv},
};

INSTANTIATE_TEST_SUITE_P(Values, FormattingARecord, testing::ValuesIn(recordCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FormatText, KeepsTheTextAroundTheVerbAsItIs) {
  const Sample sample{"n", 1};
  EXPECT_EQ(format(u8"方法接收者逃逸：%+v\n", sample), "方法接收者逃逸：{Text:n Number:1}\n");
  EXPECT_EQ(format(u8"no verbs at all"), "no verbs at all");
  EXPECT_EQ(format(u8""), "");
}

TEST(FormatText, TurnsADoublePercentIntoOne) {
  const Sample sample{"n", 1};
  EXPECT_EQ(format(u8"100%% %+v %%+v%%", sample), "100% {Text:n Number:1} %+v%");
  EXPECT_EQ(format(u8"%%"), "%");
}

TEST(FormatText, FillsVerbsWithArgumentsInOrder) {
  const Sample first{"one", 1};
  const Mixed second{"two", -2, -3};
  EXPECT_EQ(format(u8"%+v%+v|%+v", first, second, Empty{}),
            "{Text:one Number:1}{Label:two Small:-2 Tiny:-3}|{}");
}

// A sink whose writes are recorded, and which can be told to fail from a given write on.
struct RecordingWriter {
  std::vector<std::string>* writes;
  std::size_t failFrom = std::numeric_limits<std::size_t>::max();

  platform::WriteResult operator()(std::string_view bytes) const {
    if (writes->size() >= failFrom) {
      writes->emplace_back("<failed>");
      return {0, 5};
    }
    writes->emplace_back(bytes);
    return {bytes.size(), 0};
  }
};

TEST(LineBuffer, HandsAShortLineOverInOneWrite) {
  std::vector<std::string> writes;
  platform::LineBuffer<64, RecordingWriter> line(RecordingWriter{&writes});
  platform::formatTo(line, u8"%+v\n", Sample{"Manager Person", 40});
  EXPECT_TRUE(writes.empty()) << "nothing is written before the line is complete";
  const auto result = line.flush();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0], "{Text:Manager Person Number:40}\n");
  EXPECT_EQ(result.written, writes[0].size());
  EXPECT_TRUE(result.ok());
}

TEST(LineBuffer, SplitsALineLongerThanItselfIntoWritesInOrder) {
  std::vector<std::string> writes;
  platform::LineBuffer<8, RecordingWriter> line(RecordingWriter{&writes});
  const std::string longText(21, 'x');
  platform::formatTo(line, u8"%+v", Sample{longText, 12345});
  const auto result = line.flush();
  std::string joined;
  for (const auto& write : writes) {
    EXPECT_LE(write.size(), 8U);
    joined += write;
  }
  EXPECT_EQ(joined, "{Text:" + longText + " Number:12345}");
  EXPECT_EQ(result.written, joined.size());
  EXPECT_TRUE(result.ok());
}

TEST(LineBuffer, WritesNothingMoreAfterAWriteFails) {
  std::vector<std::string> writes;
  platform::LineBuffer<4, RecordingWriter> line(RecordingWriter{&writes, 1});
  line.append("abcdefghijklmnop");
  const auto result = line.flush();
  EXPECT_EQ(writes, (std::vector<std::string>{"abcd", "<failed>"}));
  EXPECT_EQ(result.written, 4U);
  EXPECT_EQ(result.error, 5);
  EXPECT_FALSE(result.ok());
}

TEST(LineBuffer, FlushesNothingWhenEmpty) {
  std::vector<std::string> writes;
  platform::LineBuffer<4, RecordingWriter> line(RecordingWriter{&writes});
  const auto result = line.flush();
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(result.written, 0U);
  EXPECT_TRUE(result.ok());
}

}  // namespace
