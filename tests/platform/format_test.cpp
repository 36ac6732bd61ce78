// The "%+v" formatter: records field by field, and the text around the verbs.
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

// No members and an empty description, so it formats as {}.
struct Empty {};

// Text held as std::string_view, and integers narrower than std::int64_t.
struct Mixed {
  std::string_view Label;
  int Small = 0;
  std::int16_t Tiny = 0;
};

// A record whose first members come from its base, and one with an empty base, which adds none.
struct Person {
  std::string Name;
  std::int64_t Age = 0;
};
// Its description takes Name and Age through Employee's member pointers, although Person declares
// them.
struct Employee : Person {
  std::int64_t Salary = 0;
};
struct Kind {};
// Kind adds no members, so Tag is the only one described.
struct Tagged : Kind {
  std::string_view Tag;
};

// Text that counts how often it is read.
struct CountedText {
  std::string_view text;
  // Mutable so that the conversion can count reads on a const object.
  mutable int reads = 0;

  // Implicit so that the formatter reads it as text, just as it reads a std::string_view member.
  operator std::string_view() const {  // NOLINT(*-explicit-*): read as text, as a field is
    ++reads;
    return text;
  }
};

struct Counted {
  CountedText First;
  std::int64_t Number = 0;
  // A second text field after the integer, so the count is checked on both sides of it.
  CountedText Second;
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
template <>
struct platform::RecordFields<Employee> {
  static constexpr std::tuple fields{platform::Field{"Name", &Employee::Name},
                                     platform::Field{"Age", &Employee::Age},
                                     platform::Field{"Salary", &Employee::Salary}};
};
template <>
struct platform::RecordFields<Tagged> {
  static constexpr std::tuple fields{platform::Field{"Tag", &Tagged::Tag}};
};
template <>
struct platform::RecordFields<Counted> {
  static constexpr std::tuple fields{platform::Field{"First", &Counted::First},
                                     platform::Field{"Number", &Counted::Number},
                                     platform::Field{"Second", &Counted::Second}};
};

namespace {

// A writer that appends to the std::string its context points to.
platform::WriteResult appendToString(void* context, std::string_view bytes) {
  static_cast<std::string*>(context)->append(bytes);
  // Reports every byte as taken and error 0, so no write here ever fails.
  return {bytes.size(), 0};
}

// Formats into a string, through a buffer small enough that most texts fill it several times.
template <class... Args>
std::string format(std::type_identity_t<platform::FormatText<Args...>> text, const Args&... args) {
  std::string bytes;
  // Eight bytes: the line "{Text:Manager Person Number:40}" alone, 31 bytes, fills it three times
  // before the flush.
  std::array<char, 8> storage{};
  platform::OutputBuffer out(storage, appendToString, &bytes);
  platform::formatTo(out, text, args...);
  // Anything still in the buffer reaches bytes only through this flush.
  EXPECT_TRUE(out.flush().ok());
  return bytes;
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

// The most negative value, whose magnitude has no positive std::int64_t.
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

// Cases are named by index, since their text holds bytes that are not valid in a test name.
INSTANTIATE_TEST_SUITE_P(Values, FormattingARecord, testing::ValuesIn(recordCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FormatText, KeepsTheTextAroundTheVerbAsItIs) {
  const Sample sample{"n", 1};
  EXPECT_EQ(format(u8"方法接收者逃逸：%+v\n", sample), "方法接收者逃逸：{Text:n Number:1}\n");
  EXPECT_EQ(format(u8"no verbs at all"), "no verbs at all");
  // An empty text writes nothing and still flushes without error.
  EXPECT_EQ(format(u8""), "");
}

TEST(FormatText, TurnsADoublePercentIntoOne) {
  const Sample sample{"n", 1};
  // Traced: "100%%" gives "100%", %+v gives the record, and "%%+v" gives "%" and then "+v" as
  // plain text, so no second verb is read; the final "%%" gives "%".
  EXPECT_EQ(format(u8"100%% %+v %%+v%%", sample), "100% {Text:n Number:1} %+v%");
  EXPECT_EQ(format(u8"%%"), "%");
}

TEST(FormatText, WritesAVerbWithNoRecordLeftAsItStands) {
  // FormatText rules this out when the program compiles; the compiled side still stays in bounds.
  std::string bytes;
  std::array<char, 16> storage{};
  platform::OutputBuffer out(storage, appendToString, &bytes);
  // No arguments at all: the verb stays as written, and so do a % before a space and a % at the
  // very end.
  platform::vformatTo(out, u8"a %+v b % c %", {});
  out.flush();
  EXPECT_EQ(bytes, "a %+v b % c %");
}

TEST(FieldValues, ReadEachFieldOnceWithItsName) {
  // The text members are initialized by aggregate initialization of their text member; reads
  // starts at 0.
  const Counted counted{{"first"}, -5, {"second"}};
  const auto fields = platform::fieldValues(counted);
  EXPECT_EQ(counted.First.reads, 1);
  EXPECT_EQ(counted.Second.reads, 1);
  ASSERT_EQ(fields.size(), 3U);
  EXPECT_EQ(fields[0].name, "First");
  EXPECT_FALSE(fields[0].isInteger);
  // Same address: the field refers to the member's bytes and does not copy them.
  EXPECT_EQ(fields[0].text.data(), counted.First.text.data()) << "text is referred to, not copied";
  EXPECT_EQ(fields[1].name, "Number");
  EXPECT_TRUE(fields[1].isInteger);
  EXPECT_EQ(fields[1].integer, -5);
  EXPECT_EQ(fields[2].name, "Second");
  EXPECT_EQ(fields[2].text, "second");
  // A record with an empty description yields no field values.
  EXPECT_TRUE(platform::fieldValues(Empty{}).empty());
}

// A std::string_view made empty points nowhere: its bytes are a null pointer.
TEST(FormatText, WritesAnEmptyTextThatPointsNowhereAsNothing) {
  // A value-initialized std::string_view, whose data() is null, as the assertion below confirms.
  const Mixed mixed{std::string_view(), 1, 2};
  ASSERT_EQ(mixed.Label.data(), nullptr);
  EXPECT_EQ(format(u8"%+v", mixed), "{Label: Small:1 Tiny:2}");
}

TEST(FormatText, WritesTheMembersABaseGivesARecordAsItsOwn) {
  const Employee employee{{"Ann", 40}, 100};
  EXPECT_EQ(format(u8"%+v", employee), "{Name:Ann Age:40 Salary:100}");
  // The empty braces initialize the Kind base, and "t" goes to Tag.
  EXPECT_EQ(format(u8"%+v", Tagged{{}, "t"}), "{Tag:t}");
}

TEST(FormatText, FillsVerbsWithArgumentsInOrder) {
  const Sample first{"one", 1};
  const Mixed second{"two", -2, -3};
  // Each verb takes the next argument, and the text between verbs, here "|", stays as written.
  EXPECT_EQ(format(u8"%+v%+v|%+v", first, second, Empty{}),
            "{Text:one Number:1}{Label:two Small:-2 Tiny:-3}|{}");
}

}  // namespace
