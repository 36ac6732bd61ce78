// Format texts that must not compile. The build defines one MISUSE_* name; each is its own case.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/print.h"

namespace {

// A well-formed record with one described integer member; the cases that misuse only the format
// text print it, so nothing but the text can be at fault.
struct Point {
  std::int64_t X = 0;
};
// Its one described member is a double, which is neither text nor an integer.
struct Measured {
  double Length = 0;
};
#if defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
// Its one described member is a character pointer, which is kept apart from text here.
struct Labelled {
  const char* Label = nullptr;
};
#endif
// Its description below leaves Age out.
struct Aged {
  std::int64_t Id = 0;
  std::int64_t Age = 0;
};
// Its description below gives Title the member Name: three fields for three members, yet Name
// twice and Title not at all.
struct Titled {
  std::string Name;
  std::string Title;
  std::int64_t Age = 0;
};
// Its description below reads a member of Point.
struct Elsewhere {
  std::int64_t X = 0;
};
// Every member described once; one of them can only be moved, and is no field.
struct Owner {
  std::string Name;
  std::unique_ptr<std::int64_t> Pet;
};
// A base with a constructor and a private member: what it holds cannot be counted.
class Closed {
 public:
  Closed() = default;

 private:
  // A private member the base adds, which no member pointer from outside the class can reach.
  [[maybe_unused]] std::int64_t hidden_ = 0;
};
// Its own member is described, but what it gets from Closed cannot be.
struct OnClosed : Closed {
  std::int64_t X = 0;
};
#if defined(MISUSE_FIELD_IS_A_CHAR) || defined(MISUSE_FIELD_IS_A_CHAR_UNSIGNED_BY_DEFAULT)
// Both names choose plain char; the two cases differ only in their names.
#define MISUSED_CHARACTER char
#elif defined(MISUSE_FIELD_IS_A_SIGNED_CHAR)
#define MISUSED_CHARACTER signed char  // std::int8_t
#elif defined(MISUSE_FIELD_IS_AN_UNSIGNED_CHAR)
#define MISUSED_CHARACTER unsigned char
#elif defined(MISUSE_FIELD_IS_A_CHAR8_T)
#define MISUSED_CHARACTER char8_t
#elif defined(MISUSE_FIELD_IS_A_CHAR16_T)
#define MISUSED_CHARACTER char16_t
#elif defined(MISUSE_FIELD_IS_A_CHAR32_T)
#define MISUSED_CHARACTER char32_t
#elif defined(MISUSE_FIELD_IS_A_WCHAR_T)
#define MISUSED_CHARACTER wchar_t
#endif
#if defined(MISUSED_CHARACTER)
// One member of whichever character type the build chose; 'A' converts to each of them.
struct Initialled {
  MISUSED_CHARACTER Initial = 'A';
};
#endif

}  // namespace

template <>
struct platform::RecordFields<Point> {
  // Describes the only member, so Point is described in full.
  static constexpr std::tuple fields{platform::Field{"X", &Point::X}};
};
template <>
struct platform::RecordFields<Measured> {
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Length", &Measured::Length}};
};
#if defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
template <>
struct platform::RecordFields<Labelled> {
  static constexpr std::tuple fields{platform::Field{"Label", &Labelled::Label}};
};
#endif
template <>
struct platform::RecordFields<Aged> {
  // Names Id alone, so Age is never described.
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Id", &Aged::Id}};
};
template <>
struct platform::RecordFields<Titled> {
  // Three entries for three members, but the first two both point at Name.
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Name", &Titled::Name},
                                                      platform::Field{"Title", &Titled::Name},
                                                      platform::Field{"Age", &Titled::Age}};
};
template <>
struct platform::RecordFields<Elsewhere> {
  // The member pointer is Point's, not Elsewhere's, though the names match.
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"X", &Point::X}};
};
template <>
struct platform::RecordFields<Owner> {
  // Pet holds a std::unique_ptr, which can be moved but not copied.
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"Name", &Owner::Name},
                                                      platform::Field{"Pet", &Owner::Pet}};
};
template <>
struct platform::RecordFields<OnClosed> {
  [[maybe_unused]] static constexpr std::tuple fields{platform::Field{"X", &OnClosed::X}};
};
#if defined(MISUSED_CHARACTER)
template <>
struct platform::RecordFields<Initialled> {
  static constexpr std::tuple fields{platform::Field{"Initial", &Initialled::Initial}};
};
#endif

// Only the branch that the build's MISUSE_* name selects is compiled, so each build checks one
// call.
platform::WriteResult misuse() {
  // Some branches print other values or nothing built from it, so it may go unused.
  [[maybe_unused]] const Point point{1};
#if defined(MISUSE_UNKNOWN_VERB)
  // %d is not a verb this formatter knows; only %+v is.
  return platform::print(u8"%d", point);
#elif defined(MISUSE_PLAIN_V)
  // %v lacks the plus sign that the verb needs.
  return platform::print(u8"%v", point);
#elif defined(MISUSE_LONE_PERCENT_AT_END)
  // The last % has nothing after it: it is neither %% nor %+v.
  return platform::print(u8"%+v 100%", point);
#elif defined(MISUSE_VERB_WITHOUT_ARGUMENT)
  // Two verbs but one argument.
  return platform::print(u8"%+v %+v", point);
#elif defined(MISUSE_ARGUMENT_WITHOUT_VERB)
  // One verb but two arguments.
  return platform::print(u8"%+v", point, point);
#elif defined(MISUSE_NOT_A_RECORD)
  // An int has no RecordFields description.
  return platform::print(u8"%+v", 42);
#elif defined(MISUSE_FIELD_NEITHER_TEXT_NOR_INTEGER)
  return platform::print(u8"%+v", Measured{});
#elif defined(MISUSE_FIELD_IS_A_CHARACTER_POINTER)
  return platform::print(u8"%+v", Labelled{"text"});
#elif defined(MISUSE_RECORD_DESCRIBED_IN_PART)
  return platform::print(u8"%+v", Aged{});
#elif defined(MISUSE_MEMBER_DESCRIBED_TWICE)
  return platform::print(u8"%+v", Titled{"Ann", "Dr", 40});
#elif defined(MISUSE_FIELD_OF_ANOTHER_RECORD)
  return platform::print(u8"%+v", Elsewhere{});
#elif defined(MISUSE_MOVE_ONLY_MEMBER)
  return platform::print(u8"%+v", Owner{});
#elif defined(MISUSE_BASE_NOT_A_PLAIN_STRUCT)
  return platform::print(u8"%+v", OnClosed{});
#elif defined(MISUSED_CHARACTER)
  return platform::print(u8"%+v", Initialled{});
#elif defined(MISUSE_NONE)
  // The one well-formed text: two verbs for two records, with %% as a literal percent between
  // them.
  return platform::print(u8"%+v %% %+v", point, point);
#endif
}
